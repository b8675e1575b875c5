#include "orvek/output/writer.h"

#include <gtest/gtest.h>

#include "orvek/config/readcfg.h"
#include "orvek/core/address.h"
#include "orvek/platform/text.h"
#include "orvek/squish/squish.h"
#include "tests/support/fake_env.h"
#include "tests/support/squish_builder.h"

namespace orvek {
namespace {

using namespace orvek::testing;

const std::string kTear = "\r--- Orvek v" + testing::kVersionText + "\r";

class WriterTest : public ::testing::Test {
 protected:
  FakeEnv env;
  Orvek o{env};
  TempDir dir;

  void SetUp() override { Hub(o); }
  // The hub 2:280/1 with one *.MSG netmail area, the next number 17, an origin line.
  void Hub(Orvek& x) const {
    x.cfg.mynode[0] = {2, 280, 1, 0};
    x.rec.maxnets = 1;
    x.rec.nets[0].netmail = dir.path();
    x.rec.nets[0].MSGNUM = 17;
    x.cfg.origin = "The Hub";
    x.cfg.sqfoot = "@";
  }
  static fidomsg Addressed(fidonode dest, fidonode orig) {
    fidomsg m;
    setdest(m, dest);
    setorig(m, orig);
    return m;
  }
  // One whole message through the calling protocol.
  void Write(fidomsg& m, uint16_t flags, const std::string& body) {
    msgfile f = initmsg(o, m, "Node Five", "Orvek", "Your Orvek Request", flags & 0x3FFF);
    writehdr(o, f, m);
    fmsg(o, f, flags, m, o.cur.MSGID.str());
    msgput(o, body, f);
    endmsg(o, f, m);
  }
  std::string Serial(uint32_t msgnum) {
    return strf("%08x", static_cast<unsigned>(env.now + msgnum));
  }
};

TEST_F(WriterTest, ReplyFileHasHeaderKludgesBodyTearAndOrigin) {
  o.cur.MSGID = "2:280/5 1234abcd";
  fidomsg m = Addressed({2, 280, 5, 3}, {2, 280, 1, 0});
  Write(m, 0x0181, "Hello\r");

  fidomsg h = Addressed({2, 280, 5, 3}, {2, 280, 1, 0});
  h.from = "Orvek";
  h.to = "Node Five";
  h.subject = "Your Orvek Request";
  h.date = "05 Mar 93  09:07:03";
  h.attribute = 0x0181;
  unsigned char hb[kFidoMsgSize];
  EncodeFidoMsg(h, hb);
  std::string want(reinterpret_cast<char*>(hb), sizeof hb);
  want += "\x01TOPT 3\r\x01REPLY: 2:280/5 1234abcd\r\x01MSGID: 2:280/1 " + Serial(18) +
          "\r\x01PID: ORVEK " + testing::kVersionText + "\rHello\r" + kTear +
          " * Origin: The Hub (2:280/1)\r";
  EXPECT_EQ(ReadFileBytes(dir / "17.MSG"), want);
  EXPECT_EQ(o.rec.nets[0].MSGNUM, 18u);

  // The next reply takes the next number.
  o.cur.MSGID = "";
  fidomsg m2 = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  Write(m2, 0, "x\r");
  std::string second = ReadFileBytes(dir / "18.MSG");
  std::string id = "\x01MSGID: 2:280/1 " + Serial(19) + "\r\x01PID: ORVEK";
  EXPECT_EQ(second.substr(190, id.size()), id);
}

TEST_F(WriterTest, KludgeLinesFollowTheirConditions) {
  struct Case {
    const char* what;
    fidonode dest, orig;
    uint16_t flags;
    const char* msgid;
    std::string kludges;  // before MSGID and PID
  };
  const Case cases[] = {
      {"plain", {2, 280, 5, 0}, {2, 280, 1, 0}, 0, "", ""},
      {"points",
       {2, 280, 5, 5},
       {2, 280, 1, 7},
       0,
       "",
       "\x01TOPT 5\r\x01"
       "FMPT 7\r"},
      {"other zone", {1, 100, 5, 0}, {2, 280, 1, 0}, 0, "", "\x01INTL 1:100/5 2:280/1\r"},
      {"origin zone",
       {2, 280, 5, 2},
       {3, 640, 2, 4},
       0,
       "",
       "\x01TOPT 2\r\x01"
       "FMPT 4\r\x01INTL 2:280/5 3:640/2\r"},
      {"imm dir",
       {2, 280, 5, 0},
       {2, 280, 1, 0},
       0xC002,
       "",
       "\x01"
       "FLAGS IMM DIR\r"},
      {"dir only",
       {2, 280, 5, 0},
       {2, 280, 1, 0},
       0x8000,
       "",
       "\x01"
       "FLAGS DIR\r"},
      // Text from a request is never a format.
      {"reply",
       {2, 280, 5, 0},
       {2, 280, 1, 0},
       0x4000,
       "1:2/3 %s%n%08lx",
       "\x01"
       "FLAGS IMM\r\x01REPLY: 1:2/3 %s%n%08lx\r"},
  };
  uint32_t serial = 2;  // the time plus the area's next number, 2 for the first message
  for (const auto& c : cases) {
    o.rec.nets[0].MSGNUM = 1;
    std::filesystem::remove(dir / "1.MSG");
    o.cur.MSGID = c.msgid;
    fidomsg m = Addressed(c.dest, c.orig);
    Write(m, c.flags, "");
    std::string got = ReadFileBytes(dir / "1.MSG");
    // Written anew as 1.MSG, each message still gets a serial of its own.
    std::string want = c.kludges + "\x01MSGID: " + pnode(c.orig) + " " + Serial(serial++) +
                       "\r\x01PID: ORVEK " + testing::kVersionText + "\r" + kTear;
    ASSERT_GE(got.size(), 190u) << c.what;
    EXPECT_EQ(got.substr(190, want.size()), want) << c.what;
    // IMM and DIR are no attributes; a message written here is Local.
    EXPECT_EQ(G16(got, 186), (c.flags & 0x3FFF) | 0x0100) << c.what;
  }
}

TEST_F(WriterTest, SquishReplyHasControlInformationWithoutAddressKludges) {
  std::string base = dir / "net";
  SqImage img = BuildBase({}, 9);
  WriteBase(base, img);
  o.rec.nets[0].SQUISH = 1;
  o.rec.nets[0].netmail = base;
  o.rec.nets[0].MSGNUM = 0;
  o.cur.MSGID = "2:280/5 1234abcd";
  // The serial is the time plus the new message's unique id (9, the base's next).
  ASSERT_EQ(OpenSquish(o, base), 0);
  fidomsg m = Addressed({1, 100, 5, 3}, {2, 280, 1, 4});  // would need INTL, TOPT, FMPT
  Write(m, 0xC000, "Hello\r");
  CloseSquish(o);

  std::string sqd = ReadFileBytes(base + ".SQD");
  std::string ctrl = std::string(
                         "\x01"
                         "FLAGS IMM DIR\x01REPLY: 2:280/5 1234abcd\x01MSGID: 2:280/1.4 ") +
                     Serial(9) + "\x01PID: ORVEK " + testing::kVersionText + std::string(1, '\0');
  std::string text = std::string("Hello\r") + kTear + " * Origin: The Hub (2:280/1.4)\r";
  ASSERT_EQ(sqd.size(), 256 + 28 + 238 + ctrl.size() + text.size());
  EXPECT_EQ(G32(sqd, 256 + 20), ctrl.size());                      // clen
  EXPECT_EQ(G32(sqd, 256 + 16), 238 + ctrl.size() + text.size());  // msg_length
  EXPECT_EQ(sqd.substr(256 + 28 + 238), ctrl + text);
  EXPECT_EQ(G32(sqd, 256 + 28), 0x0100u);  // attribute: Local; the two top flag bits stay out
  EXPECT_EQ(ReadFileBytes(base + ".SQI").size(), 12u);
}

TEST_F(WriterTest, FooterFileCopiedWithCrLineEnds) {
  std::string long_line(100, 'x');
  WriteFileBytes(dir / "foot.txt", "Line one\r\n" + long_line + "\nLast line no end");
  o.cfg.sqfoot = dir / "foot.txt";
  fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  Write(m, 0, "Body\r");
  std::string got = ReadFileBytes(dir / "17.MSG");
  std::string tail =
      std::string("Body\r") + kTear + "Line one\r" + long_line + "\rLast line no end";
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);

