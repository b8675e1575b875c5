#include "orvek/driver/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orvek/core/records.h"
#include "orvek/output/writer.h"
#include "orvek/platform/text.h"
#include "orvek/squish/squish.h"
#include "tests/support/fake_env.h"
#include "tests/support/squish_builder.h"

namespace orvek {
namespace {

using namespace orvek::testing;

struct Call {
  std::string onum, to, text, msgid;
  fidonode dest, orig;
  int16_t curnet;
};

class ScanTest : public ::testing::Test {
 protected:
  FakeEnv env;
  Orvek o{env};
  TempDir dir;
  std::vector<Call> calls;
  std::vector<std::string> offered;
  int result = 0;      // what the request interpreter returns
  bool reply = false;  // whether it writes a reply, as the real one does
  scanhooks hooks;

  void SetUp() override {
    o.cfg.mynode[0] = {2, 280, 1, 0};
    o.cfg.mynode[1] = {2, 280, 2, 0};
    o.cfg.areafix[0] = "ORVEK";
    o.cfg.areafix[1] = "AREAFIX";
    hooks.request = [this](Orvek& oo, fidomsg& m, std::string& text, std::string onum) {
      EXPECT_EQ(oo.cur.MSG, &m);
      calls.push_back({onum,
                       m.to,
                       text,
                       oo.cur.MSGID,
                       {m.destzone, m.destnet, m.destnode, m.destpoint},
                       {m.origzone, m.orignet, m.orignode, m.origpoint},
                       oo.cur.CURNET});
      if (reply) {
        fidomsg r;
        r.destzone = m.origzone, r.destnet = m.orignet, r.destnode = m.orignode;
        r.origzone = m.destzone, r.orignet = m.destnet, r.orignode = m.destnode;
        msgfile f = initmsg(oo, r, m.from.c_str(), "Orvek", "Your Orvek Request", 0);
        writehdr(oo, f, r);
        fmsg(oo, f, 0, r, oo.cur.MSGID.str());
        msgput(oo, "Reply\r", f);
        endmsg(oo, f, r);
      }
      return result;
    };
    hooks.uplink = [this](Orvek&, fidomsg& m, std::string&, const killmsg_t& dispose) {
      offered.push_back(m.subject);
      if (m.subject == "dispose") {
        EXPECT_EQ(dispose(), 0);
        EXPECT_EQ(dispose(), 0);  // once only
      }
    };
  }
  void AddArea(const std::string& path, bool squish, const char* name) {
    nets_t& n = o.rec.nets[static_cast<size_t>(o.rec.maxnets++)];
    n.netmail = path;
    n.SQUISH = squish;
    n.name = name;
    n.MSGNUM = 100;
  }
  static std::string MsgFile(const std::string& to, fidonode dest, uint16_t attr,
                             const std::string& text, const std::string& subj = "pw") {
    fidomsg m;
    m.from = "Node Five";
    m.to = to;
    m.subject = subj;
    m.destzone = 9, m.destpoint = 9;  // never trusted on intake
    m.destnet = dest.net, m.destnode = dest.node;
    m.orignet = 280, m.orignode = 5;
    m.attribute = static_cast<int16_t>(attr);
    unsigned char b[kFidoMsgSize];
    EncodeFidoMsg(m, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b) + text;
  }
};

TEST_F(ScanTest, MixedAreasEndToEnd) {
  std::string msgdir = dir / "netmail";
  std::filesystem::create_directory(msgdir);
  const fidonode me{2, 280, 1, 0};
  WriteFileBytes(msgdir + "/1.MSG", MsgFile("areafix  ", me, 0, "+FIDO\r"));
  WriteFileBytes(msgdir + "/2.msg",
                 MsgFile("ORVEK", {2, 280, 2, 0}, 0, "\x01MSGID: 2:280/5 1234abcd\r-ECHO\r"));
  WriteFileBytes(msgdir + "/3.MSG", MsgFile("AREAFIX", {2, 280, 9, 0}, 0, "elsewhere\r"));
  WriteFileBytes(msgdir + "/4.MSG", MsgFile("AREAFIX", me, 0x0004, "received\r"));
  WriteFileBytes(msgdir + "/5.MSG", MsgFile("AREAFIX", me, 0x0008, "sent\r"));
  WriteFileBytes(msgdir + "/6.MSG", MsgFile("Sysop", me, 0, "hello\r"));
  WriteFileBytes(msgdir + "/7.TXT", MsgFile("AREAFIX", me, 0, "not a message\r"));
  WriteFileBytes(msgdir + "/8.MSG", "short");

  std::string base = dir / "sq";
  SqMsg a, b, c;
  a.ctrl = "\x01MSGID: 2:280/5 aaaa\x01INTL 1:1/1 1:1/2";
  a.body = "+A\r";
  b.to = "Sysop";
  c.body = "+C\r";
  c.dest[3] = 0;
  SqImage img = BuildBase({a, b, c});
  WriteBase(base, img);

  AddArea(msgdir, false, "Dir");
  AddArea(base, true, "Sq");
  reply = true;
  fidomsg msg;
  scan(o, msg, hooks);

  // 5.MSG is marked Sent but was not written here: left alone, and said once.
  EXPECT_EQ(env.out,
            "Scanning Dir...\n? Could not read message 8.MSG of netmail area Dir\n"
            "? 1 message to the robot in netmail area Dir marked Sent but not written on this "
            "system, left alone (a tosser that marks tossed netmail Sent needs TossedSent)\n"
            "Scanning Sq...\n");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].onum, "1.MSG");
  EXPECT_EQ(calls[0].to, "areafix");
  EXPECT_EQ(calls[0].text, "+FIDO\r");
  EXPECT_EQ(calls[0].dest, (fidonode{2, 280, 1, 0}));  // zone and point from the main address
  EXPECT_EQ(calls[0].orig, (fidonode{2, 280, 5, 0}));
  EXPECT_EQ(calls[1].onum, "2.msg");
  EXPECT_EQ(calls[1].msgid, "2:280/5 1234abcd");
  // Squish: positions counted from 0; the header's addresses count, not the INTL kludge.
  EXPECT_EQ(calls[2].onum, "0");
  EXPECT_EQ(calls[2].text, "\x01MSGID: 2:280/5 aaaa\x01INTL 1:1/1 1:1/2\r+A\r");
  EXPECT_EQ(calls[2].msgid, "2:280/5 aaaa");
  EXPECT_EQ(calls[2].dest, (fidonode{2, 280, 1, 0}));
  EXPECT_EQ(calls[2].curnet, 1);
  EXPECT_EQ(calls[3].onum, "2");
  EXPECT_EQ(calls[3].msgid, "");
  EXPECT_EQ(o.cur.CURNET, 2);
  EXPECT_EQ(o.sq.SQMSG, -1);
  EXPECT_TRUE(offered.empty());  // no forward queue

