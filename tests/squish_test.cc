#include "orvek/squish/squish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "orvek/platform/fake_env.h"
#include "tests/squish_builder.h"

namespace orvek {
namespace {

using namespace orvek::testing;

// 05 Mar 1993 09:07:03 (the fake clock) in DOS packed form.
constexpr uint16_t kDosDate = 5 | (3 << 5) | (13 << 9);
constexpr uint16_t kDosTime = (3 / 2) | (7 << 5) | (9 << 11);

class SquishTest : public ::testing::Test {
 protected:
  FakeEnv env;
  Orvek o{env};
  TempDir dir;
  std::string base = dir / "net";

  void Put(const SqImage& img) { WriteBase(base, img); }
  std::string Sqd() { return ReadFileBytes(base + ".SQD"); }
  std::string Sqi() { return ReadFileBytes(base + ".SQI"); }
  void Open() { ASSERT_EQ(OpenSquish(o, base), 0); }
  // Adds one message the way the reply writer does: header, control information, text.
  void Add(const fidomsg& m, const std::string& ctrl, const std::string& body) {
    ASSERT_EQ(SquishAddMsg(o, m), 0);
    std::string c = ctrl + std::string(1, '\0');
    ASSERT_TRUE(WriteFull(env, o.sq.SQMSG, c.data(), c.size()));
    o.sq.SQCTRLLEN += static_cast<int32_t>(c.size());
    ASSERT_TRUE(WriteFull(env, o.sq.SQMSG, body.data(), body.size()));
    EXPECT_EQ(SquishEndMsg(o), 0);
  }
  static fidomsg Reply() {
    fidomsg m;
    m.from = "Orvek";
    m.to = "Node Five";
    m.subject = "Your Orvek Request";
    m.date = "05 Mar 93  09:07:03";
    m.origzone = 2, m.orignet = 280, m.orignode = 1;
    m.destzone = 2, m.destnet = 280, m.destnode = 5, m.destpoint = 3;
    m.attribute = 0x0181;
    return m;
  }
  // The frame the routines must produce for Reply() at `prev`, with SQREPLY `replyto`.
  static std::string ReplyFrame(uint32_t prev, const std::string& ctrl, const std::string& body,
                                uint32_t replyto) {
    SqMsg s;
    s.from = "Orvek", s.to = "Node Five", s.subj = "Your Orvek Request";
    s.date = "05 Mar 93  09:07:03";
    uint16_t orig[4] = {2, 280, 1, 0}, dest[4] = {2, 280, 5, 3};
    std::copy(orig, orig + 4, s.orig);
    std::copy(dest, dest + 4, s.dest);
    s.attr = 0x0181;
    std::string x = Xmsg(s);
    P16(x, 164, kDosDate);
    P16(x, 166, kDosTime);
    P32(x, 174, replyto);
    std::string data = x + ctrl + std::string(1, '\0') + body;
    return FrameHdr(0, prev, static_cast<uint32_t>(data.size()),
                    static_cast<uint32_t>(ctrl.size() + 1), 0) +
           data;
  }
};

TEST(SquishHashTest, KnownValuesAndCaseRule) {
  EXPECT_EQ(SquishHash("abc"), 0x00006783u);
  EXPECT_EQ(SquishHash("Sysop"), 0x007B0A60u);
  EXPECT_EQ(SquishHash("SYSOP"), SquishHash("sysop"));
  EXPECT_EQ(SquishHash(""), 0u);
  // Bytes 0x80-0xFE are added as they are, not case-folded; 0xFF adds all 32 bits.
  EXPECT_EQ(SquishHash("\xC0"), 0xC0u);
  EXPECT_NE(SquishHash("\xC0"), SquishHash("\xE0"));
  EXPECT_EQ(SquishHash("\xFF"), 0x7FFFFFFFu);
  EXPECT_EQ(SquishHash("a\xFF"), ((0x61u << 4) + 0xFFFFFFFFu) & 0x7FFFFFFFu);
  // Long names fold the top nibble back in and never set bit 31.
  EXPECT_EQ(SquishHash("abcdefghijklmnopqrstuvwxyz") & 0x80000000u, 0u);
}

TEST_F(SquishTest, OpensEitherCaseOfTheExtensionAndNeverCreates) {
  SqImage img = BuildBase({SqMsg{}});
  WriteFileBytes(base + ".sqd", img.sqd);
  WriteFileBytes(base + ".sqi", img.sqi);
  Open();
  EXPECT_EQ(o.sq.SQHDR.num_msg, 1u);
  EXPECT_EQ(SquishMaxMsg(o), 1);
  CloseSquish(o);
  EXPECT_FALSE(env.Exists(base + ".SQD"));
  EXPECT_FALSE(env.Exists(base + ".SQI"));

  // Missing files, a short header, a file that cannot be opened for writing: refused,
  // nothing created, nothing changed.
  std::string other = dir / "x";
  EXPECT_EQ(OpenSquish(o, other), 1);
  EXPECT_FALSE(env.Exists(other + ".SQD") || env.Exists(other + ".sqd"));
  WriteFileBytes(other + ".SQD", img.sqd);
  EXPECT_EQ(OpenSquish(o, other), 1);  // index missing
  EXPECT_FALSE(env.Exists(other + ".SQI") || env.Exists(other + ".sqi"));
  std::filesystem::remove(other + ".SQD");
  WriteFileBytes(other + ".SQI", img.sqi);
  EXPECT_EQ(OpenSquish(o, other), 1);  // data missing
  WriteFileBytes(other + ".SQD", img.sqd.substr(0, 200));
  EXPECT_EQ(OpenSquish(o, other), 1);  // header short
  EXPECT_EQ(ReadFileBytes(other + ".SQD"), img.sqd.substr(0, 200));
  EXPECT_EQ(o.sq.SQMSG, -1);

  // A read-only file (refused to this process, which may run as root).
  Put(img);
  env.FailNth(FakeEnv::Op::Open, 1, EACCES, ".SQI");
  EXPECT_EQ(OpenSquish(o, base), 1);
  EXPECT_EQ(o.sq.SQMSG, -1);
  std::filesystem::permissions(base + ".SQD", std::filesystem::perms::owner_read);
  if (geteuid() != 0) {
    EXPECT_EQ(OpenSquish(o, base), 1);
  }
}

TEST_F(SquishTest, ReadsMessageWithKludgesAndSkipsEmptySlots) {
  SqMsg m;
  m.ctrl = "\x01MSGID: 2:280/5 1234abcd";
  m.body = "+FIDO.TEST\r";
  m.attr = 0x00010081;
  m.orig[3] = 7;
  std::string second = "second\r";
  SqMsg m2;
  m2.body = second;
  SqImage img = BuildBase({m, m2});
  P32(img.sqd, 256 + 28 + 174, 0x00020003);  // replyto: only its low 16 bits are taken
  Put(img);
  Open();
  fidomsg msg;
  int32_t len = -5;
  auto t = SquishReadMsg(o, &len, msg, 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "\x01MSGID: 2:280/5 1234abcd\r+FIDO.TEST\r");
  EXPECT_EQ(len, static_cast<int32_t>(238 + m.ctrl.size() + 1 + m.body.size() + m.ctrl.size() + 1));
  EXPECT_EQ(msg.to.str(), "AreaFix");
  EXPECT_EQ(msg.from.str(), "Node Five");
  EXPECT_EQ(msg.subject.str(), "secret");
  EXPECT_EQ(msg.date.str(), "01 Jan 93  10:00:00");
  EXPECT_EQ(msg.attribute, 0x0081);
  EXPECT_EQ(msg.replyto, 3);
  EXPECT_EQ(msg.origpoint, 7);
  EXPECT_EQ(msg.destnode, 1);
  EXPECT_EQ(o.sq.SQREPLY, 1);

  auto t2 = SquishReadMsg(o, &len, msg, 1);  // no control information
  ASSERT_TRUE(t2);
  EXPECT_EQ(*t2, second);
  EXPECT_EQ(o.sq.SQREPLY, 2);
  for (int32_t num : {2, 100, -1}) {
    len = 9;
    EXPECT_FALSE(SquishReadMsg(o, &len, msg, num)) << num;
    EXPECT_EQ(len, 0);
  }
}

// Damaged frames and index records: nothing is read outside the file or the buffer, the
// message reads as absent, and neither attribute change nor kill touches the base.
TEST_F(SquishTest, DamagedFramesAndIndexRecordsAreRefusedWithoutChange) {
  struct Case {
    const char* what;
    void (*damage)(SqImage&);
    int kill_result;
  };
  const Case cases[] = {
      {"index past the end of the data file",
       [](SqImage& i) { P32(i.sqi, 0, static_cast<uint32_t>(i.sqd.size() + 100)); }, 1},
      {"index into the frame header's last bytes",
       [](SqImage& i) { P32(i.sqi, 0, static_cast<uint32_t>(i.sqd.size() - 10)); }, 1},
      {"index into the base header", [](SqImage& i) { P32(i.sqi, 0, 40); }, 1},
      {"negative offset", [](SqImage& i) { P32(i.sqi, 0, 0x80000000u); }, 1},
      {"msg_length below 238", [](SqImage& i) { P32(i.sqd, 256 + 16, 237); }, -1},
      {"msg_length larger than the file", [](SqImage& i) { P32(i.sqd, 256 + 16, 0x7FFFFFF0); }, -1},
      {"free frame", [](SqImage& i) { P16(i.sqd, 256 + 24, 1); }, 0},
      {"empty slot", [](SqImage& i) { P32(i.sqi, 0, 0); }, 1},
  };
  for (const auto& c : cases) {
    SqImage img = BuildBase({SqMsg{}});
    c.damage(img);
    Put(img);
    Open();
    fidomsg msg;
    int32_t len = 1;
    EXPECT_FALSE(SquishReadMsg(o, &len, msg, 0)) << c.what;
    SquishChangeAttr(o, 4, 0);
    if (c.kill_result >= 0) {
      EXPECT_EQ(SquishKillMsg(o, 0), c.kill_result) << c.what;
    }
    CloseSquish(o);
    EXPECT_EQ(Sqd(), img.sqd) << c.what;
    EXPECT_EQ(Sqi(), img.sqi) << c.what;
  }
}

TEST_F(SquishTest, AddToEmptyBaseWritesFrameIndexAndHeader) {
  SqImage img = BuildBase({}, 100);
  Put(img);
  Open();
  o.sq.SQREPLY = 4;
  Add(Reply(), "\x01MSGID: 2:280/1 2b97a1b7\x01PID: ORVEK 1.31", "Hello\r");
  CloseSquish(o);

  std::string ctrl = "\x01MSGID: 2:280/1 2b97a1b7\x01PID: ORVEK 1.31";
  std::string frame = ReplyFrame(0, ctrl, "Hello\r", 4);
  std::string want = img.sqd + frame;
  P32(want, kNumMsg, 1);
  P32(want, kHighMsg, 1);
  P32(want, kUid, 101);
  P32(want, kBegin, 256);
  P32(want, kLast, 256);
  P32(want, kEnd, static_cast<uint32_t>(want.size()));
  EXPECT_EQ(Sqd(), want);
  std::string ndx(12, '\0');
  P32(ndx, 0, 256);
  P32(ndx, 4, 100);
  P32(ndx, 8, SquishHash("Node Five"));
  EXPECT_EQ(Sqi(), ndx);
}

// utc_ofs counts minutes west of UTC: a zone one hour east stores -60, and the stamp is
// local time.
TEST_F(SquishTest, UtcOffsetIsPositiveWestAndStampIsLocal) {
  Put(BuildBase({}));
  env.utc_offset = -60;
  Open();
  Add(Reply(), "\x01PID: ORVEK 1.31", "x\r");
  CloseSquish(o);
  std::string sqd = Sqd();
  EXPECT_EQ(G16(sqd, 256 + 28 + 172), 0xFFC4);
  EXPECT_EQ(G16(sqd, 256 + 28 + 166), (3 / 2) | (7 << 5) | (10 << 11));

  // The real clock gives the same sign.
  const char* tz = std::getenv("TZ");
  std::string saved = tz ? tz : "";
  setenv("TZ", "CET-1", 1);
  tzset();
  PosixEnv real;
  EXPECT_EQ(real.UtcOffsetMinutes(731000000), -60);
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(real.UtcOffsetMinutes(731000000), 300);
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(SquishTest, AddLinksAfterLastFrameAndFillsZeroedIndexRecord) {
  SqImage img = BuildBase({SqMsg{}, SqMsg{}}, 7);
  img.sqi += std::string(12, '\0');  // the slot a kill left behind
  Put(img);
  Open();
  Add(Reply(), "\x01PID: ORVEK 1.31", "x\r");
  CloseSquish(o);

  std::string want = img.sqd;
  uint32_t at = static_cast<uint32_t>(img.sqd.size());
  P32(want, img.frames[1] + 4, at);  // old last frame now points on
  want += ReplyFrame(img.frames[1], "\x01PID: ORVEK 1.31", "x\r", 0);
  P32(want, kNumMsg, 3);
  P32(want, kHighMsg, 3);
  P32(want, kUid, 8);
  P32(want, kLast, at);
  P32(want, kEnd, static_cast<uint32_t>(want.size()));
  EXPECT_EQ(Sqd(), want);
  std::string sqi = Sqi();
  ASSERT_EQ(sqi.size(), 36u);  // the zeroed record was filled, the file did not grow
  EXPECT_EQ(sqi.substr(0, 24), img.sqi.substr(0, 24));
  EXPECT_EQ(G32(sqi, 24), at);
  EXPECT_EQ(G32(sqi, 28), 7u);
}

TEST_F(SquishTest, KillOnlyMessageEmptiesChainAndZeroesIndex) {
  SqImage img = BuildBase({SqMsg{}});
  Put(img);
  Open();
  EXPECT_EQ(SquishKillMsg(o, 0), 0);
  CloseSquish(o);
  std::string want = img.sqd;
  P32(want, kNumMsg, 0);
  P32(want, kHighMsg, 0);
  P32(want, kBegin, 0);
  P32(want, kLast, 0);
  P32(want, kFree, 256);
  P32(want, kLastFree, 256);
  P16(want, 256 + 24, 1);
  EXPECT_EQ(Sqd(), want);
  EXPECT_EQ(Sqi(), std::string(12, '\0'));
}

TEST_F(SquishTest, KillMiddleRelinksNeighboursAppendsToFreeChainAndMovesIndex) {
  SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}, SqMsg{}});
  Put(img);
  Open();
  ASSERT_EQ(SquishKillMsg(o, 3), 0);  // the last: becomes the first free frame
  ASSERT_EQ(SquishKillMsg(o, 1), 0);  // a middle one: appended to the free chain
  CloseSquish(o);
  const auto& f = img.frames;
  std::string want = img.sqd;
  P32(want, f[0] + 4, f[2]);  // 0 -> 2
  P32(want, f[2] + 8, f[0]);  // 2 <- 0
  P32(want, f[2] + 4, 0);     // 2 is the last message now
  P32(want, f[3] + 4, f[1]);  // free chain 3 -> 1
  P32(want, f[3] + 8, 0);
  P16(want, f[3] + 24, 1);
  P32(want, f[1] + 4, 0);
  P32(want, f[1] + 8, f[3]);
  P16(want, f[1] + 24, 1);
  P32(want, kNumMsg, 2);
  P32(want, kHighMsg, 2);
  P32(want, kLast, f[2]);
  P32(want, kFree, f[3]);
  P32(want, kLastFree, f[1]);
  EXPECT_EQ(Sqd(), want);
  std::string wantndx = img.sqi.substr(0, 12) + img.sqi.substr(24, 12) + std::string(24, '\0');
  EXPECT_EQ(Sqi(), wantndx);
}