  o.cfg.sqfoot = dir / "missing.txt";
  Write(m, 0, "Body\r");
  got = ReadFileBytes(dir / "18.MSG");
  EXPECT_EQ(got.substr(got.size() - 22), std::string("Body\r") + kTear);
  EXPECT_EQ(env.out, "? Could not open footer file '" + dir / "missing.txt" + "'\n");
}

TEST_F(WriterTest, NumbersThatAppearedSinceStartUpAreSkipped) {
  WriteFileBytes(dir / "17.MSG", "keep");
  WriteFileBytes(dir / "18.msg", "keep too");
  fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  Write(m, 0, "x\r");
  EXPECT_EQ(ReadFileBytes(dir / "17.MSG"), "keep");
  EXPECT_EQ(ReadFileBytes(dir / "18.msg"), "keep too");
  std::string got = ReadFileBytes(dir / "19.MSG");
  ASSERT_GT(got.size(), 190u);
  EXPECT_NE(got.find("\x01MSGID: 2:280/1 " + Serial(20) + "\r"), std::string::npos);
}

// *.MSG numbers are taken above every *.MSG file, in either case, as the configuration
// reader finds them; they never wrap to low numbers, which other programs keep as their
// high-water mark: with none left, a message is refused with a line naming the highest.
TEST_F(WriterTest, MsgNumbersNeverWrap) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> written;  // by two messages
    std::string refused;               // the highest file named, when a message is refused
  };
  const Case cases[] = {
      {{"1.msg", "40.MSG"}, {"41.MSG", "42.MSG"}, ""},
      {{"4294967294.MSG"}, {"4294967295.MSG"}, "4294967295.MSG"},
      {{"4294967295.MSG", "12.MSG"}, {}, "4294967295.MSG"},
      {{"99999999999.msg"}, {}, "99999999999.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0]);
    TempDir d;
    for (const std::string& f : c.files) WriteFileBytes(d / f, "x");
    WriteFileBytes(d / "squish.cfg", "NetArea NET " + d.path() + "\r\n");
    FakeEnv e;
    Orvek x(e);
    readcfg(x, d / "squish.cfg");
    for (int i = 0; i < 2; ++i) {
      fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
      msgfile f = initmsg(x, m, "Node Five", "Orvek", "Subj", 0);
      writehdr(x, f, m);
      EXPECT_EQ(endmsg(x, f, m), i < static_cast<int>(c.written.size()));
    }
    for (const std::string& w : c.written) EXPECT_TRUE(FileExists(d / w)) << w;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(d.path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, c.files.size() + c.written.size() + 1);  // and squish.cfg
    std::string refusal;
    if (!c.refused.empty())
      refusal = "? No *.MSG number left above " + c.refused +
                " in netmail area NET, message not written\n";
    EXPECT_EQ(e.out, c.written.size() == 2   ? ""
                     : c.written.size() == 1 ? refusal
                                             : refusal + refusal);
  }
}