  // Handled requests stay untouched until what the run changed is saved.
  EXPECT_TRUE(env.Exists(msgdir + "/1.MSG"));
  EXPECT_EQ(o.deferred.disposals.size(), 4u);
  dispose(o);
  EXPECT_TRUE(o.deferred.disposals.empty());
  EXPECT_EQ(o.cur.CURNET, 2);

  // Handled requests are gone, everything else is as it was.
  EXPECT_FALSE(env.Exists(msgdir + "/1.MSG"));
  EXPECT_FALSE(env.Exists(msgdir + "/2.msg"));
  for (const char* keep : {"3.MSG", "4.MSG", "5.MSG", "6.MSG", "7.TXT", "8.MSG"})
    EXPECT_TRUE(env.Exists(msgdir + "/" + keep)) << keep;
  EXPECT_TRUE(env.Exists(msgdir + "/100.MSG"));  // the replies, not examined
  EXPECT_TRUE(env.Exists(msgdir + "/101.MSG"));

  ASSERT_EQ(OpenSquish(o, base), 0);
  EXPECT_EQ(o.sq.SQHDR.num_msg, 3u);  // b and the two replies
  fidomsg m;
  int32_t len;
  std::vector<std::string> left;
  for (int32_t i = 0; i < SquishMaxMsg(o); ++i)
    if (auto t = SquishReadMsg(o, &len, m, i)) left.push_back(m.to.str() + "|" + m.from.str());
  CloseSquish(o);
  EXPECT_EQ(left,
            (std::vector<std::string>{"Sysop|Node Five", "Node Five|Orvek", "Node Five|Orvek"}));
  EXPECT_EQ(BaseProblems(ReadFileBytes(base + ".SQD"), ReadFileBytes(base + ".SQI"), true), "");
}

// Two requests one after the other: both answered, then removed in one batch; the replies
// written meanwhile are not examined.
TEST_F(ScanTest, SquishRequestsBackToBackAreAllAnsweredAndRemoved) {
  std::string base = dir / "sq";
  SqMsg a, b, s;
  a.body = "+A\r";
  b.body = "+B\r";
  s.to = "Sysop";
  SqImage img = BuildBase({a, b, s});
  WriteBase(base, img);
  AddArea(base, true, "Sq");
  reply = true;
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].onum, "0");
  EXPECT_EQ(calls[0].text, "+A\r");
  EXPECT_EQ(calls[1].onum, "1");
  EXPECT_EQ(calls[1].text, "+B\r");
  dispose(o);

  // Index: the Sysop message, the two replies, and the two slots the removals emptied.
  std::string sqi = ReadFileBytes(base + ".SQI");
  ASSERT_EQ(sqi.size(), 60u);
  EXPECT_EQ(sqi.substr(0, 12), img.sqi.substr(24, 12));
  EXPECT_EQ(sqi.substr(36), std::string(24, '\0'));
  std::string sqd = ReadFileBytes(base + ".SQD");
  EXPECT_EQ(G32(sqd, kNumMsg), 3u);
  EXPECT_EQ(G32(sqd, kBegin), img.frames[2]);
  EXPECT_EQ(G32(sqd, kFree), img.frames[0]);
  EXPECT_EQ(G32(sqd, kLastFree), img.frames[1]);
  ASSERT_EQ(OpenSquish(o, base), 0);
  std::vector<std::string> left;
  int32_t len;
  for (int32_t i = 0; i < SquishMaxMsg(o); ++i)
    if (SquishReadMsg(o, &len, msg, i)) left.push_back(msg.to.str());
  CloseSquish(o);
  EXPECT_EQ(left, (std::vector<std::string>{"Sysop", "Node Five", "Node Five"}));
}

TEST_F(ScanTest, NokillMarksReceivedAndChangesNothingElse) {
  std::string msgdir = dir.path();
  std::string orig = MsgFile("AreaFix", {2, 280, 1, 0}, 0x0100, "+FIDO\r");
  WriteFileBytes(msgdir + "/1.MSG", orig);
  std::string base = dir / "sq";
  SqImage img = BuildBase({SqMsg{}, SqMsg{}});
  WriteBase(base, img);
  AddArea(msgdir, false, "Dir");
  AddArea(base, true, "Sq");
  o.cfg.NOKILL = 1;
  fidomsg msg;
  scan(o, msg, hooks);
  dispose(o);
  EXPECT_EQ(calls.size(), 3u);
  std::string want = orig;
  P16(want, 186, 0x0104);
  EXPECT_EQ(ReadFileBytes(msgdir + "/1.MSG"), want);
  std::string sqd = img.sqd;
  P32(sqd, img.frames[0] + 28, 4);
  P32(sqd, img.frames[1] + 28, 4);
  EXPECT_EQ(ReadFileBytes(base + ".SQD"), sqd);
  EXPECT_EQ(ReadFileBytes(base + ".SQI"), img.sqi);

  calls.clear();  // marked received: skipped by the next run
  scan(o, msg, hooks);
  EXPECT_TRUE(calls.empty());
}

// A message marked Sent is the hub's own outgoing mail, unless the tosser marks what it
// tosses Sent (TossedSent): then one not written here (no Local bit) and not marked
// received is a request, or an uplink's confirmation. In both kinds of area.
TEST_F(ScanTest, SentMessagesAreRequestsOnlyWhenTheTosserMarksWhatItTosses) {
  struct Case {
    uint16_t attr;
    bool request_by_default, request_with_keyword;
  };
  const Case cases[] = {
      {0x0001, true, true},    // as most tossers leave it
      {0x0009, false, true},   // as CrashMail leaves it: Sent, not Local
      {0x0109, false, false},  // Sent and Local: written here, the hub's own
      {0x000D, false, false},  // Sent and received: handled already
      {0x0005, false, false},
  };
  const fidonode me{2, 280, 1, 0};
  for (bool keyword : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(strf("attribute 0x%04x%s", c.attr, keyword ? ", TossedSent" : ""));
      TempDir d;
      std::filesystem::create_directory(d / "net");
      WriteFileBytes(d / "net/2.MSG", MsgFile("AreaFix", me, c.attr, "+FOO\r"));
      WriteFileBytes(d / "net/3.MSG", MsgFile("Uplink", me, c.attr, "FOO added\r", "confirm"));
      SqMsg m;
      m.attr = c.attr;
      WriteBase(d / "sq", BuildBase({m}));
      Orvek x(env);
      x.cfg.mynode[0] = me;
      x.cfg.areafix[0] = "AREAFIX";
      x.cfg.TOSSEDSENT = keyword;
      newque(x, &x.rec.mque)->name = "FOO";
      for (auto [path, squish] : {std::pair{d / "net", false}, std::pair{d / "sq", true}}) {
        nets_t& n = x.rec.nets[static_cast<size_t>(x.rec.maxnets++)];
        n.netmail = path;
        n.SQUISH = squish;
        n.name = squish ? "Sq" : "Dir";
      }
      calls.clear();
      offered.clear();
      env.out.clear();
      fidomsg msg;
      scan(x, msg, hooks);
      const bool request = keyword ? c.request_with_keyword : c.request_by_default;
      EXPECT_EQ(calls.size(), request ? 2u : 0u);
      EXPECT_EQ(offered.size(), request ? 1u : 0u);
      // Requests left alone for the Sent mark alone are said once per area.
      const bool said = !keyword && c.attr == 0x0009;
      EXPECT_EQ(env.out.find("marked Sent but not written on this system") != std::string::npos,
                said)
          << env.out;
    }
  }
}