// Kills while the base is open leave a gap in the index that closing the base closes. The
// files must come out exactly as when every kill compacts at once, every read in between
// must see the same messages, and at every moment each message must have exactly one index
// record before the message count on disk, none pointing at a free frame.
TEST_F(SquishTest, HeldBackCompactionMatchesCompactingAtEveryKill) {
  std::vector<SqMsg> msgs(12);
  for (size_t i = 0; i < msgs.size(); ++i) msgs[i].body = "m" + std::to_string(i) + "\r";
  SqImage img = BuildBase(msgs);
  img.sqi += std::string(24, '\0');  // two slots left by kills of an earlier run
  std::string eager = dir / "eager";
  Put(img);
  WriteBase(eager, img);
  Orvek e{env};
  Open();
  ASSERT_EQ(OpenSquish(e, eager), 0);
  e.sq.ndx_defer = false;  // compacts at every kill

  auto add = [&](Orvek& x) {
    ASSERT_EQ(SquishAddMsg(x, Reply()), 0);
    std::string c = "\x01PID: ORVEK 1.31" + std::string(1, '\0') + "reply\r";
    ASSERT_TRUE(WriteFull(env, x.sq.SQMSG, c.data(), c.size()));
    x.sq.SQCTRLLEN = 17;
    SquishEndMsg(x);
  };
  auto nonzero = [](const std::string& sqi, size_t n) {
    std::multiset<uint32_t> s;
    for (size_t i = 0; i < n && (i + 1) * 12 <= sqi.size(); ++i)
      if (G32(sqi, i * 12) != 0) s.insert(G32(sqi, i * 12));
    return s;
  };
  // Scan-like kills from the front with replies between, kept messages, a kill below the
  // gap, an empty slot, an attribute change.
  const std::vector<std::pair<char, int32_t>> ops = {
      {'a', 0}, {'k', 0}, {'a', 0}, {'k', 0}, {'k', 2}, {'k', 2},  {'c', 3},
      {'a', 0}, {'k', 6}, {'k', 1}, {'a', 0}, {'k', 7}, {'k', 40}, {'a', 0},
      {'a', 0}, {'k', 0}, {'k', 0}, {'a', 0}, {'k', 3}};
  for (size_t step = 0; step < ops.size(); ++step) {
    auto [op, n] = ops[step];
    if (op == 'a') {
      add(o);
      add(e);
    } else if (op == 'k') {
      EXPECT_EQ(SquishKillMsg(o, n), SquishKillMsg(e, n)) << step;
    } else {
      SquishChangeAttr(o, 4, n);
      SquishChangeAttr(e, 4, n);
    }
    ASSERT_EQ(SquishMaxMsg(o), SquishMaxMsg(e)) << step;
    for (int32_t i = 0; i < SquishMaxMsg(e); ++i) {
      fidomsg m1, m2;
      int32_t l1 = -1, l2 = -2;
      auto t1 = SquishReadMsg(o, &l1, m1, i);
      auto t2 = SquishReadMsg(e, &l2, m2, i);
      EXPECT_EQ(t1, t2) << step << " at " << i;
      EXPECT_EQ(l1, l2) << step << " at " << i;
    }
    std::string held = Sqi(), logical = ReadFileBytes(eager + ".SQI");
    uint32_t count = G32(Sqd(), kNumMsg);
    EXPECT_EQ(nonzero(held, count), nonzero(logical, logical.size() / 12)) << step;
    EXPECT_TRUE(
        nonzero(held.substr(std::min<size_t>(held.size(), count * 12)), held.size()).empty())
        << step;
  }
  CloseSquish(o);
  CloseSquish(e);
  EXPECT_EQ(Sqd(), ReadFileBytes(eager + ".SQD"));
  EXPECT_EQ(Sqi(), ReadFileBytes(eager + ".SQI"));
}