// With LowerCaseMsg the files are named N.msg, as CrashMail and the public MSGAPI on Linux
// look for them; numbers are still taken above every *.MSG of either case.
TEST_F(WriterTest, LowerCaseNamesWithTheKeyword) {
  WriteFileBytes(dir / "5.MSG", "x");
  WriteFileBytes(dir / "7.msg", "x");
  WriteFileBytes(dir / "squish.cfg", "NetArea NET " + dir.path() + "\r\n;LowerCaseMsg\r\n");
  Orvek x(env);
  readcfg(x, dir / "squish.cfg");
  EXPECT_EQ(x.cfg.LOWERMSG, 1);
  ASSERT_EQ(x.rec.nets[0].MSGNUM, 8u);
  WriteFileBytes(dir / "8.MSG", "appeared since");
  for (int i = 0; i < 2; ++i) {
    fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
    msgfile f = initmsg(x, m, "Node Five", "Orvek", "Subj", 0);
    writehdr(x, f, m);
    EXPECT_TRUE(endmsg(x, f, m));
  }
  EXPECT_TRUE(FileExists(dir / "9.msg"));
  EXPECT_TRUE(FileExists(dir / "10.msg"));
  EXPECT_FALSE(FileExists(dir / "9.MSG"));
  EXPECT_EQ(ReadFileBytes(dir / "8.MSG"), "appeared since");
}

