#include "orvek/squish/squish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "tests/support/fake_env.h"
#include "tests/support/squish_builder.h"

namespace orvek {
namespace {

using namespace orvek::testing;

// 05 Mar 1993 09:07:03 (the fake clock) in DOS packed form.
constexpr uint16_t kDosDate = 5 | (3 << 5) | (13 << 9);
constexpr uint16_t kDosTime = (3 / 2) | (7 << 5) | (9 << 11);

class SquishTest : public ::testing::Test {
 protected:
  FakeEnv env;
  SquishBases o{env};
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
    o.sq.SQCTRLLEN = static_cast<int32_t>(c.size());
    EXPECT_EQ(SquishEndMsg(o, c + body), 0);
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

// Reading a message takes the header of the frame right behind it along; a frame with
// unused bytes at its end (a message rewritten shorter) must not make that header be
// taken from the wrong place, or the chain checks and the removal would go wrong.
TEST_F(SquishTest, NextFrameHeaderReadAlongBehindUnusedBytes) {
  for (uint32_t unused : {0u, 5u, 4500u}) {
    SqMsg m;
    m.body = std::string(5000, 'x') + "\r";
    SqImage img = BuildBase({m, SqMsg{}, SqMsg{}});
    uint32_t f0 = img.frames[0];
    P32(img.sqd, f0 + 16, G32(img.sqd, f0 + 16) - unused);  // msg_length, not frame_length
    Put(img);
    Open();
    fidomsg msg;
    auto t = SquishReadMsg(o, nullptr, msg, 0);
    ASSERT_TRUE(t) << unused;
    EXPECT_EQ(t->size(), 5001 - unused) << unused;
    EXPECT_TRUE(SquishCanKill(o, 0)) << unused;
    auto t1 = SquishReadMsg(o, nullptr, msg, 1);
    ASSERT_TRUE(t1) << unused;
    EXPECT_EQ(*t1, "+FIDO.TEST\r") << unused;
    EXPECT_TRUE(SquishCanKill(o, 1)) << unused;
    sqmsgid a, b;
    ASSERT_TRUE(SquishMsgId(o, 0, a) && SquishMsgId(o, 1, b));
    EXPECT_EQ(SquishKillMsgs(o, {a, b}), (std::vector<int>{0, 0})) << unused;
    CloseSquish(o);
    EXPECT_EQ(BaseProblems(Sqd(), Sqi(), true), "") << unused;
    EXPECT_EQ(G32(Sqd(), kBegin), img.frames[2]) << unused;
  }
}

// A message read takes the ones behind it along: what is read later is what the file
// holds, after a change written in between and after a read that failed.
TEST_F(SquishTest, MessagesReadAheadAreReadAsTheFileHoldsThem) {
  SqMsg m;
  m.attr = 0x0100;
  Put(BuildBase({m, m, m}));
  Open();
  fidomsg msg;
  env.FailNth(FakeEnv::Op::Read);
  EXPECT_FALSE(SquishReadMsg(o, nullptr, msg, 0));
  auto t = SquishReadMsg(o, nullptr, msg, 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "+FIDO.TEST\r");
  sqmsgid id;
  ASSERT_TRUE(SquishMsgId(o, 1, id));
  EXPECT_EQ(SquishChangeAttrs(o, 4, {id}), std::vector<int>{0});
  ASSERT_TRUE(SquishReadMsg(o, nullptr, msg, 1));
  EXPECT_EQ(msg.attribute, 0x0104);
  ASSERT_TRUE(SquishReadMsg(o, nullptr, msg, 2));
  EXPECT_EQ(msg.attribute, 0x0100);
}

// Control information is a field of clen bytes, stored with or without its closing NUL,
// sometimes padded with more: a kludge ends at a CR, a NUL, the next 0x01 or the field's
// end, no byte of it is lost, and the text is read from its own place.
TEST_F(SquishTest, ControlInformationAsOtherWritersStoreIt) {
  const struct {
    const char* what;
    std::string ctrl;  // the field, exactly as stored (clen is its length)
    std::string want;  // the text handed on
  } cases[] = {
      {"closing NUL", std::string("\x01MSGID: 2:280/5 1234abcd\0", 25),
       "\x01MSGID: 2:280/5 1234abcd\r+FIDO\r"},
      {"no closing NUL", "\x01MSGID: 2:280/5 1234abcd\x01REPLY: 1:2/3 abc",
       "\x01MSGID: 2:280/5 1234abcd\x01REPLY: 1:2/3 abc\r+FIDO\r"},
      {"padded with NULs", std::string("\x01MSGID: 2:280/5 1\0\0\0\0", 21),
       "\x01MSGID: 2:280/5 1\r+FIDO\r"},
      {"a NUL between kludges", std::string("\x01MSGID: 1:2/3 4\0\x01PID: X\0", 24),
       "\x01MSGID: 1:2/3 4\x01PID: X\r+FIDO\r"},
      {"kludges ended by CR", "\x01MSGID: 1:2/3 4\r\x01PID: X\r",
       "\x01MSGID: 1:2/3 4\x01PID: X\r+FIDO\r"},
      {"bytes outside any kludge", std::string("junk\x01MSGID: 1:2/3 4\0junk", 24),
       "\x01MSGID: 1:2/3 4\r+FIDO\r"},
      {"only NULs", std::string(6, '\0'), "\r+FIDO\r"},
  };
  for (const auto& c : cases) {
    SqMsg m;
    m.body = "+FIDO\r";
    SqImage img = BuildBase({m});
    // Put the field in by hand: the builder closes control information with a NUL.
    std::string data = Xmsg(m) + c.ctrl + m.body;
    img.sqd = img.sqd.substr(0, 256) +
              FrameHdr(0, 0, static_cast<uint32_t>(data.size()),
                       static_cast<uint32_t>(c.ctrl.size()), 0) +
              data;
    P32(img.sqd, kEnd, static_cast<uint32_t>(img.sqd.size()));
    Put(img);
    Open();
    fidomsg msg;
    int32_t len = 0;
    auto t = SquishReadMsg(o, &len, msg, 0);
    CloseSquish(o);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(*t, c.want) << c.what;
  }
  // A clen beyond the message: all of it is control information, the text is empty.
  SqMsg m;
  m.ctrl = "\x01MSGID: 1:2/3 4";
  m.body = "";
  SqImage img = BuildBase({m});
  P32(img.sqd, 256 + 20, 5000);
  Put(img);
  Open();
  fidomsg msg;
  auto t = SquishReadMsg(o, nullptr, msg, 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "\x01MSGID: 1:2/3 4\r");
}

// Damaged frames and index records of one message (the middle one of three; the chain's
// ends are checked when the base is opened): nothing is read outside the file or the
// buffer, the message reads as absent, and neither attribute change nor kill touches the
// base.
TEST_F(SquishTest, DamagedFramesAndIndexRecordsAreRefusedWithoutChange) {
  struct Case {
    const char* what;
    void (*damage)(SqImage&);
    int kill_result;
  };
  const Case cases[] = {
      {"index past the end of the data file",
       [](SqImage& i) { P32(i.sqi, 12, static_cast<uint32_t>(i.sqd.size() + 100)); }, 1},
      {"index into the frame header's last bytes",
       [](SqImage& i) { P32(i.sqi, 12, static_cast<uint32_t>(i.sqd.size() - 10)); }, 1},
      {"index into the base header", [](SqImage& i) { P32(i.sqi, 12, 40); }, 1},
      {"negative offset", [](SqImage& i) { P32(i.sqi, 12, 0x80000000u); }, 1},
      {"index into a frame's middle", [](SqImage& i) { P32(i.sqi, 12, i.frames[1] + 30); }, 1},
      {"msg_length below 238", [](SqImage& i) { P32(i.sqd, i.frames[1] + 16, 237); }, -1},
      {"msg_length larger than the file",
       [](SqImage& i) { P32(i.sqd, i.frames[1] + 16, 0x7FFFFFF0); }, -1},
      {"free frame", [](SqImage& i) { P16(i.sqd, i.frames[1] + 24, 1); }, 0},
      {"no frame id", [](SqImage& i) { P32(i.sqd, i.frames[1], 0x12345678); }, 1},
  };
  for (const auto& c : cases) {
    SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}});
    c.damage(img);
    Put(img);
    Open();
    fidomsg msg;
    int32_t len = 1;
    EXPECT_FALSE(SquishReadMsg(o, &len, msg, 1)) << c.what;
    EXPECT_NE(SquishChangeAttr(o, 4, 1), 0) << c.what;
    if (c.kill_result >= 0) {
      EXPECT_EQ(SquishKillMsg(o, 1), c.kill_result) << c.what;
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
  Add(Reply(), "\x01MSGID: 2:280/1 2b97a1b7\x01PID: ORVEK " + testing::kVersionText, "Hello\r");
  CloseSquish(o);

  std::string ctrl = "\x01MSGID: 2:280/1 2b97a1b7\x01PID: ORVEK " + testing::kVersionText;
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

// A message written after one was read replies to it by its unique id (a base's positions
// and ids part after the first removal), not by its position.
TEST_F(SquishTest, ReplyNamesTheMessageReadLastByItsUniqueId) {
  SqImage img = BuildTosserBase({SqMsg{}, SqMsg{}, SqMsg{}}, 500);  // ids 497 to 499
  Put(img);
  Open();
  fidomsg m;
  int32_t len;
  ASSERT_TRUE(SquishReadMsg(o, &len, m, 1));
  Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "x\r");
  CloseSquish(o);
  const std::string sqd = Sqd();
  const uint32_t reply = G32(Sqi(), 3 * 12);
  EXPECT_EQ(G32(sqd, reply + 28 + 174), 498u);
}

// utc_ofs counts minutes west of UTC: a zone one hour east stores -60, and the stamp is
// local time.
TEST_F(SquishTest, UtcOffsetIsPositiveWestAndStampIsLocal) {
  Put(BuildBase({}));
  env.utc_offset = -60;
  Open();
  Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "x\r");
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
  Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "x\r");
  CloseSquish(o);