// The same comparison over random sequences of reads, adds, kills at any position (below
// the gap, in it, past the end), attribute changes and closes in between, on bases with
// spare zeroed slots and with a message count that does not match the index.
TEST_F(SquishTest, HeldBackCompactionMatchesInAnyOrder) {
  std::string eager = dir / "eager";
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    uint32_t r = seed * 2654435761u;
    auto rnd = [&r](uint32_t n) {
      r ^= r << 13, r ^= r >> 17, r ^= r << 5;
      return r % n;
    };
    std::vector<SqMsg> msgs(rnd(7));
    for (size_t i = 0; i < msgs.size(); ++i) {
      msgs[i].body = "m" + std::to_string(i) + "\r";
      msgs[i].frame_type = rnd(10) == 0 ? 1 : 0;
    }
    SqImage img = BuildBase(msgs);
    img.sqi += std::string(12 * rnd(3), '\0');
    if (rnd(5) == 0) P32(img.sqd, kNumMsg, rnd(static_cast<uint32_t>(msgs.size()) + 1));
    Put(img);
    WriteBase(eager, img);
    Orvek h{env}, e{env};  // held back, eager
    auto open_both = [&] {
      ASSERT_EQ(OpenSquish(h, base), 0);
      ASSERT_EQ(OpenSquish(e, eager), 0);
      e.sq.ndx_defer = false;  // compacts at every kill
    };
    auto close_both = [&](int step) {
      CloseSquish(h);
      CloseSquish(e);
      ASSERT_TRUE(Sqd() == ReadFileBytes(eager + ".SQD")) << seed << " step " << step;
      ASSERT_TRUE(Sqi() == ReadFileBytes(eager + ".SQI")) << seed << " step " << step;
    };
    auto add = [&](Orvek& x, int step) {
      int rc = SquishAddMsg(x, Reply());
      if (rc != 0) return rc;
      std::string c = "\x01PID: ORVEK 1.31" + std::string(1, '\0') + std::to_string(step) + "\r";
      WriteFull(env, x.sq.SQMSG, c.data(), c.size());
      x.sq.SQCTRLLEN = 17;
      SquishEndMsg(x);
      return 0;
    };
    open_both();
    for (int step = 0; step < 40; ++step) {
      int32_t max = SquishMaxMsg(e);
      switch (rnd(8)) {
        case 0:
        case 1:
          ASSERT_EQ(add(h, step), add(e, step)) << seed << " step " << step;
          break;
        case 2: {
          int32_t n = static_cast<int32_t>(rnd(static_cast<uint32_t>(max) + 2));
          SquishChangeAttr(h, 4, n);
          SquishChangeAttr(e, 4, n);
          break;
        }
        case 3:
          close_both(step);
          open_both();
          break;
        default: {
          int32_t n = static_cast<int32_t>(rnd(static_cast<uint32_t>(max) + 2)) - (rnd(9) == 0);
          ASSERT_EQ(SquishKillMsg(h, n), SquishKillMsg(e, n)) << seed << " step " << step;
        }
      }
      ASSERT_EQ(SquishMaxMsg(h), SquishMaxMsg(e)) << seed << " step " << step;
      for (int32_t i = 0; i < SquishMaxMsg(e); ++i) {
        fidomsg m1, m2;
        int32_t l1 = -1, l2 = -2;
        auto t1 = SquishReadMsg(h, &l1, m1, i);
        auto t2 = SquishReadMsg(e, &l2, m2, i);
        ASSERT_EQ(t1, t2) << seed << " step " << step << " at " << i;
        ASSERT_EQ(l1, l2) << seed << " step " << step << " at " << i;
      }
      ASSERT_EQ(G32(Sqd(), kUid), G32(ReadFileBytes(eager + ".SQD"), kUid));
    }
    close_both(40);
  }
}