TEST_F(WriterTest, UnopenedMessageSwallowsEveryCall) {
  o.rec.nets[0].netmail = dir / "no-such-dir";
  fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  msgfile f = initmsg(o, m, "Node Five", "Orvek", "Subj", 0);
  EXPECT_FALSE(f.open);
  EXPECT_EQ(m.to.str(), "Node Five");  // the header is still filled
  writehdr(o, f, m);
  fmsg(o, f, 0, m, o.cur.MSGID.str());
  msgput(o, "text", f);
  msgputs(o, f, "%s", "more");
  endmsg(o, f, m);
  closemsg(o, f);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A Squish base whose index cannot be locked receives nothing either.
  std::string base = dir / "net";
  SqImage img = BuildBase({SqMsg{}});
  WriteBase(base, img);
  o.rec.nets[0].SQUISH = 1;
  ASSERT_EQ(OpenSquish(o, base), 0);
  env.FailNth(FakeEnv::Op::Lock);
  Write(m, 0, "text\r");
  CloseSquish(o);
  EXPECT_EQ(ReadFileBytes(base + ".SQD"), img.sqd);
  EXPECT_EQ(ReadFileBytes(base + ".SQI"), img.sqi);
}

// The date of a message, composed by hand, against its printf form over many times.
TEST_F(WriterTest, DateIsThePrintfForm) {
  o.rec.maxnets = 0;  // no area: the header is filled, nothing is written
  std::srand(3);
  for (int i = 0; i < 500; ++i) {
    env.now = static_cast<time_t>(std::rand()) * 4 + i;
    fidomsg m;
    initmsg(o, m, "to", "from", "subj", 0);
    struct tm t = env.LocalTime(env.now);
    EXPECT_EQ(m.date.str(), strf("%02d %s %02d  %02d:%02d:%02d", t.tm_mday, mon[t.tm_mon % 12],
                                 t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec));
  }
}

TEST_F(WriterTest, LongFormattedTextIsWrittenWhole) {
  fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  msgfile f = initmsg(o, m, "Node Five", "Orvek", "Subj", 0);
  std::string desc(300, 'd');
  msgputs(o, f, "%-20s %s\r", "FIDO.TEST", desc.c_str());
  closemsg(o, f);
  EXPECT_EQ(ReadFileBytes(dir / "17.MSG"), strf("%-20s %s\r", "FIDO.TEST", desc.c_str()));
}