// With NoKill a handled *.MSG file is marked received in place: a file that has other
// names (hard links) would be changed under each of them, so it is left alone, without
// being answered (an answer that cannot be marked would be sent again every run).
TEST_F(ScanTest, NokillLeavesAFileWithOtherNamesAlone) {
  const fidonode me{2, 280, 1, 0};
  std::string orig = MsgFile("AreaFix", me, 0x0001, "+FIDO\r");
  WriteFileBytes(dir / "1.MSG", orig);
  WriteFileBytes(dir / "2.MSG", orig);
  ASSERT_EQ(::link((dir / "1.MSG").c_str(), (dir / "other").c_str()), 0);
  AddArea(dir.path(), false, "Dir");
  o.cfg.NOKILL = 1;
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].onum, "2.MSG");
  // 2.MSG gets a second name between the scan and its mark: not marked either.
  ASSERT_EQ(::link((dir / "2.MSG").c_str(), (dir / "other2").c_str()), 0);
  dispose(o);
  EXPECT_EQ(ReadFileBytes(dir / "1.MSG"), orig);
  EXPECT_EQ(ReadFileBytes(dir / "2.MSG"), orig);
  EXPECT_EQ(env.out,
            "Scanning Dir...\n"
            "? Message 1.MSG of netmail area Dir has other names (hard links), not marked "
            "received, left alone\n"
            "? Message 2.MSG of netmail area Dir has other names (hard links), not marked "
            "received\n");
}

TEST_F(ScanTest, RequestNotCarriedOutStaysExactlyWhereItIs) {
  std::string orig = MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+FIDO\r");
  WriteFileBytes(dir / "1.MSG", orig);
  std::string base = dir / "sq";
  SqImage img = BuildBase({SqMsg{}, SqMsg{}});
  WriteBase(base, img);
  AddArea(dir.path(), false, "Dir");
  AddArea(base, true, "Sq");
  result = -1;
  fidomsg msg;
  scan(o, msg, hooks);
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(ReadFileBytes(dir / "1.MSG"), orig);
  EXPECT_EQ(ReadFileBytes(base + ".SQD"), img.sqd);
  EXPECT_EQ(ReadFileBytes(base + ".SQI"), img.sqi);
}

TEST_F(ScanTest, OwnAddressMatchWithAndWithoutNozone) {
  struct Case {
    const char* intl;
    uint16_t node;  // destination node in the header
    char nozone;
    bool handled;
  } cases[] = {
      {"\x01INTL 1:280/1 2:280/5\r", 1, 1, true},
      {"\x01INTL 1:280/1 2:280/5\r", 1, 0, false},
      {"\x01INTL 2:280/2 2:280/5\r", 2, 0, true},  // an AKA
      {"", 1, 0, true},
      {"\x01TOPT 1\r", 1, 0, false},  // a point of the main address
  };
  for (const auto& c : cases) {
    calls.clear();
    o.rec.maxnets = 0;
    WriteFileBytes(dir / "1.MSG",
                   MsgFile("AreaFix", {0, 280, c.node, 0}, 0, std::string(c.intl) + "x\r"));
    AddArea(dir.path(), false, "Dir");
    o.cfg.NOZONE = c.nozone;
    result = -1;
    fidomsg msg;
    scan(o, msg, hooks);
    EXPECT_EQ(calls.size(), c.handled ? 1u : 0u) << c.intl << int(c.nozone);
  }
}

TEST_F(ScanTest, KludgesAreReadWithinTheirLines) {
  struct Case {
    std::string text;
    bool msgarea;
    fidonode dest, orig;
    std::string msgid;
    const char* unread = nullptr;  // the address kludge whose value is no address or number
  };
  const fidonode d0{2, 280, 1, 0}, o0{2, 280, 5, 0};
  const Case cases[] = {
      {"\x01INTL 2:280/1 3:640/2\r\x01TOPT 3\r\x01"
       "FMPT 7\rbody\r",
       true,
       {2, 280, 1, 3},
       {3, 640, 2, 7},
       ""},
      {"\x01intl 4:1/2 5:3/4\r", false, d0, o0, ""},  // not read for a Squish message
      {"\x01INTL 2:280/1\r\x01"
       "FMPT 7\r",
       true,
       d0,
       {2, 280, 5, 7},
       ""},                                              // one address
      {"\x01INTL   7:8/9", true, {7, 8, 9, 0}, o0, ""},  // at the very end, one address
      {"\x01INTL", true, d0, o0, ""},
      {"text\x01", true, d0, o0, ""},
      {"\x01MSGID:", true, d0, o0, ""},
      {"\x01MSGID:\rBody text\r", false, d0, o0, ""},  // no value, not the next line's
      {"\x01MSGID:\n1:2/3 4\r", true, d0, o0, ""},
      {"\x01msgid: 2:280/5 1234abcd\r", false, d0, o0, "2:280/5 1234abcd"},
      {"\x01MSGID: a b\x8d"
       "c",
       true, d0, o0, "a b"},
      {"\x01MSGID: a b\x01PID: x", false, d0, o0, "a b"},
      {"\x01MSGID: " + std::string(200, 'm') + "\r", true, d0, o0, std::string(79, 'm')},
      {"\x01TOPT\r5\r", true, d0, o0, ""},  // the number must be on the kludge's line
      // Spelled with a colon after the name, as some writers do, and in any case.
      {"\x01INTL: 2:280/1 3:640/2\r\x01TOPT: 3\r\x01"
       "FMPT: 7\r",
       true,
       {2, 280, 1, 3},
       {3, 640, 2, 7},
       ""},
      {"\x01intl:3:633/1 2:280/5\r\x01"
       "fmpt:5\r",
       true,
       {3, 633, 1, 0},
       {2, 280, 5, 5},
       ""},
      {"\x01TOPT:\t4\r\x01"
       "FMPT\t6\r",
       true,
       {2, 280, 1, 4},
       {2, 280, 5, 6},
       ""},
      {"\x01INTL 2:280/1.0 3:640/2\r", true, d0, {3, 640, 2, 0}, ""},
      // Values that are no address or number are named.
      {"\x01"
       "FMPT five\r",
       true, d0, o0, "", "FMPT"},
      {"\x01TOPT 3x\r", true, {2, 280, 1, 3}, o0, "", "TOPT"},
      {"\x01INTL 2:280/1 somewhere\r", true, d0, {2, 280, 1, 0}, "", "INTL"},
      {"\x01INTL: here 2:280/5\r", true, {2, 280, 1, 0}, o0, "", "INTL"},
      {"\x01INTL 2:280 3:640/2\r", true, {2, 280, 1, 0}, {3, 640, 2, 0}, "", "INTL"},
      {"\x01INTL x\r", false, d0, o0, ""},  // not read for a Squish message
  };
  for (const auto& c : cases) {
    fidomsg m;
    m.destzone = 2, m.destnet = 280, m.destnode = 1;
    m.origzone = 2, m.orignet = 280, m.orignode = 5;
    o.cur.MSGID = "";
    const char* unread = readkludges(o, m, c.text, c.msgarea);
    EXPECT_STREQ(unread, c.unread) << c.text;
    EXPECT_EQ((fidonode{m.destzone, m.destnet, m.destnode, m.destpoint}), c.dest) << c.text;
    EXPECT_EQ((fidonode{m.origzone, m.orignet, m.orignode, m.origpoint}), c.orig) << c.text;
    EXPECT_EQ(o.cur.MSGID.str(), c.msgid) << c.text;
  }
}