// An index that cannot be cut back when the gap is shut keeps zeros past its end, but the
// base header on disk gets the true counts, not the ones that took the gap in.
TEST_F(SquishTest, IndexThatCannotBeCutStillGetsTheTrueCounts) {
  SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}});
  std::string eager = dir / "eager";
  Put(img);
  WriteBase(eager, img);
  Orvek e{env};
  Open();
  ASSERT_EQ(OpenSquish(e, eager), 0);
  e.sq.ndx_defer = false;
  for (Orvek* x : {&o, &e}) {
    ASSERT_EQ(SquishKillMsg(*x, 0), 0);
    ASSERT_EQ(SquishAddMsg(*x, Reply()), 0);  // lands one record past the index's length
    SquishEndMsg(*x);
  }
  env.FailNth(FakeEnv::Op::Truncate);
  CloseSquish(o);
  CloseSquish(e);
  EXPECT_EQ(G32(Sqd(), kNumMsg), 3u);
  EXPECT_TRUE(Sqd() == ReadFileBytes(eager + ".SQD"));
  EXPECT_TRUE(Sqi() == ReadFileBytes(eager + ".SQI") + std::string(12, '\0'));
}

TEST_F(SquishTest, ChangeAttrAddsBitsOnlyToTheAttributeWord) {
  SqMsg m;
  m.attr = 0x00010100;
  SqImage img = BuildBase({m});
  Put(img);
  Open();
  SquishChangeAttr(o, 4, 0);
  std::string once = Sqd();
  std::string want = img.sqd;
  P32(want, 256 + 28, 0x00010104);
  EXPECT_EQ(once, want);
  SquishChangeAttr(o, 4, 0);  // already received: unchanged
  EXPECT_EQ(Sqd(), once);
  SquishChangeAttr(o, 4, 5);  // no such slot
  CloseSquish(o);
  EXPECT_EQ(Sqd(), once);
}