  std::string want = img.sqd;
  uint32_t at = static_cast<uint32_t>(img.sqd.size());
  P32(want, img.frames[1] + 4, at);  // old last frame now points on
  want += ReplyFrame(img.frames[1], "\x01PID: ORVEK " + testing::kVersionText, "x\r", 0);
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

// Removing a set of messages in one batch leaves the files exactly as removing them one
// after another in index order does, on bases of any shape, and leaves a base that checks
// out, chains included.
TEST_F(SquishTest, BatchRemovalMatchesRemovingOneAtATime) {
  std::string single = dir / "single";
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    uint32_t r = seed * 2654435761u;
    auto rnd = [&r](uint32_t n) {
      r ^= r << 13, r ^= r >> 17, r ^= r << 5;
      return r % n;
    };
    std::vector<SqMsg> msgs(1 + rnd(9));
    for (size_t i = 0; i < msgs.size(); ++i) {
      msgs[i].body = "m" + std::to_string(i) + "\r";
      msgs[i].ctrl = "\x01MSGID: 2:280/5 " + std::to_string(i);
    }
    SqImage img = rnd(2) ? BuildBase(msgs) : BuildTosserBase(msgs);
    Put(img);
    WriteBase(single, img);
    SquishBases b{env}, one{env};
    ASSERT_EQ(OpenSquish(b, base), 0) << seed;
    ASSERT_EQ(OpenSquish(one, single), 0) << seed;
    std::vector<sqmsgid> ids;
    for (int32_t i = 0; i < SquishMaxMsg(b); ++i) {
      sqmsgid id;
      if (rnd(2) && SquishMsgId(b, i, id)) ids.push_back(id);
    }
    std::vector<int> res = SquishKillMsgs(b, ids);
    EXPECT_EQ(res, std::vector<int>(ids.size(), 0)) << seed;
    for (const sqmsgid& id : ids) EXPECT_EQ(SquishKillMsgs(one, {id}), std::vector<int>{0});
    EXPECT_EQ(SquishMaxMsg(b), static_cast<int32_t>(msgs.size() - ids.size()));
    CloseSquish(b);
    CloseSquish(one);
    ASSERT_TRUE(Sqd() == ReadFileBytes(single + ".SQD")) << seed;
    ASSERT_TRUE(Sqi() == ReadFileBytes(single + ".SQI")) << seed;
    ASSERT_EQ(BaseProblems(Sqd(), Sqi(), true), "") << seed;
  }
}