// A message longer than the writer's buffer goes out in pieces while it is put together;
// what arrives is what the message would be written whole: a *.MSG file as composed, a
// Squish base as the base routines make it from the whole message in one go.
TEST_F(WriterTest, LongMessageWrittenInPiecesIsTheWholeMessage) {
  std::string body;
  for (int i = 0; body.size() < 3 * kFlushAt + 777; ++i)
    body += strf("%-20s %s\r", strf("AREA.%05d", i).c_str(), std::string(i % 90, 'd').c_str());
  const std::string tail = std::string(kTear) + " * Origin: The Hub (2:280/1)\r";
  auto put = [&](Orvek& x, msgfile& f) {
    // In lines, as the listings put them, and once a piece bigger than the buffer.
    size_t half = body.size() / 2, at = 0;
    while (at < half) {
      size_t cr = body.find('\r', at) + 1;
      msgput(x, body.substr(at, cr - at), f);
      at = cr;
    }
    msgput(x, body.substr(at), f);
  };
  for (bool squish : {false, true}) {
    SCOPED_TRACE(squish ? "Squish base" : "*.MSG");
    FakeEnv fenv;
    Orvek x{fenv};
    Hub(x);
    std::string base = dir / "net", plain = dir / "plain";
    if (squish) {
      SqImage img = BuildBase({SqMsg{}}, 40);
      WriteBase(base, img);
      WriteBase(plain, img);
      x.rec.nets[0].netmail = base;
      x.rec.nets[0].SQUISH = 1;
      ASSERT_EQ(OpenSquish(x, base), 0);
    }
    fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
    msgfile f = initmsg(x, m, "Node Five", "Orvek", "Your Orvek Request", 0);
    writehdr(x, f, m);
    fmsg(x, f, 0, m, x.cur.MSGID.str());
    put(x, f);
    ASSERT_TRUE(endmsg(x, f, m));
    CloseSquish(x);
    EXPECT_EQ(x.outcome.msgfailures, 0);
    const std::string kludges = "\x01MSGID: 2:280/1 " + Serial(squish ? 40 : 18) +
                                (squish ? "" : "\r") + "\x01PID: ORVEK " + testing::kVersionText;
    if (!squish) {
      m.attribute = 0x0100;
      unsigned char hb[kFidoMsgSize];
      EncodeFidoMsg(m, hb);
      EXPECT_EQ(ReadFileBytes(dir / "17.MSG"),
                std::string(reinterpret_cast<char*>(hb), sizeof hb) + kludges + "\r" + body + tail);
      continue;
    }
    // The same message given to the base routines whole.
    FakeEnv penv;
    Orvek y{penv};
    ASSERT_EQ(OpenSquish(y, plain), 0);
    ASSERT_EQ(SquishAddMsg(y, m), 0);
    const std::string ctrl = kludges + std::string(1, '\0');
    y.sq.SQCTRLLEN = static_cast<int32_t>(ctrl.size());
    ASSERT_EQ(SquishEndMsg(y, ctrl + body + tail), 0);
    CloseSquish(y);
    EXPECT_TRUE(ReadFileBytes(base + ".SQD") == ReadFileBytes(plain + ".SQD"));
    EXPECT_EQ(ReadFileBytes(base + ".SQI"), ReadFileBytes(plain + ".SQI"));
  }
}