// Frame chains that loop or leave the file: no routine walks a chain, a link outside the
// file is never followed, and the file does not grow.
TEST_F(SquishTest, LoopingAndDanglingChainsStayInsideTheFile) {
  SqImage img = BuildBase({SqMsg{}, SqMsg{}});
  const auto& f = img.frames;
  P32(img.sqd, f[0] + 8, f[0]);         // prev of 0 is itself
  P32(img.sqd, f[1] + 4, f[0]);         // 1 -> 0 -> 1 ...
  P32(img.sqd, kLastFree, 0x7FFFFF00);  // free chain end outside the file
  P32(img.sqd, kFree, 0x7FFFFF00);
  P32(img.sqd, kLast, f[0]);
  Put(img);
  Open();
  EXPECT_EQ(SquishKillMsg(o, 0), 0);
  EXPECT_EQ(SquishKillMsg(o, 0), 0);
  Add(Reply(), "\x01PID: ORVEK 1.31", "x\r");
  CloseSquish(o);
  std::string sqd = Sqd();
  EXPECT_EQ(sqd.substr(0, img.sqd.size()).size(), img.sqd.size());
  EXPECT_EQ(G32(sqd, kNumMsg), 1u);
  EXPECT_LT(sqd.size(), img.sqd.size() + 400);
  EXPECT_EQ(Sqi().size(), img.sqi.size());
}