// A removal whose write fails, any of them (frames back to back in the file get their
// headers in one write), leaves the files as they were and every message in place; a read
// that fails (headers read together, the bytes between frames read again to be written
// back with theirs) costs more calls, or the removal, never a wrong byte.
TEST_F(SquishTest, RemovalWithAFailingCallLeavesTheBaseWholeAsItWasOrDone) {
  std::vector<SqMsg> msgs(6);
  for (size_t i = 0; i < msgs.size(); ++i) msgs[i].body = "m" + std::to_string(i) + "\r";
  const SqImage img = BuildBase(msgs);
  // Removes messages 1, 2 and 4 with the n-th call of `op` after the open failing (n = 0:
  // none, and the calls are recorded).
  auto kill = [&](FakeEnv& e, FakeEnv::Op op, int n) {
    Put(img);
    SquishBases x{e};
    EXPECT_EQ(OpenSquish(x, base), 0);
    std::vector<sqmsgid> ids(4);
    for (int32_t k = 0; k < 4; ++k) EXPECT_TRUE(SquishMsgId(x, k + 1, ids[static_cast<size_t>(k)]));
    ids.erase(ids.begin() + 2);
    if (n)
      e.FailNth(op, n);
    else
      e.record = true;
    std::vector<int> res = SquishKillMsgs(x, ids);
    e.record = false;
    CloseSquish(x);
    return res;
  };
  FakeEnv clean;
  ASSERT_EQ(kill(clean, FakeEnv::Op::Write, 0), (std::vector<int>{0, 0, 0}));
  const std::string sqd = Sqd(), sqi = Sqi();
  for (FakeEnv::Op op : {FakeEnv::Op::Write, FakeEnv::Op::Read}) {
    int calls = 0;
    for (const FakeEnv::Call& c : clean.calls) calls += c.op == op;
    // (The frame headers were read when the base was opened: the removal reads only the
    // bytes between the headers it writes together.)
    ASSERT_GE(calls, op == FakeEnv::Op::Write ? 6 : 1);
    for (int n = 1; n <= calls; ++n) {
      FakeEnv e;
      std::vector<int> res = kill(e, op, n);
      if (op == FakeEnv::Op::Write) {
        EXPECT_EQ(res, (std::vector<int>{-1, -1, -1})) << "write " << n;
        EXPECT_TRUE(Sqd() == img.sqd) << "write " << n;
        EXPECT_TRUE(Sqi() == img.sqi) << "write " << n;
        continue;
      }
      // A message whose frame cannot be read stays; the others go as without the fault.
      const int gone = static_cast<int>(std::count(res.begin(), res.end(), 0));
      EXPECT_EQ(gone + std::count(res.begin(), res.end(), -1), 3) << "read " << n;
      EXPECT_EQ(G32(Sqd(), kNumMsg), static_cast<uint32_t>(6 - gone)) << "read " << n;
      EXPECT_EQ(BaseProblems(Sqd(), Sqi(), true), "") << "read " << n;
      EXPECT_TRUE(gone < 3 || (Sqd() == sqd && Sqi() == sqi)) << "read " << n;
    }
  }
}

// In a damaged base a message's frame may lie inside the bytes of another: removing two
// frames back to back around it (whose headers go out in one write) must not put back the
// link that the removal wrote into it, and ends as removing them one at a time does.
TEST_F(SquishTest, RemovalAroundAFrameInsideAnotherFrame) {
  SqMsg a;
  a.body = std::string(400, 'x') + "\r";
  SqImage img = BuildBase({a, SqMsg{}});
  const uint32_t f0 = img.frames[0], f1 = img.frames[1], x = f0 + 28 + 238 + 100;
  std::string inner = FrameHdr(0, f1, 238 + 10, 0, 0) + Xmsg(SqMsg{}) + "0123456789";
  img.sqd.replace(x, inner.size(), inner);
  P32(img.sqd, f1 + 4, x);
  std::string r(12, '\0');
  P32(r, 0, x);
  P32(r, 4, 3);
  img.sqi += r;
  P32(img.sqd, kNumMsg, 3);
  P32(img.sqd, kHighMsg, 3);
  P32(img.sqd, kLast, x);
  Put(img);
  std::string single = dir / "single";
  WriteBase(single, img);
  SquishBases one{env};
  Open();
  ASSERT_EQ(OpenSquish(one, single), 0);
  sqmsgid ia, ib;
  ASSERT_TRUE(SquishMsgId(o, 0, ia) && SquishMsgId(o, 1, ib));
  EXPECT_EQ(SquishKillMsgs(o, {ia, ib}), (std::vector<int>{0, 0}));
  EXPECT_EQ(SquishKillMsgs(one, {ia}), std::vector<int>{0});
  EXPECT_EQ(SquishKillMsgs(one, {ib}), std::vector<int>{0});
  CloseSquish(o);
  CloseSquish(one);
  EXPECT_EQ(G32(Sqd(), x + 8), 0u);  // the message left is the first, pointing at none
  EXPECT_TRUE(Sqd() == ReadFileBytes(single + ".SQD"));
  EXPECT_TRUE(Sqi() == ReadFileBytes(single + ".SQI"));
}

// A message is named by its unique id and frame: found wherever removals moved it, and
// passed over (result 1) once it is gone or when the name does not fit.
TEST_F(SquishTest, RemovalFindsMessagesByIdWhereverTheyMoved) {
  SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}, SqMsg{}});
  Put(img);
  Open();
  sqmsgid third, fourth;
  ASSERT_TRUE(SquishMsgId(o, 2, third));
  ASSERT_TRUE(SquishMsgId(o, 3, fourth));
  EXPECT_EQ(third.umsgid, 3u);
  EXPECT_EQ(third.frame, static_cast<int32_t>(img.frames[2]));
  EXPECT_EQ(SquishKillMsg(o, 0), 0);  // everything after it moves down
  sqmsgid wrong_frame{third.umsgid, fourth.frame}, unknown{99, third.frame};
  EXPECT_EQ(SquishKillMsgs(o, {wrong_frame, third, unknown}), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(SquishKillMsgs(o, {third}), std::vector<int>{1});  // gone already
  ASSERT_TRUE(SquishMsgId(o, 1, third));
  EXPECT_EQ(third.frame, fourth.frame);
  EXPECT_EQ(SquishChangeAttrs(o, 4, {fourth, unknown}), (std::vector<int>{0, 1}));
  CloseSquish(o);
  EXPECT_EQ(G32(Sqd(), fourth.frame + 28), 4u);
  EXPECT_EQ(BaseProblems(Sqd(), Sqi(), true), "");
}