// A reply given up (its request stays for the next run) after pieces of it went out leaves
// the netmail area as it was: no file in the directory, nothing past the base's data; the
// next message is written whole.
TEST_F(WriterTest, LongMessageGivenUpLeavesNothing) {
  for (bool squish : {false, true}) {
    SCOPED_TRACE(squish ? "Squish base" : "*.MSG");
    TempDir d;
    FakeEnv fenv;
    Orvek x{fenv};
    Hub(x);
    x.rec.nets[0].netmail = d.path();
    const std::string base = d / "net";
    if (squish) {
      WriteBase(base, BuildBase({SqMsg{}}, 40));
      x.rec.nets[0].netmail = base;
      x.rec.nets[0].SQUISH = 1;
      ASSERT_EQ(OpenSquish(x, base), 0);
    }
    const auto before = Snapshot(d.path());
    fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
    msgfile f = initmsg(x, m, "Node Five", "Orvek", "Your Orvek Request", 0);
    writehdr(x, f, m);
    fmsg(x, f, 0, m, x.cur.MSGID.str());
    for (int i = 0; i < 3000; ++i)
      msgput(x, strf("AREA.%05d %s\r", i, std::string(40, 'd').c_str()), f);
    dropmsg(x, f);
    if (squish) {
      EXPECT_EQ(ReadFileBytes(base + ".SQD").size(), before.at("net.SQD").size());
    } else {
      EXPECT_EQ(Snapshot(d.path()), before);  // not even a temporary file
    }
    msgfile g = initmsg(x, m, "Node Five", "Orvek", "Your Orvek Request", 0);
    writehdr(x, g, m);
    msgput(x, "short\r", g);
    ASSERT_TRUE(closemsg(x, g));
    if (squish) {
      CloseSquish(x);
      const std::string sqd = ReadFileBytes(base + ".SQD");
      EXPECT_EQ(BaseProblems(sqd, ReadFileBytes(base + ".SQI"), true), "");
      EXPECT_EQ(sqd.find("AREA.00000"), std::string::npos);  // nothing of the given-up one
    } else {
      auto after = Snapshot(d.path());
      ASSERT_EQ(after.size(), before.size() + 1);
      for (const auto& [name, bytes] : after) {
        if (before.count(name)) continue;
        EXPECT_NE(bytes.find("short\r"), std::string::npos) << name;
      }
    }
    EXPECT_EQ(x.outcome.msgfailures, 0);
  }
}