// A request whose address kludges carry a colon is answered from the address they give;
// one whose address kludge cannot be read is left alone with a line saying so, since
// nobody can tell whom it is for or whom to answer.
TEST_F(ScanTest, RequestsWithAddressKludgesAsWrittenByOtherPrograms) {
  const struct {
    const char* kludges;
    bool handled;
    fidonode orig;
    const char* line;
  } cases[] = {
      {"\x01INTL: 2:280/1 3:633/1\r\x01"
       "FMPT: 5\r",
       true,
       {3, 633, 1, 5},
       ""},
      {"\x01INTL 2:280/1 3:633/1\r\x01"
       "FMPT: 5\r",
       true,
       {3, 633, 1, 5},
       ""},
      {"\x01INTL 2:280/1 3:633/1\r\x01"
       "FMPT 5\r",
       true,
       {3, 633, 1, 5},
       ""},
      {"\x01INTL 2:280/1 3:633/1\r\x01"
       "FMPT point five\r",
       false,
       {},
       "? Message 1.MSG of netmail area Dir has an unreadable FMPT kludge, left alone\n"},
      {"\x01INTL: to me\r",
       false,
       {},
       "? Message 1.MSG of netmail area Dir has an unreadable INTL kludge, left alone\n"},
      // For another system: not to this robot, passed over without a word.
      {"\x01INTL: 1:1/1 3:633/1\r", false, {}, ""},
  };
  for (const auto& c : cases) {
    calls.clear();
    o.rec.maxnets = 0;
    env.out.clear();
    WriteFileBytes(dir / "1.MSG",
                   MsgFile("AreaFix", {0, 280, 1, 0}, 0, std::string(c.kludges) + "+FIDO\r"));
    AddArea(dir.path(), false, "Dir");
    fidomsg msg;
    scan(o, msg, hooks);
    ASSERT_EQ(calls.size(), c.handled ? 1u : 0u) << c.kludges;
    if (c.handled) {
      EXPECT_EQ(calls[0].orig, c.orig) << c.kludges;
      EXPECT_EQ(calls[0].dest, (fidonode{2, 280, 1, 0})) << c.kludges;
    }
    EXPECT_EQ(env.out, "Scanning Dir...\n" + std::string(c.line)) << c.kludges;
  }
}

TEST_F(ScanTest, UnopenableSquishBaseIsScannedAsDirectory) {
  std::string base = dir / "sq";  // no base files: a directory of that name instead
  std::filesystem::create_directory(base);
  WriteFileBytes(base + "/3.MSG", MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+X\r"));
  AddArea(base, true, "Sq");
  AddArea(dir / "gone", true, "Gone");
  fidomsg msg;
  scan(o, msg, hooks);
  dispose(o);
  // The line names the base and why (on standard error too); the directory scanned in its
  // place is not reported again.
  const std::string sq = "? Could not open Squish netmail area '" + base + "' (" + base +
                         ".SQD: No such file or directory), its path is scanned as a *.MSG "
                         "directory\n";
  const std::string gone = "? Could not open Squish netmail area '" + (dir / "gone") + "' (" +
                           (dir / "gone") +
                           ".SQD: No such file or directory), its path is scanned as a *.MSG "
                           "directory\n";
  EXPECT_EQ(env.out, "? Could not open Squish netmail area!\n" + sq +
                         "Scanning Sq...\n"
                         "? Could not open Squish netmail area!\n" +
                         gone + "Scanning Gone...\n");
  EXPECT_EQ(env.err, sq.substr(2) + gone.substr(2));
  EXPECT_EQ(o.rec.nets[0].SQUISH, 0);
  EXPECT_EQ(o.rec.nets[1].SQUISH, 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].onum, "3.MSG");
  EXPECT_FALSE(env.Exists(base + "/3.MSG"));
}

// A netmail directory that is not there answers nothing: said in the log and on standard
// error, with its path and the reason.
TEST_F(ScanTest, NetmailDirectoryThatCannotBeReadIsReported) {
  AddArea(dir / "nowhere", false, "Net");
  WriteFileBytes(dir / "file", "x");
  AddArea(dir / "file", false, "File");
  fidomsg msg;
  scan(o, msg, hooks);
  const std::string a =
      "Could not read netmail area Net '" + (dir / "nowhere") + "' (No such file or directory)\n";
  const std::string b =
      "Could not read netmail area File '" + (dir / "file") + "' (Not a directory)\n";
  EXPECT_EQ(env.out, "Scanning Net...\n? " + a + "Scanning File...\n? " + b);
  EXPECT_EQ(env.err, a + b);
}

TEST_F(ScanTest, ShortAndHugeMessagesAndTheUplinkOffer) {
  std::string big = "\x01MSGID: 1:2/3 4\r" + std::string(3 << 20, 'b') +
                    "\x01"
                    "FMPT 4";
  WriteFileBytes(dir / "1.MSG", MsgFile("AreaFix", {2, 280, 1, 0}, 0, big));
  WriteFileBytes(dir / "2.MSG", MsgFile("AreaFix", {2, 280, 1, 0}, 0, "").substr(0, 189));
  WriteFileBytes(dir / "3.MSG", MsgFile("AreaFix", {2, 280, 1, 0}, 0, ""));  // exactly 190
  WriteFileBytes(dir / "4.MSG", MsgFile("Uplink", {2, 280, 1, 0}, 0, "x\r", "dispose"));
  WriteFileBytes(dir / "5.MSG", MsgFile("Uplink", {2, 280, 1, 0}, 0, "x\r", "keep"));
  WriteFileBytes(dir / "6.MSG", MsgFile("AreaFix", {2, 280, 7, 0}, 0, "x\r", "foreign"));
  AddArea(dir.path(), false, "Dir");
  que_t* q = newque(o, &o.rec.mque);
  q->name = "FIDO.TEST";
  result = -1;
  fidomsg msg;
  scan(o, msg, hooks);
  EXPECT_TRUE(env.Exists(dir / "4.MSG"));  // the uplink's reply waits like a request
  dispose(o);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text.size(), big.size());
  EXPECT_EQ(calls[0].orig.point, 4);
  EXPECT_EQ(calls[1].onum, "3.MSG");
  EXPECT_EQ(calls[1].text, "");
  EXPECT_EQ(offered, (std::vector<std::string>{"dispose", "keep"}));
  EXPECT_FALSE(env.Exists(dir / "4.MSG"));
  EXPECT_TRUE(env.Exists(dir / "2.MSG"));
  EXPECT_TRUE(env.Exists(dir / "5.MSG"));
  EXPECT_TRUE(env.Exists(dir / "6.MSG"));
}