// A message whose frame links do not point back where they should is never removed:
// nothing is written through a link that was not checked.
TEST_F(SquishTest, RemovalRefusesMessagesWhoseLinksDoNotCheckOut) {
  struct Case {
    const char* what;
    void (*damage)(SqImage&);
  };
  const Case cases[] = {
      {"prev into another frame's middle",
       [](SqImage& i) { P32(i.sqd, i.frames[1] + 8, i.frames[0] + 40); }},
      {"next into another frame's middle",
       [](SqImage& i) { P32(i.sqd, i.frames[1] + 4, i.frames[2] + 100); }},
      {"neighbour does not point back",
       [](SqImage& i) { P32(i.sqd, i.frames[2] + 8, i.frames[0]); }},
      {"prev past the end of the file",
       [](SqImage& i) { P32(i.sqd, i.frames[1] + 8, static_cast<uint32_t>(i.sqd.size())); }},
      {"neighbour not in the index",
       [](SqImage& i) {
         P32(i.sqi, 0, i.frames[2]);  // frame 0 is linked but no longer indexed
         P32(i.sqi, 24, 0);
         P32(i.sqd, kNumMsg, 2);
       }},
  };
  for (const auto& c : cases) {
    SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}});
    c.damage(img);
    Put(img);
    Open();
    int32_t victim = G32(img.sqi, 12) == img.frames[1] ? 1 : 0;
    EXPECT_FALSE(SquishCanKill(o, victim)) << c.what;
    sqmsgid id;
    ASSERT_TRUE(SquishMsgId(o, victim, id));
    EXPECT_EQ(SquishKillMsgs(o, {id}), std::vector<int>{-1}) << c.what;
    CloseSquish(o);
    EXPECT_EQ(Sqd(), img.sqd) << c.what;
    EXPECT_EQ(Sqi(), img.sqi) << c.what;
  }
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

// A message that cannot be written whole leaves the base exactly as it was, says which
// write failed, and does not use up its unique id.
TEST_F(SquishTest, FailedAddLeavesTheBaseAsItWas) {
  const struct {
    const char* what;
    int nth;           // write that fails, counted from SquishEndMsg; 0 = none
    int64_t sqd_room;  // bytes the data file may still grow by; -1 = no limit
    int64_t sqi_room;
    const char* line;
  } cases[] = {
      {"frame", 1, -1, -1, "? Couldn't write into the squish netmail >msg_hdr\n"},
      {"index record", 2, -1, -1, "? Couldn't write into the squish netmail >ndx_hdr\n"},
      {"link from the last frame", 3, -1, -1,
       "? Couldn't write into the squish netmail >msg hdr\n"},
      {"base header", 4, -1, -1, "? Couldn't write into the squish netmail >sq hdr\n"},
      {"disk full in the frame", 0, 300, -1, "? Couldn't write into the squish netmail >msg_hdr\n"},
      {"disk full for the index", 0, -1, 0, "? Couldn't write into the squish netmail >ndx_hdr\n"},
  };
  for (const auto& c : cases) {
    FakeEnv fenv;
    SquishBases x{fenv};
    SqImage img = BuildBase({SqMsg{}}, 40);
    Put(img);
    ASSERT_EQ(OpenSquish(x, base), 0);
    ASSERT_EQ(SquishAddMsg(x, Reply()), 0);
    if (c.nth) fenv.FailNth(FakeEnv::Op::Write, c.nth, ENOSPC);
    if (c.sqd_room >= 0) fenv.FillDisk(c.sqd_room, ".SQD");
    if (c.sqi_room >= 0) fenv.FillDisk(c.sqi_room, ".SQI");
    std::string body =
        "\x01PID: ORVEK " + testing::kVersionText + std::string(1, '\0') + std::string(2000, 'x');
    x.sq.SQCTRLLEN = 17;
    EXPECT_EQ(SquishEndMsg(x, body), 1) << c.what;
    EXPECT_EQ(fenv.out, c.line) << c.what;
    EXPECT_EQ(Sqd(), img.sqd) << c.what;
    EXPECT_EQ(Sqi(), img.sqi) << c.what;
    // The base takes the next message as if nothing had happened.
    fenv.FillDisk(1 << 20);
    ASSERT_EQ(SquishAddMsg(x, Reply()), 0);
    EXPECT_EQ(x.sq.newuid, 40u) << c.what;
    EXPECT_EQ(SquishEndMsg(x, body), 0) << c.what;
    CloseSquish(x);
    EXPECT_EQ(BaseProblems(Sqd(), Sqi(), true), "") << c.what;
  }
}