// A message that cannot be written whole leaves nothing behind: no file (or the base as it
// was), a "?" line saying what failed, the failure counted, and false from endmsg so that
// the caller does not report it as sent.
TEST_F(WriterTest, MessageThatCannotBeWrittenLeavesNothing) {
  // A long message is written out in pieces while it is put together: a failure on the
  // way loses what went out before it too.
  constexpr size_t kLong = 3 * kFlushAt + 100;
  const struct {
    const char* what;
    bool squish;
    void (*fault)(FakeEnv&);
    std::string line;  // after the directory or base path
    size_t body = 3000;
  } cases[] = {
      {"file cannot be created", false,
       [](FakeEnv& e) { e.FailNth(FakeEnv::Op::Open, 1, EACCES, ".TMP"); },
       "? Could not create message file '@/17.MSG'\n"},
      {"disk full", false, [](FakeEnv& e) { e.FillDisk(100, ".TMP"); },
       "? Could not write message file '@/17.MSG'\n"},
      {"disk full in a long message", false, [](FakeEnv& e) { e.FillDisk(kFlushAt + 10, ".TMP"); },
       "? Could not write message file '@/17.MSG'\n", kLong},
      {"close reports an error", false,
       [](FakeEnv& e) { e.FailNth(FakeEnv::Op::Close, 1, EIO, ".TMP"); },
       "? Could not write message file '@/17.MSG'\n"},
      {"base cannot be locked", true, [](FakeEnv& e) { e.FailNth(FakeEnv::Op::Lock); },
       "? Could not lock Squish netmail area '@/net', message not written\n"},
      {"disk full in the base", true, [](FakeEnv& e) { e.FillDisk(200, ".SQD"); },
       "? Couldn't write into the squish netmail >msg_hdr\n"},
      {"disk full in the base, long message", true,
       [](FakeEnv& e) { e.FillDisk(2 * kFlushAt, ".SQD"); },
       "? Couldn't write into the squish netmail >msg_hdr\n", kLong},
      // Written out whole in one piece (one put), then its last piece, then its headers.
      {"last piece of a long message fails", true,
       [](FakeEnv& e) { e.FailNth(FakeEnv::Op::Write, 2, ENOSPC, ".SQD"); },
       "? Couldn't write into the squish netmail >msg_hdr\n", kLong},
      {"headers of a long message fail", true,
       [](FakeEnv& e) { e.FailNth(FakeEnv::Op::Write, 3, ENOSPC, ".SQD"); },
       "? Couldn't write into the squish netmail >msg_hdr\n", kLong},
      {"link to a long message fails", true,
       [](FakeEnv& e) { e.FailNth(FakeEnv::Op::Write, 4, ENOSPC, ".SQD"); },
       "? Couldn't write into the squish netmail >msg hdr\n", kLong},
      {"base not open", true, [](FakeEnv&) {},
       "? Squish netmail area '@/net' not open, message not written\n"},
  };
  for (const auto& c : cases) {
    FakeEnv fenv;
    Orvek x{fenv};
    Hub(x);
    x.cfg.origin = "";
    std::string base = dir / "net";
    SqImage img = BuildBase({SqMsg{}});
    if (c.squish) {
      WriteBase(base, img);
      x.rec.nets[0].netmail = base;
      x.rec.nets[0].SQUISH = 1;
      if (std::string(c.what) != "base not open") {
        ASSERT_EQ(OpenSquish(x, base), 0);
      }
    }
    c.fault(fenv);
    fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
    msgfile f = initmsg(x, m, "Node Five", "Orvek", "Your Orvek Request", 0);
    writehdr(x, f, m);
    fmsg(x, f, 0, m, x.cur.MSGID.str());
    msgput(x, std::string(c.body, 'x') + "\r", f);
    EXPECT_FALSE(endmsg(x, f, m)) << c.what;
    CloseSquish(x);
    EXPECT_EQ(x.outcome.msgfailures, 1) << c.what;
    std::string line = c.line;
    if (line.find('@') != std::string::npos) line.replace(line.find('@'), 1, dir.path());
    EXPECT_EQ(fenv.out, line) << c.what;
    EXPECT_FALSE(FileExists(dir / "17.MSG")) << c.what;
    if (!c.squish) {
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.what;  // no temporary file
    }
    if (c.squish) {
      EXPECT_EQ(ReadFileBytes(base + ".SQD"), img.sqd) << c.what;
      EXPECT_EQ(ReadFileBytes(base + ".SQI"), img.sqi) << c.what;
      std::filesystem::remove(base + ".SQD");
      std::filesystem::remove(base + ".SQI");
    }
  }
  // Written: true, nothing counted.
  fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  msgfile f = initmsg(o, m, "Node Five", "Orvek", "Subj", 0);
  EXPECT_TRUE(endmsg(o, f, m));
  EXPECT_FALSE(closemsg(o, f));  // closed already
  EXPECT_EQ(o.outcome.msgfailures, 0);
}

// Serials of a Squish base follow its unique ids: no two messages of a run share one.
TEST_F(WriterTest, SquishSerialsDifferForEveryMessage) {
  std::string base = dir / "net";
  WriteBase(base, BuildBase({}, 70));
  o.rec.nets[0].SQUISH = 1;
  o.rec.nets[0].netmail = base;
  ASSERT_EQ(OpenSquish(o, base), 0);
  for (int i = 0; i < 3; ++i) {
    fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
    Write(m, 0, "x\r");
  }
  CloseSquish(o);
  std::string sqd = ReadFileBytes(base + ".SQD");
  for (uint32_t uid = 70; uid < 73; ++uid)
    EXPECT_NE(sqd.find("\x01MSGID: 2:280/1 " + Serial(uid) + "\x01"), std::string::npos) << uid;
}