// A *.MSG request is read in one piece where it fits the first read: the texts of files
// that end just before, at and just after that piece's end arrive whole.
TEST_F(ScanTest, MsgTextsAroundTheFirstReadArriveWhole) {
  std::vector<std::string> texts;
  for (size_t size : {size_t{16383}, size_t{16384}, size_t{16385}, size_t{32769}}) {
    const std::string file = MsgFile("AreaFix", {2, 280, 1, 0}, 0, "");
    std::string text = "\x01MSGID: 1:2/3 4\r";
    text += std::string(size - file.size() - text.size(), 'c');
    texts.push_back(text);
    WriteFileBytes(dir / (std::to_string(texts.size()) + ".MSG"),
                   MsgFile("AreaFix", {2, 280, 1, 0}, 0, text));
    ASSERT_EQ(ReadFile(dir / (std::to_string(texts.size()) + ".MSG")).size(), size);
  }
  AddArea(dir.path(), false, "Dir");
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(calls.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(calls[i].text, texts[i]) << i;
}

// Whether another process can take the base-wide lock (byte 0 of the data file) now.
bool OtherProcessCanLock(const std::string& sqd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(sqd.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The rescans wait for the save point (they are run there, once no base is locked): the
// scan only collects them.
TEST_F(ScanTest, RescansRunOnceNoBaseIsLocked) {
  std::string base = dir / "sq";
  WriteBase(base, BuildBase({SqMsg{}, SqMsg{}}));
  std::string msgdir = dir / "netmail";
  std::filesystem::create_directory(msgdir);
  WriteFileBytes(msgdir + "/1.MSG", MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+A\r"));
  AddArea(base, true, "Sq");
  AddArea(msgdir, false, "Dir");
  o.cfg.ET_LOG = dir / "rescan.lst";
  // Each request asks for a rescan, as the interpreter records one.
  int asked = 0;
  std::vector<bool> locked_while_handled;
  hooks.request = [&](Orvek& oo, fidomsg&, std::string&, std::string) {
    if (oo.cur.CURNET == 0) locked_while_handled.push_back(!OtherProcessCanLock(base + ".SQD"));
    ++asked;
    oo.deferred.rescans.push_back({"AREA" + std::to_string(asked) + "\r\n",
                                   "rescan " + std::to_string(asked), oo.cur.CURNET, ""});
    return 0;
  };
  struct Ran {
    std::string cmd, list;
    int16_t curnet;
    bool lockable;
  };
  std::vector<Ran> ran;
  env.on_command = [&](const std::string& cmd) {
    ran.push_back({cmd, ReadFileBytes(o.cfg.ET_LOG), o.cur.CURNET,
                   o.cur.CURNET == 0 && OtherProcessCanLock(base + ".SQD")});
  };
  fidomsg msg;
  scan(o, msg, hooks);
  EXPECT_EQ(locked_while_handled, (std::vector<bool>{true, true}));
  EXPECT_TRUE(ran.empty());
  ASSERT_EQ(o.deferred.rescans.size(), 3u);
  // Not while a base is open, or set aside holding messages.
  o.cur.CURNET = 0;
  ASSERT_EQ(OpenSquish(o, base), 0);
  SquishSetAside(o);
  runrescans(o);
  EXPECT_TRUE(ran.empty());
  CloseSquishAll(o);
  runrescans(o);
  ASSERT_EQ(ran.size(), 3u);
  for (size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(ran[i].cmd, "rescan " + std::to_string(i + 1));
    EXPECT_EQ(ran[i].list, "AREA" + std::to_string(i + 1) + "\r\n");
  }
  EXPECT_TRUE(ran[0].lockable);
  EXPECT_TRUE(o.deferred.rescans.empty());
}

TEST_F(ScanTest, AStopSignalEndsTheScanBetweenMessages) {
  // The flag is looked at before each area and after each message: stop_after says how
  // many looks find nothing.
  const struct {
    int stop_after;
    size_t examined;
    bool second_area;
  } cases[] = {{-1, 5, true}, {0, 0, false}, {1, 1, false}, {3, 3, false},
               {4, 3, false}, {5, 3, true},  {6, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_after);
    TempDir d;
    std::string base = d / "sq";
    WriteBase(base, BuildBase({SqMsg{}, SqMsg{}, SqMsg{}}));
    std::string msgdir = d / "netmail";
    std::filesystem::create_directory(msgdir);
    for (int i = 1; i <= 2; ++i)
      WriteFileBytes(msgdir + "/" + std::to_string(i) + ".MSG",
                     MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+A\r"));
    FakeEnv e;
    e.stop_after = c.stop_after;
    Orvek oo(e);
    oo.cfg.mynode[0] = {2, 280, 1, 0};
    oo.cfg.areafix[0] = "AREAFIX";
    oo.rec.nets[0].netmail = base;
    oo.rec.nets[0].SQUISH = 1;
    oo.rec.nets[0].name = "Sq";
    oo.rec.nets[1].netmail = msgdir;
    oo.rec.nets[1].name = "Dir";
    oo.rec.maxnets = 2;
    size_t examined = 0;
    scanhooks h;
    h.request = [&](Orvek&, fidomsg&, std::string&, std::string) {
      ++examined;
      return 0;
    };
    fidomsg msg;
    scan(oo, msg, h);
    dispose(oo);  // as the run does once nothing is left to save
    EXPECT_EQ(examined, c.examined);
    EXPECT_EQ(oo.sq.SQMSG, -1);  // the base is closed
    EXPECT_EQ(e.out.find("Scanning Dir...") != std::string::npos, c.second_area);
    const std::string stopped =
        "? Stopped by SIGTERM: messages not examined yet are left for the next run\n";
    EXPECT_EQ(e.out.find(stopped) != std::string::npos, c.stop_after >= 0);
    EXPECT_EQ(oo.outcome.STOPPED != 0, c.stop_after >= 0);
    // What was examined is gone, the rest stays.
    int left = 0;
    for (int i = 1; i <= 2; ++i)
      left += FileExists(msgdir + "/" + std::to_string(i) + ".MSG") ? 1 : 0;
    EXPECT_EQ(G32(ReadFileBytes(base + ".SQD"), kNumMsg) + static_cast<size_t>(left) + examined,
              5u);
  }
}

TEST_F(ScanTest, OwnRecordVersionRestoresMsg) {
  WriteFileBytes(dir / "1.MSG", MsgFile("AreaFix", {2, 280, 1, 0}, 0, "x\r"));
  AddArea(dir.path(), false, "Dir");
  fidomsg runs;
  o.cur.MSG = &runs;
  scan(o);  // the real interpreter: whatever it does, MSG is not left dangling
  EXPECT_EQ(o.cur.MSG, &runs);
}

TEST_F(ScanTest, OpenCurnetForWritesOutsideTheScan) {
  std::string base = dir / "sq";
  WriteBase(base, BuildBase({}));
  AddArea(base, true, "Sq");
  o.cur.CURNET = 0;
  EXPECT_EQ(opencurnet(o), 0);
  EXPECT_GE(o.sq.SQMSG, 0);
  closecurnet(o);
  EXPECT_EQ(o.sq.SQMSG, -1);
  o.rec.nets[0].netmail = dir / "none";
  EXPECT_EQ(opencurnet(o), 1);
  EXPECT_EQ(o.rec.nets[0].SQUISH, 0);
  EXPECT_EQ(env.out,
            "? Could not open Squish netmail area!\n? Could not open Squish netmail area '" +
                (dir / "none") + "' (" + (dir / "none") +
                ".SQD: No such file or directory), its path is scanned as a *.MSG "
                "directory\n");
}

// *.MSG requests are handled in ascending number order, whatever order the directory
// lists them in; names that are not numbers come last.
TEST_F(ScanTest, MsgRequestsInAscendingNumberOrder) {
  for (const char* name : {"10.MSG", "9.MSG", "100.msg", "2.MSG", "x.MSG", "010.MSG", "1.MSG"})
    WriteFileBytes(dir / name, MsgFile("AreaFix", {2, 280, 1, 0}, 0, "x\r"));
  AddArea(dir.path(), false, "Dir");
  result = -1;
  fidomsg msg;
  scan(o, msg, hooks);
  std::vector<std::string> order;
  for (const Call& c : calls) order.push_back(c.onum);
  EXPECT_EQ(order, (std::vector<std::string>{"1.MSG", "2.MSG", "9.MSG", "010.MSG", "10.MSG",
                                             "100.msg", "x.MSG"}));
}

// A *.MSG that is not a regular file is never read nor written: a link to a file outside
// the area, a directory, a pipe. A file replaced by a link between the scan and the
// disposal is left alone, and NoKill does not write through the link.
TEST_F(ScanTest, MsgThatIsNotARegularFileIsLeftAlone) {
  std::string area = dir / "net";
  std::filesystem::create_directory(area);
  std::string outside = dir / "outside";
  std::string req = MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+FIDO\r");
  WriteFileBytes(outside, req);
  std::filesystem::create_symlink(outside, area + "/1.MSG");
  std::filesystem::create_directory(area + "/2.MSG");
  ASSERT_EQ(::mkfifo((area + "/3.MSG").c_str(), 0644), 0);
  WriteFileBytes(area + "/4.MSG", req);
  AddArea(area, false, "Dir");
  o.cfg.NOKILL = 1;
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].onum, "4.MSG");
  // Replaced by a link before the disposal.
  std::filesystem::remove(area + "/4.MSG");
  std::filesystem::create_symlink(outside, area + "/4.MSG");
  dispose(o);
  EXPECT_EQ(ReadFileBytes(outside), req);
  EXPECT_EQ(env.out,
            "Scanning Dir...\n"
            "? Message 1.MSG of netmail area Dir is not a regular file, left alone\n"
            "? Message 2.MSG of netmail area Dir is not a regular file, left alone\n"
            "? Message 3.MSG of netmail area Dir is not a regular file, left alone\n"
            "? Message 4.MSG of netmail area Dir was replaced since it was read, left alone\n");

  // kill() itself, given a link, does not write through it either.
  o.cur.CURNET = 0;
  env.out.clear();
  EXPECT_EQ(kill(o, area + "/1.MSG", 0), 0);
  EXPECT_EQ(ReadFileBytes(outside), req);
  EXPECT_EQ(env.out,
            "? Message 1.MSG of netmail area Dir is not a regular file, left alone\n"
            "? Could not mark message 1.MSG of netmail area Dir received\n");
}

// Messages the run wrote itself are never examined, in either kind of area, even when
// they are addressed to the robot at an own address: neither those written before the
// scan (batch operations) nor the replies written during it, also where a reply fills an
// empty slot of the Squish index.
TEST_F(ScanTest, MessagesTheRunWroteAreNeverExamined) {
  std::string area = dir / "net";
  std::filesystem::create_directory(area);
  WriteFileBytes(area + "/1.MSG", MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+A\r"));
  std::string base = dir / "sq";
  SqImage img = BuildBase({SqMsg{}});
  img.sqi += std::string(36, '\0');  // room for replies inside the index file
  WriteBase(base, img);
  AddArea(area, false, "Dir");
  AddArea(base, true, "Sq");
  auto robotmsg = [](Orvek& oo) {
    fidomsg r;
    r.destzone = 2, r.destnet = 280, r.destnode = 1;
    r.origzone = 2, r.orignet = 280, r.orignode = 1;
    msgfile f = initmsg(oo, r, "AreaFix", "Sysop", "pw", 0);
    writehdr(oo, f, r);
    fmsg(oo, f, 0, r, oo.cur.MSGID.str());
    msgput(oo, "+LOOP\r", f);
    ASSERT_TRUE(endmsg(oo, f, r));
  };
  for (int16_t n = 0; n < 2; ++n) {  // as a batch operation writes before the scan
    o.cur.CURNET = n;
    ASSERT_EQ(opencurnet(o), 0);
    robotmsg(o);
    closecurnet(o);
  }
  hooks.request = [&](Orvek& oo, fidomsg&, std::string& text, std::string onum) {
    calls.push_back({onum, "", text, "", {}, {}, oo.cur.CURNET});
    robotmsg(oo);
    return 1;
  };
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "+A\r");
  EXPECT_EQ(calls[1].text, "+FIDO.TEST\r");
}

// A message from the robot's own name at an own address is its own reply, never a
// request: left alone (one "?" line), so that a forged one starts no reply loop.
TEST_F(ScanTest, RobotsOwnMessagesAreLeftAlone) {
  std::string area = dir / "net";
  std::filesystem::create_directory(area);
  fidomsg m;
  m.from = "orvek ";
  m.to = "AreaFix";
  m.destnet = 280, m.destnode = 1;
  m.orignet = 280, m.orignode = 2;  // an AKA
  unsigned char b[kFidoMsgSize];
  EncodeFidoMsg(m, b);
  WriteFileBytes(area + "/1.MSG", std::string(reinterpret_cast<char*>(b), sizeof b) + "+X\r");
  SqMsg s;
  s.from = "AREAFIX";
  s.orig[2] = 1;
  SqMsg other;  // the robot's name at another system's address is a request
  other.from = "AreaFix";
  WriteBase(dir / "sq", BuildBase({s, other}));
  AddArea(area, false, "Dir");
  AddArea(dir / "sq", true, "Sq");
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].onum, "1");
  EXPECT_EQ(env.out,
            "Scanning Dir...\n"
            "? Message 1.MSG of netmail area Dir comes from the robot itself, left alone\n"
            "Scanning Sq...\n"
            "? Message 0 of netmail area Sq comes from the robot itself, left alone\n");
  EXPECT_EQ(o.deferred.disposals.size(), 1u);
}

// A request whose reply could not be written stays in its area for the next run; so does
// an uplink's reply whose handling wrote a message that failed.
TEST_F(ScanTest, RequestWhoseReplyCannotBeWrittenStays) {
  std::string area = dir / "net";
  std::filesystem::create_directory(area);
  std::string req = MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+FIDO\r");
  WriteFileBytes(area + "/1.MSG", req);
  WriteFileBytes(area + "/2.MSG", req);
  WriteFileBytes(area + "/3.MSG", MsgFile("Uplink", {2, 280, 1, 0}, 0, "x\r", "dispose"));
  SqImage img = BuildBase({SqMsg{}, SqMsg{}});
  WriteBase(dir / "sq", img);
  AddArea(area, false, "Dir");
  AddArea(dir / "sq", true, "Sq");
  newque(o, &o.rec.mque)->name = "FIDO.TEST";
  reply = true;
  env.FailNth(FakeEnv::Op::Open, 1, ENOSPC, ".TMP");  // 1.MSG's reply
  env.FillDisk(0, ".SQD");                            // every reply into the base
  hooks.uplink = [&](Orvek& oo, fidomsg& m, std::string&, const killmsg_t& dispose) {
    fidomsg r = m;
    msgfile f = initmsg(oo, r, "x", "y", "z", 0);  // refused below
    closemsg(oo, f);
    dispose();
  };
  env.FailNth(FakeEnv::Op::Open, 2, EACCES, ".TMP");  // the third message: the uplink's
  fidomsg msg;
  scan(o, msg, hooks);
  EXPECT_EQ(calls.size(), 4u);
  ASSERT_EQ(o.deferred.disposals.size(), 1u);  // 2.MSG, whose reply went out
  EXPECT_EQ(o.deferred.disposals[0].onum, "2.MSG");
  dispose(o);
  EXPECT_EQ(ReadFileBytes(area + "/1.MSG"), req);
  EXPECT_FALSE(FileExists(area + "/2.MSG"));
  EXPECT_TRUE(FileExists(area + "/3.MSG"));
  EXPECT_EQ(ReadFileBytes(dir / "sq.SQD"), img.sqd);
  EXPECT_EQ(ReadFileBytes(dir / "sq.SQI"), img.sqi);
  EXPECT_EQ(o.outcome.msgfailures, 4);
}

// A Squish request whose frame links do not check out would be answered in every run and
// never removed: it is left for the sysop with a "?" line. A message that cannot be read
// is named too.
TEST_F(ScanTest, SquishMessagesThatCannotBeHandledAreNamed) {
  SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}, SqMsg{}});
  P32(img.sqd, img.frames[1] + 8, img.frames[0] + 50);  // prev into another frame's middle
  P32(img.sqd, img.frames[2] + 16, 100);                // msg_length below its header
  WriteBase(dir / "sq", img);
  AddArea(dir / "sq", true, "Sq");
  fidomsg msg;
  scan(o, msg, hooks);
  dispose(o);
  // Removing message 0 would write through the same broken link.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].onum, "3");
  EXPECT_EQ(env.out,
            "Scanning Sq...\n"
            "? Message 0 of netmail area Sq has damaged frame links, left alone\n"
            "? Message 1 of netmail area Sq has damaged frame links, left alone\n"
            "? Could not read message 2 of netmail area Sq\n");
  std::string sqd = ReadFileBytes(dir / "sq.SQD"), sqi = ReadFileBytes(dir / "sq.SQI");
  EXPECT_EQ(G32(sqd, kNumMsg), 3u);
  EXPECT_EQ(sqi.substr(0, 36), img.sqi.substr(0, 36));
  EXPECT_EQ(G32(sqd, kLast), img.frames[2]);
}