// A change of the base stopped after any of its writes, as if the program were killed
// there (nothing more reaches the disk, not even an undo), then the next open, itself
// stopped after any of its writes and followed by one that runs to its end: the base then
// reads as a reader that walks the chains finds it (the MSGAPI's way), holding the
// messages it held before the change or after it, and an open after that finds nothing
// to repair.
TEST_F(SquishTest, StoppedAfterAnyWriteTheNextOpenLeavesTheChainsAsReadersWalkThem) {
  std::vector<SqMsg> msgs(6);
  for (size_t i = 0; i < msgs.size(); ++i) msgs[i].body = "m" + std::to_string(i) + "\r";
  // Removes the messages at these index positions, in one batch.
  auto removal = [](std::vector<int32_t> at) {
    return [at](SquishBases& x) {
      std::vector<sqmsgid> ids;
      for (int32_t p : at) {
        sqmsgid id;
        if (SquishMsgId(x, p, id)) ids.push_back(id);
      }
      SquishKillMsgs(x, ids);
    };
  };
  auto append = [](int n) {
    return [n](SquishBases& x) {
      for (int i = 0; i < n; ++i) {
        if (SquishAddMsg(x, Reply()) != 0) return;
        const std::string c = std::string("\x01PID: ORVEK " + testing::kVersionText) + '\0';
        x.sq.SQCTRLLEN = static_cast<int32_t>(c.size());
        SquishEndMsg(x, c + "reply\r");
      }
    };
  };
  // Holds n messages back and commits them in one batch; `ahead` names the one written
  // ahead in pieces (-1: none); with `spill`, each frame is written into the file as soon
  // as it is held rather than kept in memory for the commit.
  auto batch = [](int n, int ahead, bool spill) {
    return [=](SquishBases& x) {
      if (spill) x.sq.heldbufmax = 1;
      for (int i = 0; i < n; ++i) {
        if (SquishAddMsg(x, Reply()) != 0) return;
        const std::string c = std::string("\x01PID: ORVEK " + testing::kVersionText) + '\0';
        x.sq.SQCTRLLEN = static_cast<int32_t>(c.size());
        uint64_t put = 0;
        if (i == ahead) {
          const std::string piece = c + std::string(3000, 'a' + static_cast<char>(i));
          if (SquishPutMsg(x, 0, piece) != 0) return;
          put = piece.size();
        }
        if (SquishHoldMsg(x, put ? "reply\r" : c + "reply " + std::to_string(i) + "\r", put) != 0)
          return;
      }
      SquishCommit(x);
    };
  };
  const struct {
    const char* what;
    SqImage img;
    std::function<void(SquishBases&)> change;
  } cases[] = {
      {"append", BuildBase(msgs), append(1)},
      {"two appends", BuildTosserBase(msgs), append(2)},
      {"append to an empty base", BuildBase({}), append(1)},
      {"a batch of three", BuildBase(msgs), batch(3, -1, false)},
      {"a batch of four, one written ahead", BuildTosserBase(msgs), batch(4, 1, false)},
      {"a batch of three into an empty base, each frame written as held", BuildBase({}),
       batch(3, -1, true)},
      {"a batch of three, written as held, the last ahead", BuildBase(msgs), batch(3, 2, true)},
      {"removal at the chain's start", BuildBase(msgs), removal({0, 1})},
      {"removal in the middle and at the end", BuildBase(msgs), removal({2, 4, 5})},
      {"removal of every message", BuildBase(msgs), removal({0, 1, 2, 3, 4, 5})},
      {"removal beside free frames", BuildTosserBase(msgs), removal({0, 2, 3})},
  };
  // The frames the index holds, in order.
  auto indexed = [&] {
    std::vector<uint32_t> v;
    const std::string sqd = Sqd(), sqi = Sqi();
    for (uint32_t i = 0; i < G32(sqd, kNumMsg) && (i + 1) * 12 <= sqi.size(); ++i)
      v.push_back(G32(sqi, i * 12));
    return v;
  };
  auto run = [&](int stop, const std::function<void(SquishBases&)>& change) {
    FakeEnv e;
    e.DieAfterWrites(stop);
    SquishBases x{e};
    if (OpenSquish(x, base) == 0 && change) change(x);
    CloseSquish(x);
    return !e.dead();
  };
  for (const auto& c : cases) {
    Put(c.img);
    const std::vector<uint32_t> before = indexed();
    ASSERT_TRUE(run(-1, c.change)) << c.what;
    const std::vector<uint32_t> after = indexed();
    ASSERT_NE(before, after) << c.what;
    bool whole = false;
    for (int n = 0; !whole; ++n) {
      Put(c.img);
      whole = run(n, c.change);
      const std::string sqd = Sqd(), sqi = Sqi();
      for (int m = 0;; ++m) {
        WriteFileBytes(base + ".SQD", sqd);
        WriteFileBytes(base + ".SQI", sqi);
        const bool repaired = run(m, nullptr);
        ASSERT_TRUE(run(-1, nullptr));
        const std::string at = std::string(c.what) + ", stopped after " + std::to_string(n) +
                               " writes, its repair after " + std::to_string(m);
        EXPECT_EQ(MsgApiProblems(Sqd(), Sqi()), "") << at;
        // (Of two messages added one after the other, the first may be in alone.)
        const std::vector<uint32_t> now = indexed();
        EXPECT_TRUE(now == before || now == after ||
                    (now.size() > before.size() && now.size() < after.size() &&
                     std::equal(now.begin(), now.end(), after.begin())))
            << at;
        FakeEnv e;
        SquishBases x{e};
        ASSERT_EQ(OpenSquish(x, base), 0) << at;
        CloseSquish(x);
        EXPECT_EQ(e.out, "") << at;  // nothing left to repair
        if (repaired || ::testing::Test::HasFailure()) break;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Messages held back and committed together leave the base exactly as adding them one by
// one does, whether their frames waited in memory, were written into the file as they were
// held, or were written ahead in pieces; frames waiting in memory go in with one write.
TEST_F(SquishTest, ABatchCommitLeavesWhatAddsOneByOneLeave) {
  const std::string c = std::string("\x01PID: ORVEK " + testing::kVersionText) + '\0';
  // Message i: long ones are written ahead in two pieces.
  auto text = [&](int i, bool ahead) {
    return c + (ahead ? std::string(70000, 'a' + static_cast<char>(i)) : "reply") + "\r";
  };
  auto hold = [&](SquishBases& x, int i, bool ahead, bool commit_each) {
    ASSERT_EQ(SquishAddMsg(x, Reply()), 0);
    x.sq.SQCTRLLEN = static_cast<int32_t>(c.size());
    const std::string t = text(i, ahead);
    uint64_t put = 0;
    if (ahead) {
      put = t.size() / 2;
      ASSERT_EQ(SquishPutMsg(x, 0, std::string_view(t).substr(0, put)), 0);
    }
    const std::string_view rest = std::string_view(t).substr(put);
    ASSERT_EQ(commit_each ? SquishEndMsg(x, rest, put) : SquishHoldMsg(x, rest, put), 0);
  };
  const struct {
    const char* what;
    std::vector<bool> ahead;  // per message
    size_t bufmax;
    int writes;  // of the commit; -1: not counted
  } cases[] = {
      {"frames waiting in memory", {false, false, false, false}, size_t{1} << 20, 4},
      {"frames written as held", {false, false, false}, 1, -1},
      {"one written ahead between others", {false, true, false, false}, size_t{1} << 20, -1},
      {"the last written ahead", {false, false, true}, 1, -1},
  };
  const SqImage img = BuildTosserBase({SqMsg{}, SqMsg{}});
  for (const auto& k : cases) {
    const int n = static_cast<int>(k.ahead.size());
    Put(img);
    {
      FakeEnv e;
      SquishBases x{e};
      ASSERT_EQ(OpenSquish(x, base), 0);
      for (int i = 0; i < n; ++i) hold(x, i, k.ahead[i], true);
      CloseSquish(x);
    }
    const std::string sqd = Sqd(), sqi = Sqi();
    Put(img);
    FakeEnv e;
    SquishBases x{e};
    ASSERT_EQ(OpenSquish(x, base), 0);
    x.sq.heldbufmax = k.bufmax;
    for (int i = 0; i < n; ++i) hold(x, i, k.ahead[i], false);
    EXPECT_EQ(SquishHeld(x), static_cast<size_t>(n)) << k.what;
    e.record = true;
    EXPECT_EQ(SquishCommit(x), 0) << k.what;
    if (k.writes >= 0) {
      int writes = 0;
      for (const FakeEnv::Call& call : e.calls) writes += call.op == FakeEnv::Op::Write;
      EXPECT_EQ(writes, k.writes) << k.what;  // frames, index records, link, header
    }
    EXPECT_EQ(SquishHeld(x), 0u) << k.what;
    CloseSquish(x);
    EXPECT_EQ(Sqd(), sqd) << k.what;
    EXPECT_EQ(Sqi(), sqi) << k.what;
  }
}

// Until they are committed, held messages are in nobody's way and in no count: the base's
// header and index stay as they were, the base stays locked while it is set aside, and a
// run killed meanwhile leaves frames past end_frame that the next open cuts off. Given up,
// they leave the base as it was.
TEST_F(SquishTest, HeldMessagesStayOutOfTheBaseUntilCommitted) {
  const SqImage img = BuildBase({SqMsg{}, SqMsg{}});
  Put(img);
  Open();
  o.sq.heldbufmax = 1;  // each frame into the file as it is held
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SquishAddMsg(o, Reply()), 0);
    ASSERT_EQ(
        SquishHoldMsg(o, std::string("\x01PID: ORVEK " + testing::kVersionText) + '\0' + "reply\r"),
        0);
  }
  CloseSquish(o);  // set aside, still open and locked
  EXPECT_TRUE(SquishAnyOpen(o));
  // (Asked before this process reads the files itself: closing any descriptor of a file
  // gives up the process's locks on it.)
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD"));
  EXPECT_GT(Sqd().size(), img.sqd.size());
  EXPECT_EQ(Sqd().substr(0, img.sqd.size()), img.sqd);
  EXPECT_EQ(Sqi(), img.sqi);

  // The files as a kill now leaves them: the next open takes the held frames off again.
  const std::string other = dir / "copy";
  WriteFileBytes(other + ".SQD", Sqd());
  WriteFileBytes(other + ".SQI", Sqi());
  {
    FakeEnv e;
    SquishBases x{e};
    ASSERT_EQ(OpenSquish(x, other), 0);
    CloseSquish(x);
    EXPECT_EQ(e.out,
              "? Squish netmail area '" + other + "' repaired: an unfinished message removed\n");
    EXPECT_EQ(ReadFileBytes(other + ".SQD"), img.sqd);
    EXPECT_EQ(ReadFileBytes(other + ".SQI"), img.sqi);
  }

  // Taken back as it was, then given up.
  ASSERT_EQ(OpenSquish(o, base), 0);
  EXPECT_EQ(SquishHeld(o), 2u);
  EXPECT_TRUE(o.sqaside.empty());
  CloseSquishAll(o);
  EXPECT_FALSE(SquishAnyOpen(o));
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQD"));
  EXPECT_EQ(Sqd(), img.sqd);
  EXPECT_EQ(Sqi(), img.sqi);
}

// A held frame whose early write fails stays in memory and goes with the commit; when the
// commit cannot write it either, every held message is given back and the base is as it
// was. Either way the base stays sound.
TEST_F(SquishTest, HeldFramesThatCannotBeWrittenEarlyGoWithTheCommit) {
  const struct {
    const char* what;
    int fail;      // the write that fails, counted from the first hold; 0: none
    int64_t room;  // bytes the data file may still grow by; -1: no limit
    bool committed;
  } cases[] = {
      {"the second frame's early write fails once", 2, -1, true},
      {"the first frame's early write fails once", 1, -1, true},
      {"the disk is full from the second frame on", 0, 400, false},
  };
  const SqImage img = BuildBase({SqMsg{}, SqMsg{}});
  for (const auto& c : cases) {
    Put(img);
    FakeEnv e;
    SquishBases x{e};
    ASSERT_EQ(OpenSquish(x, base), 0);
    x.sq.heldbufmax = 1;  // each frame written as soon as it is held
    if (c.fail) e.FailNth(FakeEnv::Op::Write, c.fail, EIO);
    if (c.room >= 0) e.FillDisk(c.room, ".SQD");
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(SquishAddMsg(x, Reply()), 0) << c.what;
      ASSERT_EQ(SquishHoldMsg(
                    x, std::string("\x01PID: ORVEK " + testing::kVersionText) + '\0' + "reply\r"),
                0)
          << c.what;
    }
    EXPECT_EQ(SquishCommit(x), c.committed ? 0 : 1) << c.what;
    CloseSquishAll(x);
    EXPECT_EQ(BaseProblems(Sqd(), Sqi(), true), "") << c.what;
    EXPECT_EQ(MsgApiProblems(Sqd(), Sqi()), "") << c.what;
    EXPECT_EQ(G32(Sqd(), kNumMsg), c.committed ? 5u : 2u) << c.what;
    if (!c.committed) {
      EXPECT_EQ(Sqd(), img.sqd) << c.what;
      EXPECT_EQ(Sqi(), img.sqi) << c.what;
    }
  }
}

// A base set aside is taken back, not opened a second time, also under another name for the
// same files (a second NetArea line, a symbolic link): a second descriptor of the data
// file, once closed, would give up the lock that keeps others off the held messages.
TEST_F(SquishTest, ABaseSetAsideIsTakenBackUnderAnotherName) {
  Put(BuildBase({SqMsg{}}));
  const std::string alias = dir / "alias";
  ASSERT_EQ(::symlink((base + ".SQD").c_str(), (alias + ".SQD").c_str()), 0);
  ASSERT_EQ(::symlink((base + ".SQI").c_str(), (alias + ".SQI").c_str()), 0);
  Open();
  ASSERT_EQ(SquishAddMsg(o, Reply()), 0);
  ASSERT_EQ(
      SquishHoldMsg(o, std::string("\x01PID: ORVEK " + testing::kVersionText) + '\0' + "reply\r"),
      0);
  CloseSquish(o);
  env.record = true;
  ASSERT_EQ(OpenSquish(o, alias), 0);
  for (const FakeEnv::Call& c : env.calls) EXPECT_NE(c.op, FakeEnv::Op::Open) << c.path;
  EXPECT_EQ(SquishHeld(o), 1u);
  EXPECT_EQ(o.sq.path, alias);
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD"));
  EXPECT_EQ(SquishCommit(o), 0);
  CloseSquishAll(o);
  EXPECT_EQ(BaseProblems(Sqd(), Sqi(), true), "");
  EXPECT_EQ(G32(Sqd(), kNumMsg), 2u);
}

// A message another writer is adding in stages, the MSGAPI's way, opened at each gap
// between them: it is nobody's damage and nothing is repaired; the base takes no message
// meanwhile (ours would go before it in the chain and after it in the index), and no
// message before it is removed (its writer puts its record where it reserved it). Once the
// writer is done, the base is whole and usable.
TEST_F(SquishTest, AMessageAnotherWriterIsAddingIsLeftToIt) {
  SqMsg request, hello;
  hello.to = "Sysop";
  hello.body = "Hello\r";
  for (int stop = 1; stop <= 3; ++stop) {
    SCOPED_TRACE("after stage " + std::to_string(stop));
    Put(BuildBase({request, SqMsg{}}));
    StagedWriter other(base, hello);
    other.Stages(stop);
    const std::string sqd = Sqd(), sqi = Sqi();
    env.out.clear();
    Open();
    EXPECT_EQ(env.out, "");
    EXPECT_TRUE(SquishBusy(o));
    EXPECT_EQ(SquishMaxMsg(o), 3);
    fidomsg m;
    int32_t len;
    EXPECT_FALSE(SquishReadMsg(o, &len, m, 2));
    EXPECT_EQ(SquishAddMsg(o, Reply()), 1);
    EXPECT_EQ(env.out, "? Squish netmail area '" + base +
                           "' has a message another program is still adding, message not "
                           "written\n");
    sqmsgid id;
    ASSERT_TRUE(SquishMsgId(o, 0, id));
    EXPECT_EQ(SquishKillMsgs(o, {id}), std::vector<int>{-2});
    CloseSquish(o);
    EXPECT_TRUE(Sqd() == sqd);
    EXPECT_TRUE(Sqi() == sqi);

    other.Stages(4);
    env.out.clear();
    Open();
    EXPECT_EQ(env.out, "");
    EXPECT_FALSE(SquishBusy(o));
    auto text = SquishReadMsg(o, &len, m, 2);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Hello\r");
    ASSERT_TRUE(SquishMsgId(o, 0, id));
    EXPECT_EQ(SquishKillMsgs(o, {id}), std::vector<int>{0});
    Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "x\r");
    CloseSquish(o);
    EXPECT_EQ(MsgApiProblems(Sqd(), Sqi()), "");
    EXPECT_EQ(G32(Sqi(), 12), other.frame());  // moved down by the removal, whole
  }
}