TEST_F(SquishTest, LockRefusedChangesNothing) {
  SqImage img = BuildBase({SqMsg{}});
  Put(img);
  Open();
  env.FailNth(FakeEnv::Op::Lock);
  EXPECT_EQ(SquishAddMsg(o, Reply()), 1);
  env.FailNth(FakeEnv::Op::Lock);
  EXPECT_EQ(SquishKillMsg(o, 0), 1);
  CloseSquish(o);
  EXPECT_EQ(Sqd(), img.sqd);
  EXPECT_EQ(Sqi(), img.sqi);
}

TEST_F(SquishTest, WriteFailuresWhileAddingAreLogged) {
  const struct {
    int nth;  // write call that fails, counted from SquishAddMsg
    const char* line;
  } cases[] = {
      {1, "? Couldn't write into the squish netmail >ndx_hdr\n"},
      {2, "? Couldn't write into the squish netmail >msg_hdr\n"},
      {3, "? Couldn't write into the squish netmail >xmsg\n"},
      {4, "? Couldn't write into the squish netmail >msg hdr\n"},  // previous last frame
      {5, "? Couldn't write into the squish netmail >msg hdr\n"},  // SquishEndMsg
      {6, "? Couldn't write into the squish netmail >sq hdr\n"},
  };
  for (const auto& c : cases) {
    Put(BuildBase({SqMsg{}}));
    Open();
    env.out.clear();
    env.FailNth(FakeEnv::Op::Write, c.nth);
    ASSERT_EQ(SquishAddMsg(o, Reply()), 0);
    EXPECT_EQ(SquishEndMsg(o), 0);
    CloseSquish(o);
    EXPECT_EQ(env.out, c.line) << c.nth;
  }
}