// A *.MSG file appears under its name only whole: written under a temporary name, then
// linked. A number taken meanwhile goes on to the next; without links (a file system
// that has none) the file is created under its name.
TEST_F(WriterTest, MsgFileAppearsOnlyWhole) {
  fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  msgfile f = initmsg(o, m, "Node Five", "Orvek", "Subj", 0);
  msgput(o, "Body\r", f);
  EXPECT_FALSE(FileExists(dir / "17.MSG"));  // nothing under its name yet
  WriteFileBytes(dir / "17.MSG", "appeared meanwhile");
  EXPECT_TRUE(closemsg(o, f));
  EXPECT_EQ(ReadFileBytes(dir / "17.MSG"), "appeared meanwhile");
  EXPECT_EQ(ReadFileBytes(dir / "18.MSG"), "Body\r");

  env.FailNth(FakeEnv::Op::Link, 1, EPERM);
  f = initmsg(o, m, "Node Five", "Orvek", "Subj", 0);
  msgput(o, "Two\r", f);
  EXPECT_TRUE(closemsg(o, f));
  EXPECT_EQ(ReadFileBytes(dir / "19.MSG"), "Two\r");
  // A long one, partly written out before its end, arrives whole all the same.
  std::string big(2 * kFlushAt + 5, 'b');
  env.FailNth(FakeEnv::Op::Link, 1, EPERM);
  f = initmsg(o, m, "Node Five", "Orvek", "Subj", 0);
  msgput(o, big, f);
  msgput(o, "end\r", f);
  EXPECT_TRUE(closemsg(o, f));
  EXPECT_TRUE(ReadFileBytes(dir / "20.MSG") == big + "end\r");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"17.MSG", "18.MSG", "19.MSG", "20.MSG"}));
}

// A Squish base holds one new message at a time: a second one is refused with a "?" line,
// and a message whose base was closed under it is not written into whatever is open by
// the time it ends.
TEST_F(WriterTest, SquishMessageEndsOnlyIntoItsOwnBase) {
  std::string base = dir / "net";
  SqImage img = BuildBase({}, 5);
  WriteBase(base, img);
  o.rec.nets[0].SQUISH = 1;
  o.rec.nets[0].netmail = base;
  ASSERT_EQ(OpenSquish(o, base), 0);
  fidomsg m = Addressed({2, 280, 5, 0}, {2, 280, 1, 0});
  msgfile first = initmsg(o, m, "Node Five", "Orvek", "One", 0);
  msgfile second = initmsg(o, m, "Node Five", "Orvek", "Two", 0);
  EXPECT_TRUE(first.open);
  EXPECT_FALSE(second.open);
  EXPECT_EQ(env.out, "? Squish netmail area '" + base +
                         "' busy with another message, message not written\n");
  CloseSquish(o);
  ASSERT_EQ(OpenSquish(o, base), 0);
  msgfile third = initmsg(o, m, "Node Five", "Orvek", "Three", 0);
  msgput(o, "three\r", third);
  msgput(o, "one\r", first);
  EXPECT_FALSE(closemsg(o, first));
  EXPECT_TRUE(closemsg(o, third));
  CloseSquish(o);
  EXPECT_EQ(o.outcome.msgfailures, 2);
  std::string sqd = ReadFileBytes(base + ".SQD");
  EXPECT_EQ(G32(sqd, kNumMsg), 1u);
  EXPECT_EQ(sqd.find("one\r"), std::string::npos);
  EXPECT_NE(sqd.find("three\r"), std::string::npos);

  // A long message has pieces on disk when its base is closed: they go, and nothing of it
  // reaches the base opened next.
  ASSERT_EQ(OpenSquish(o, base), 0);
  msgfile fourth = initmsg(o, m, "Node Five", "Orvek", "Four", 0);
  msgput(o, std::string(2 * kFlushAt, 'f'), fourth);
  EXPECT_GT(std::filesystem::file_size(base + ".SQD"), sqd.size() + kFlushAt);
  CloseSquish(o);
  EXPECT_EQ(ReadFileBytes(base + ".SQD"), sqd);
  ASSERT_EQ(OpenSquish(o, base), 0);
  msgput(o, std::string(kFlushAt, 'f'), fourth);
  EXPECT_FALSE(closemsg(o, fourth));
  CloseSquish(o);
  EXPECT_EQ(o.outcome.msgfailures, 3);
  EXPECT_EQ(ReadFileBytes(base + ".SQD"), sqd);
}

}  // namespace
}  // namespace orvek