// Between the scan and the disposal other programs may change the area: a message gone
// meanwhile is passed over, one put in the place of the one read is left alone, and a
// removal or mark that fails is logged with "?".
TEST_F(ScanTest, DisposalCopesWithChangesAndFailures) {
  std::string area = dir / "net";
  std::filesystem::create_directory(area);
  std::string req = MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+FIDO\r");
  for (int i = 1; i <= 4; ++i) WriteFileBytes(area + "/" + std::to_string(i) + ".MSG", req);
  SqImage img = BuildBase({SqMsg{}, SqMsg{}, SqMsg{}});
  WriteBase(dir / "sq", img);
  AddArea(area, false, "Dir");
  AddArea(dir / "sq", true, "Sq");
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(o.deferred.disposals.size(), 7u);
  std::filesystem::remove(area + "/1.MSG");  // sent on by the tosser
  // A new message under its number; made before the old one goes, so that the file
  // system cannot give it the old one's inode.
  WriteFileBytes(area + "/new.tmp", req);
  std::filesystem::rename(area + "/new.tmp", area + "/2.MSG");
  env.FailNth(FakeEnv::Op::Remove, 1, EACCES, "/3.MSG");  // cannot be deleted
  {  // another program removes the second Squish message meanwhile
    Orvek other{env};
    ASSERT_EQ(OpenSquish(other, dir / "sq"), 0);
    ASSERT_EQ(SquishKillMsg(other, 1), 0);
    CloseSquish(other);
  }
  env.out.clear();
  dispose(o);
  EXPECT_EQ(env.out,
            "? Message 2.MSG of netmail area Dir was replaced since it was read, left alone\n"
            "? Could not delete message 3.MSG of netmail area Dir\n");
  EXPECT_TRUE(FileExists(area + "/2.MSG"));
  EXPECT_TRUE(FileExists(area + "/3.MSG"));
  EXPECT_FALSE(FileExists(area + "/4.MSG"));
  std::string sqd = ReadFileBytes(dir / "sq.SQD"), sqi = ReadFileBytes(dir / "sq.SQI");
  EXPECT_EQ(G32(sqd, kNumMsg), 0u);
  EXPECT_EQ(BaseProblems(sqd, sqi, true), "");

  // With NoKill, a mark that cannot be written is logged.
  WriteFileBytes(area + "/5.MSG", req);
  o.cfg.NOKILL = 1;
  o.rec.maxnets = 1;
  scan(o, msg, hooks);
  env.FailNth(FakeEnv::Op::Write, 1, EIO, "/5.MSG");
  env.out.clear();
  dispose(o);
  EXPECT_EQ(env.out, "? Could not mark message 5.MSG of netmail area Dir received\n");
  EXPECT_EQ(ReadFileBytes(area + "/5.MSG"), req);
}