// What an interrupted writer leaves is repaired when the base is opened, with one "?" line
// saying what; the result is a base whose index and counts agree.
TEST_F(SquishTest, OpenRepairsWhatAnInterruptedWriterLeaves) {
  const struct {
    const char* what;
    void (*damage)(SqImage&);
    const char* line;
    std::vector<int> left;  // messages (by builder position) in the index afterwards
  } cases[] = {
      {"a gap in the middle, counted in",
       [](SqImage& i) {  // as an earlier release left it when stopped
         i.sqi = i.sqi.substr(0, 12) + std::string(24, '\0') + i.sqi.substr(36);
       },
       "2 empty index records removed, 2 frames taken out of the message chain",
       {0, 3}},
      {"removed records still counted at the end",
       [](SqImage& i) { i.sqi = i.sqi.substr(12, 24) + std::string(24, '\0'); },
       "2 empty index records removed, 2 frames taken out of the message chain",
       {1, 2}},
      {"count beyond the index file",
       [](SqImage& i) { P32(i.sqd, kNumMsg, 6), P32(i.sqd, kHighMsg, 6); },
       "2 empty index records removed",
       {0, 1, 2, 3}},
      {"count far beyond the index file",  // opened at once, not counted through
       [](SqImage& i) { P32(i.sqd, kNumMsg, 0xFFFFFFF0), P32(i.sqd, kHighMsg, 0xFFFFFFF0); },
       "4294967276 empty index records removed",
       {0, 1, 2, 3}},
      {"a record doubled",
       [](SqImage& i) { i.sqi.replace(24, 12, i.sqi.substr(0, 12)); },
       "1 doubled index record removed, 1 frame taken out of the message chain",
       {0, 1, 3}},
      {"uid not above the unique ids in use",
       [](SqImage& i) { P32(i.sqd, kUid, 3); },
       "uid raised above the unique ids in use",
       {0, 1, 2, 3}},
      {"a message being added",
       [](SqImage& i) {
         uint32_t at = static_cast<uint32_t>(i.sqd.size());
         i.sqd += FrameHdr(0, i.frames[3], 0, 0, 0);
         std::string r(12, '\0');
         P32(r, 0, at);
         i.sqi += r;
         P32(i.sqd, i.frames[3] + 4, at);
       },
       "an unfinished message removed, a dangling chain link cleared",
       {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}, SqMsg{}});
    c.damage(img);
    Put(img);
    env.out.clear();
    Open();
    CloseSquish(o);
    EXPECT_EQ(env.out, "? Squish netmail area '" + base + "' repaired: " + c.line + "\n") << c.what;
    std::string sqd = Sqd(), sqi = Sqi();
    EXPECT_EQ(G32(sqd, kNumMsg), c.left.size()) << c.what;
    EXPECT_EQ(G32(sqd, kHighMsg), c.left.size()) << c.what;
    for (size_t k = 0; k < c.left.size(); ++k)
      EXPECT_EQ(G32(sqi, k * 12), img.frames[static_cast<size_t>(c.left[k])]) << c.what;
    EXPECT_EQ(BaseProblems(sqd, sqi, true), "") << c.what;
    EXPECT_GT(G32(sqd, kUid), 4u) << c.what;  // above the builder's ids 1 to 4
    env.out.clear();
    Open();  // nothing more to repair
    CloseSquish(o);
    EXPECT_EQ(env.out, "") << c.what;
    EXPECT_EQ(Sqd(), sqd) << c.what;
  }
}