TEST_F(SquishTest, DamagedMessageCountRefusesToAdd) {
  SqImage img = BuildBase({SqMsg{}});
  P32(img.sqd, kNumMsg, 50);  // index holds one record
  Put(img);
  Open();
  EXPECT_EQ(SquishAddMsg(o, Reply()), 1);
  CloseSquish(o);
  EXPECT_EQ(Sqd(), img.sqd);
  EXPECT_EQ(Sqi(), img.sqi);
  EXPECT_NE(env.out.find("? "), std::string::npos);
}

// The base-wide lock, seen from a real second process.
class LockProbe {
 public:
  // Forks a child that tries (once) to take the byte-0 write lock of `path`; true when it
  // could have.
  static bool OtherCanLock(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 1;
      _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(SquishTest, BaseWideLockHeldFromOpenToCloseAgainstAnotherProcess) {
  Put(BuildBase({SqMsg{}, SqMsg{}}));
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQD"));
  Open();
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD"));
  Add(Reply(), "\x01PID: ORVEK 1.31", "x\r");
  EXPECT_EQ(SquishKillMsg(o, 0), 0);
  // The per-message index locks came and went; the base-wide one stayed.
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD"));
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQI"));
  CloseSquish(o);
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQD"));
}

TEST_F(SquishTest, OpenWaitsForAndThenGivesUpALockHeldByAnotherProcess) {
  SqImage img = BuildBase({SqMsg{}});
  Put(img);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open((base + ".SQD").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  o.sq.lockwait = 1;
  EXPECT_EQ(OpenSquish(o, base), 1);
  EXPECT_EQ(o.sq.SQMSG, -1);
  (void)!write(release[1], "x", 1);
  waitpid(pid, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  EXPECT_EQ(OpenSquish(o, base), 0);
  CloseSquish(o);
  EXPECT_EQ(Sqd(), img.sqd);
}

}  // namespace
}  // namespace orvek