// A file written anew in the place of the one read, even where the file system gives it
// the same inode (as it may once the old one is gone), is not the request that was
// answered: its later modification time tells it apart, and it is left for the next run.
TEST_F(ScanTest, AMessageWrittenAnewInPlaceIsNotDisposedOf) {
  std::string area = dir / "net";
  std::filesystem::create_directory(area);
  std::string req = MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+FIDO\r");
  WriteFileBytes(area + "/1.MSG", req);
  struct timespec then[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (area + "/1.MSG").c_str(), then, 0), 0);
  AddArea(area, false, "Dir");
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(o.deferred.disposals.size(), 1u);
  const std::string other = MsgFile("AreaFix", {2, 280, 1, 0}, 0, "+OTHER\r");
  WriteFileBytes(area + "/1.MSG", other);  // same inode, new content and time
  env.out.clear();
  dispose(o);
  EXPECT_EQ(env.out,
            "? Message 1.MSG of netmail area Dir was replaced since it was read, left alone\n");
  EXPECT_EQ(ReadFileBytes(area + "/1.MSG"), other);
}

// A base as a MSGAPI-based tosser leaves it: its requests are read whole (control
// information without NUL, so the MSGID keeps its last character and the reply names it
// right), answered, removed, and the base checks out afterwards, chains included.
TEST_F(ScanTest, TosserWrittenBaseIsAnsweredAndLeftConsistent) {
  std::vector<SqMsg> msgs(5);
  for (size_t i = 0; i < msgs.size(); ++i) {
    msgs[i].ctrl = "\x01MSGID: 2:280/5 abcd000" + std::to_string(i);
    msgs[i].body = "+AREA" + std::to_string(i) + "\r";
  }
  msgs[2].to = "Sysop";
  SqImage img = BuildTosserBase(msgs);
  WriteBase(dir / "sq", img);
  AddArea(dir / "sq", true, "Sq");
  reply = true;
  fidomsg msg;
  scan(o, msg, hooks);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].msgid, "2:280/5 abcd0000");
  EXPECT_EQ(calls[3].msgid, "2:280/5 abcd0004");
  EXPECT_EQ(calls[3].text, "\x01MSGID: 2:280/5 abcd0004\r+AREA4\r");
  dispose(o);
  std::string sqd = ReadFileBytes(dir / "sq.SQD"), sqi = ReadFileBytes(dir / "sq.SQI");
  EXPECT_EQ(BaseProblems(sqd, sqi, true), "");
  EXPECT_EQ(G32(sqd, kNumMsg), 5u);  // the Sysop message and four replies
  EXPECT_EQ(G32(sqi, 0), img.frames[2]);
  EXPECT_NE(sqd.find("\x01REPLY: 2:280/5 abcd0004\x01"), std::string::npos);
  // Nothing to answer in a second run.
  calls.clear();
  scan(o, msg, hooks);
  EXPECT_TRUE(calls.empty());
}