// A base damaged otherwise is refused: a "?" line, nothing written, nothing read.
TEST_F(SquishTest, DamagedBaseIsRefusedAndLeftAsItIs) {
  const struct {
    const char* what;
    void (*damage)(SqImage&);
    const char* why;
  } cases[] = {
      {"num_msg below the records in use", [](SqImage& i) { P32(i.sqd, kNumMsg, 1); },
       "num_msg below the index records in use"},
      {"last_frame into a frame's middle", [](SqImage& i) { P32(i.sqd, kLast, i.frames[1] + 30); },
       "bad last_frame"},
      {"last_frame outside the file", [](SqImage& i) { P32(i.sqd, kLast, 0x7FFFFF00); },
       "bad last_frame"},
      {"last_frame not the last", [](SqImage& i) { P32(i.sqd, kLast, i.frames[1]); },
       "bad last_frame"},
      {"begin_frame a free frame", [](SqImage& i) { P16(i.sqd, i.frames[0] + 24, 1); },
       "bad begin_frame"},
      {"chain ends disagree", [](SqImage& i) { P32(i.sqd, kBegin, 0); }, "begin_frame, last_frame"},
      {"free chain outside the file",
       [](SqImage& i) { P32(i.sqd, kFree, 0x7FFFFF00), P32(i.sqd, kLastFree, 0x7FFFFF00); },
       "bad free_frame"},
      {"free chain on a message frame",
       [](SqImage& i) { P32(i.sqd, kFree, i.frames[0]), P32(i.sqd, kLastFree, i.frames[0]); },
       "bad free_frame"},
      {"free chain ends disagree", [](SqImage& i) { P32(i.sqd, kFree, i.frames[0]); },
       "free_frame, last_free_frame"},
  };
  for (const auto& c : cases) {
    SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}});
    c.damage(img);
    Put(img);
    env.out.clear();
    EXPECT_EQ(OpenSquish(o, base), 2) << c.what;
    EXPECT_EQ(o.sq.SQMSG, -1) << c.what;
    EXPECT_EQ(SquishAddMsg(o, Reply()), 1) << c.what;
    EXPECT_EQ(env.out, "? Squish netmail area '" + base + "' damaged (" + c.why + "), left alone\n")
        << c.what;
    EXPECT_EQ(Sqd(), img.sqd) << c.what;
    EXPECT_EQ(Sqi(), img.sqi) << c.what;
    EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQD")) << c.what;
  }
}

// With both name cases present, what is in the one not used is never seen: said once.
TEST_F(SquishTest, BothNameCasesAreReportedOnce) {
  SqImage img = BuildBase({SqMsg{}});
  Put(img);
  WriteBase(base + "x", BuildBase({}));
  std::filesystem::rename(base + "x.SQD", base + ".sqd");
  Open();
  CloseSquish(o);
  Open();
  EXPECT_EQ(o.sq.SQHDR.num_msg, 1u);
  CloseSquish(o);
  EXPECT_EQ(env.out,
            "? Both " + base + ".SQD and " + base + ".sqd exist, using " + base + ".SQD\n");
  // The same file under two names (a link, as a case-blind file system shows it) is one,
  // and looking at the second name does not give up the base-wide lock.
  std::filesystem::remove(base + ".sqd");
  std::filesystem::create_hard_link(base + ".SQI", base + ".sqi");
  std::filesystem::create_hard_link(base + ".SQD", base + ".sqd");
  env.out.clear();
  Open();
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD"));
  CloseSquish(o);
  EXPECT_EQ(env.out, "");
}

TEST_F(SquishTest, BaseWideLockHeldFromOpenToCloseAgainstAnotherProcess) {
  Put(BuildBase({SqMsg{}, SqMsg{}}));
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQD"));
  Open();
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD"));
  Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "x\r");
  EXPECT_EQ(SquishKillMsg(o, 0), 0);
  // The index lock taken by the first change stays for the next; so does the base-wide one.
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD"));
  EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQI"));
  CloseSquish(o);
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQD"));
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQI"));
}

// The index lock kept across changes is given back by a change that fails or is dropped,
// and taken again by the next one.
TEST_F(SquishTest, IndexLockGivenBackWhenAChangeFailsOrIsDropped) {
  const struct {
    const char* what;
    void (*end)(SquishBases&, FakeEnv&);
  } cases[] = {
      {"a write of the message fails",
       [](SquishBases& x, FakeEnv& e) {
         e.FailNth(FakeEnv::Op::Write, 2);  // its index record
         EXPECT_EQ(SquishEndMsg(x, "text"), 1);
       }},
      {"a piece of the message fails",
       [](SquishBases& x, FakeEnv& e) {
         e.FailNth(FakeEnv::Op::Write);
         EXPECT_EQ(SquishPutMsg(x, 0, "piece"), 1);
       }},
      {"the message is dropped", [](SquishBases& x, FakeEnv&) { SquishDropMsg(x); }},
  };
  for (const auto& c : cases) {
    Put(BuildBase({SqMsg{}, SqMsg{}}));
    Open();
    Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "x\r");
    ASSERT_FALSE(LockProbe::OtherCanLock(base + ".SQI")) << c.what;
    env.out.clear();
    ASSERT_EQ(SquishAddMsg(o, Reply()), 0) << c.what;
    c.end(o, env);
    EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQI")) << c.what;
    EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQD")) << c.what;
    Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "y\r");
    EXPECT_FALSE(LockProbe::OtherCanLock(base + ".SQI")) << c.what;
    CloseSquish(o);
    EXPECT_EQ(BaseProblems(Sqd(), Sqi(), true), "") << c.what;
  }
  // A removal that fails gives it back as well.
  Put(BuildBase({SqMsg{}, SqMsg{}}));
  Open();
  Add(Reply(), "\x01PID: ORVEK " + testing::kVersionText, "x\r");
  env.FailNth(FakeEnv::Op::Write);  // the index
  sqmsgid id;
  ASSERT_TRUE(SquishMsgId(o, 0, id));
  EXPECT_EQ(SquishKillMsgs(o, {id})[0], -1);
  EXPECT_TRUE(LockProbe::OtherCanLock(base + ".SQI"));
  CloseSquish(o);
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