// Another program reserves a message in the base between the scan and the removal of the
// requests the scan answered: a request before that message stays, with a line saying
// why (its removal would move the record the other program writes its message into), and
// goes in the run after the other program is done.
TEST_F(ScanTest, ARequestBeforeAMessageAnotherProgramIsAddingWaitsForIt) {
  SqMsg request, hello;
  request.body = "+A\r";
  hello.to = "Sysop";
  WriteBase(dir / "sq", BuildBase({request}));
  AddArea(dir / "sq", true, "Sq");
  reply = true;
  fidomsg msg;
  scan(o, msg, hooks);
  StagedWriter other(dir / "sq", hello);
  other.Stages(1);
  env.out.clear();
  dispose(o);
  EXPECT_EQ(env.out,
            "? Message 0 of netmail area Sq left for the next run: another program is still "
            "adding a message behind it\n");
  other.Stages(3);
  calls.clear();
  scan(o, msg, hooks);
  dispose(o);
  EXPECT_EQ(calls.size(), 1u);
  const std::string sqd = ReadFileBytes(dir / "sq.SQD"), sqi = ReadFileBytes(dir / "sq.SQI");
  EXPECT_EQ(MsgApiProblems(sqd, sqi), "");
  ASSERT_EQ(G32(sqd, kNumMsg), 3u);  // a reply, the other program's message, a reply
  EXPECT_EQ(G32(sqi, 12), other.frame());
}

// A run stopped after any write (as if killed there: every later change fails) leaves the
// base's index and counts agreeing, at most with a message being added half in it or the
// records of a removal still counted at the end of the index, which the next open
// repairs; no message but the answered requests is lost; and a complete run afterwards
// answers and removes every request that is left, leaving chains that readers walk right.
TEST_F(ScanTest, StoppedAfterAnyWriteTheBaseIsConsistent) {
  std::vector<SqMsg> msgs(7);
  for (size_t i = 0; i < msgs.size(); ++i) {
    msgs[i].ctrl = "\x01MSGID: 2:280/5 " + std::to_string(i);
    msgs[i].body = "+A" + std::to_string(i) + "\r";
    if (i % 3 == 1) msgs[i].to = "Sysop";
  }
  const SqImage img = BuildTosserBase(msgs);
  reply = true;
  // One run of the scan and the disposal; `stop` >= 0 stops it after that many writes.
  // True when it ran to its end.
  auto run = [&](int stop) {
    FakeEnv fenv;
    Orvek x{fenv};
    x.cfg.mynode[0] = {2, 280, 1, 0};
    x.cfg.areafix[0] = "AREAFIX";
    x.rec.maxnets = 1;
    x.rec.nets[0].netmail = dir / "sq";
    x.rec.nets[0].SQUISH = 1;
    x.rec.nets[0].name = "Sq";
    fenv.DieAfterWrites(stop);
    fidomsg msg;
    scan(x, msg, hooks);
    dispose(x);
    return !fenv.dead();
  };
  int n = 0;
  for (bool complete = false; !complete; ++n) {
    WriteBase(dir / "sq", img);
    complete = run(n);
    std::string sqd = ReadFileBytes(dir / "sq.SQD"), sqi = ReadFileBytes(dir / "sq.SQI");
    ASSERT_EQ(BaseProblems(sqd, sqi, false, true), "") << "stopped after " << n;
    size_t sysop = 0;
    for (size_t i = 0; i < G32(sqd, kNumMsg) && i * 12 + 12 <= sqi.size(); ++i) {
      uint32_t at = G32(sqi, i * 12);
      sysop += at && sqd.compare(at + 28 + 40, 6, std::string("Sysop\0", 6)) == 0;
    }
    EXPECT_EQ(sysop, 2u) << "stopped after " << n;
    // The next run puts it right: the chains as readers walk them, too.
    ASSERT_TRUE(run(-1));
    sqd = ReadFileBytes(dir / "sq.SQD"), sqi = ReadFileBytes(dir / "sq.SQI");
    ASSERT_EQ(BaseProblems(sqd, sqi, false), "") << "stopped after " << n;
    ASSERT_EQ(MsgApiProblems(sqd, sqi), "") << "stopped after " << n;
    for (size_t i = 0; i < G32(sqd, kNumMsg); ++i)
      EXPECT_NE(sqd.compare(G32(sqi, i * 12) + 28 + 40, 8, std::string("AreaFix\0", 8)), 0)
          << "stopped after " << n << ": a request left at " << i;
  }
  EXPECT_GT(n, 30);  // every write of the replies and the removal was a stopping point
}

}  // namespace
}  // namespace orvek
