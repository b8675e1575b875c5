// The operator's batch operations, end to end: the built orvek run on a small hub with a
// fixed clock, every file it writes compared whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orvek/core/queuefile.h"
#include "orvek/driver/run.h"
#include "tests/support/fake_env.h"
#include "orvek/squish/squish.h"
#include "tests/support/request_fixture.h"
#include "tests/support/squish_builder.h"

namespace orvek::testing {
namespace {

// Exit code 2 and the rewritten configuration come with the configuration rewrite. Until
// it is merged, a run that changed links says on standard error that nothing was saved and
// ends with the code it had built; set this to true once the rewrite is in.
constexpr bool kRewrites = true;
const std::string kNotSaved = "Configuration not rewritten: changes of this run are not saved\n";

const std::string kBanner =
    "Orvek - Echomail Area Manager for Squish-compatible hubs                 \n"
    "ORVEK v" +
    kVersionText +
    "  (C) The Orvek developers                                    \n"
    "-------------------------------------------------------------------------\n";

const fidonode kHub{2, 280, 1, 0};
const fidonode kFive{2, 280, 5, 0};
const fidonode kSix{2, 280, 6, 0};

const std::string kCfg =
    "Address 2:280/1 3:633/10\r\n"
    "NetArea NETMAIL net%s\r\n"
    "LogFile orvek.log\r\n"
    ";FwrdQue fwd.que\r\n"
    "EchoArea FOO foo 2:280/5 6\r\n"
    ";EchoSDesc Foo talk\r\n"
    "EchoArea BAR bar 2:280/5 3:633/1\r\n"
    ";EchoSDesc Bar talk\r\n"
    ";EchoGrp B\r\n"
    "EchoArea BAZ baz 2:280/6\r\n"
    "EchoArea QUX qux\r\n"
    ";EchoGrp C\r\n"
    ";Node 2:280/5\r\n"
    ";Node 2:280/6\r\n"
    ";NodeGrps #\r\n"
    ";Node 3:633/1\r\n"
    ";Node 2:280/100\r\n"
    ";NodeFwrd up.lst UPPASS\r\n";

std::string Stamp(char prefix, const std::string& text) {
  return std::string(1, prefix) + " 05 Mar 09:07:03 ORVK " + text + "\r\n";
}
std::string Logged(const std::string& lines) {
  return "\r\n" + Stamp('+', "Begin, Orvek v" + kVersionText) + lines +
         Stamp('+', "End, Orvek v" + kVersionText);
}
std::string Col(const std::string& tag) {
  return tag + std::string(tag.size() < 20 ? 20 - tag.size() : 0, ' ');
}

class BatchE2E : public ::testing::Test {
 protected:
  // The hub with a *.MSG netmail directory, or with a Squish base as its netmail area.
  // `sub` names a directory of its own for runs that each need a fresh hub.
  void Make(bool squish = false, const std::string& sub = "") {
    root = sub.empty() ? tmp.path() : tmp / sub;
    ::mkdir(root.c_str(), 0755);
    cfg = strf(kCfg.c_str(), squish ? " -$" : "");
    WriteFile(At("squish.cfg"), cfg);
    WriteFile(At("up.lst"), "NEW.AREA  A new area\r\n");
    if (squish)
      WriteBase(At("net"), BuildBase({}));
    else
      ::mkdir(At("net").c_str(), 0755);
  }
  std::string At(const std::string& name) const { return root + "/" + name; }
  RunResult Orvek(std::vector<std::string> args) {
    args.push_back("squish.cfg");
    return orvek::testing::Run(BinPath("orvek"), args, root);
  }
  std::string Msg(int num) { return ReadFile(At("net/" + std::to_string(num) + ".MSG")); }
  static std::string Notice(int num, const char* subject, fidonode orig, fidonode dest,
                            const std::string& pre, const std::string& body) {
    std::string from = "Sysop of " + pnode(orig) + ".0";
    return Header(from.c_str(), "Sysop", subject, orig, dest, 0x0001) + pre +
           Kludges(pnode(orig), static_cast<uint32_t>(num)) + body + kTear;
  }

  TempDir tmp;
  std::string root;
  std::string cfg;
};

constexpr const char* kOpening =
    "Please check the following list against your EchoMail control file.\r\r";
constexpr const char* kDropped = "Unfortunately the following area(s) have been dropped:\r\r";

// @NOTIFY with two addresses (the second relative to the first) and @LIST run before the
// scan, which then answers the request waiting in the netmail area.
TEST_F(BatchE2E, NotifyAndListBeforeTheScanAnswersItsRequest) {
  Make();
  fidomsg req;
  req.from = "Joe";
  req.to = "AreaFix";
  req.date = "01 Mar 93  10:00:00";
  req.orignet = 280, req.orignode = 5, req.destnet = 280, req.destnode = 1;
  WriteFile(At("net/1.MSG"), StoredMsg(req, "FOO\r"));

  RunResult r = Orvek({"@LIST", "AREAS.TXT", "ab", "@NOTIFY", "2:280/5", "6"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kBanner);
  EXPECT_EQ(r.out,
            "Notifying 2:280/5\nNotifying 2:280/6\nScanning NETMAIL...\n"
            "Msg: 1  Node: 2:280/5\n\nOrvek: Done!\n");
  EXPECT_EQ(ReadFile(At("AREAS.TXT")),
            Col("FOO") + " Foo talk\r" + Col("BAR") + " Bar talk\r" + Col("BAZ") + " \r");
  EXPECT_EQ(Msg(3), Notice(3, "Your linked areas", kHub, kFive, "",
                           std::string(kOpening) + " " + Col("FOO") + " Foo talk\r " + Col("BAR") +
                               " Bar talk\r"));
  EXPECT_EQ(Msg(4),
            Notice(4, "Your linked areas", kHub, kSix, "",
                   std::string(kOpening) + " " + Col("FOO") + " Foo talk\r " + Col("BAZ") + " \r"));
  EXPECT_EQ(Msg(5), Header("AreaFix", "Joe", "Your Orvek Request", kHub, kFive, 0x0001) +
                        Kludges("2:280/1", 5) + "Area" + std::string(16, ' ') + "  Status\r" +
                        std::string(20, '-') + "  " + std::string(28, '-') + "\r" + Col("FOO") +
                        "  Already linked\r" + kTear);
  EXPECT_FALSE(FileExists(At("net/1.MSG")));
  EXPECT_EQ(ReadFile(At("orvek.log")), Logged(Stamp(':', "Sent message to 2:280/5 (Notify)") +
                                              Stamp(':', "Sent message to 2:280/6 (Notify)") +
                                              Stamp(':', "Message sent to 2:280/5 (Del/Add)")));
  EXPECT_EQ(ReadFile(At("squish.cfg")), cfg);
}

// @KILL and @NOTIFY to all nodes, written into a Squish base. The kill notices go at the
// end, once the configuration without the area is saved.
TEST_F(BatchE2E, KillAndNotifyAllIntoASquishBase) {
  Make(true);
  RunResult r = Orvek({"@NOTIFY", "@KILL", "foo nix"});
  EXPECT_EQ(r.code, kRewrites ? 2 : 0);  // 2 once the rewrite is in
  EXPECT_EQ(r.err, std::string(kBanner) + "'nix' not found!\n" + (kRewrites ? "" : kNotSaved));
  EXPECT_EQ(r.out,
            "Notifying 2:280/5\nNotifying 3:633/1\nNotifying 2:280/100\n"
            "Scanning NETMAIL...\n"
            "Notifying 2:280/5 of killed areas.\nNotifying 2:280/6 of killed areas.\n"
            "\nOrvek: Done!\n");
  EXPECT_EQ(ReadFile(At("orvek.log")),
            Logged(Stamp('?', "nix not found!") + Stamp(':', "Sent message to 2:280/5 (Notify)") +
                   Stamp(':', "Sent message to 3:633/1 (Notify)") +
                   Stamp(':', "Sent message to 2:280/100 (Notify)") +
                   Stamp(':', "Sent message to 2:280/5 (Killed Area)") +
                   Stamp(':', "Sent message to 2:280/6 (Killed Area)")));

  // The messages in the base, in the order written.
  FakeEnv env;
  orvek::Orvek o(env);
  ASSERT_EQ(OpenSquish(o, At("net")), 0);
  const struct Want {
    const char* subject;
    fidonode orig, dest;
    std::string body;
  } want[] = {
      {"Your linked areas", kHub, kFive, kOpening + (" " + Col("BAR") + " Bar talk\r")},
      {"Your linked areas",
       {3, 633, 10, 0},
       {3, 633, 1, 0},
       kOpening + (" " + Col("BAR") + " Bar talk\r")},
      {"Your linked areas", kHub, {2, 280, 100, 0}, kOpening},
      {"Killed areas", kHub, kFive, kDropped + (" " + Col("FOO") + "\r")},
      {"Killed areas", kHub, kSix, kDropped + (" " + Col("FOO") + "\r")},
  };
  ASSERT_EQ(SquishMaxMsg(o), 5);
  for (int i = 0; i < 5; ++i) {
    fidomsg m;
    int32_t len = 0;
    auto t = SquishReadMsg(o, &len, m, i);
    ASSERT_TRUE(t) << i;
    const Want& w = want[i];
    EXPECT_EQ(m.from, "Sysop of " + pnode(w.orig) + ".0") << i;
    EXPECT_EQ(m.to, "Sysop") << i;
    EXPECT_EQ(m.subject, w.subject) << i;
    EXPECT_EQ((fidonode{m.origzone, m.orignet, m.orignode, m.origpoint}), w.orig) << i;
    EXPECT_EQ((fidonode{m.destzone, m.destnet, m.destnode, m.destpoint}), w.dest) << i;
    EXPECT_EQ(*t, "\x01MSGID: " + pnode(w.orig) + " " +
                      // the time plus each message's unique id, from the empty base's 100 on
                      strf("%08x", 731322423u + 100u + static_cast<unsigned>(i)) +
                      "\x01PID: ORVEK " + kVersionText + "\r" + w.body + kTear)
        << i;
  }
  CloseSquish(o);

  if (kRewrites) {
    std::string after = cfg;
    after.erase(after.find("EchoArea FOO"), std::string("EchoArea FOO foo 2:280/5 6\r\n"
                                                        ";EchoSDesc Foo talk\r\n")
                                                .size());
    EXPECT_EQ(ReadFile(At("squish.cfg")), after);
    EXPECT_EQ(ReadFile(At("squish.OLD")), cfg);
  }
}

// @DROP and @ADD change links; the configuration is rewritten at the end of the run.
TEST_F(BatchE2E, DropAndAddChangeLinks) {
  Make();
  RunResult r = Orvek({"@ADD", "baz", "280/5", "@DROP", "foo", "5"});
  EXPECT_EQ(r.code, kRewrites ? 2 : 0);  // 2 once the rewrite is in
  EXPECT_EQ(r.err, std::string(kBanner) + (kRewrites ? "" : kNotSaved));
  EXPECT_EQ(r.out, "Scanning NETMAIL...\n\nOrvek: Done!\n");
  EXPECT_EQ(ReadFile(At("orvek.log")),
            Logged(Stamp(':', " foo Unlinked (2:280/5)") + Stamp(':', " baz Linked (2:280/5)")));
  EXPECT_FALSE(FileExists(At("net/3.MSG")));  // nodes are not told
  if (kRewrites) {
    std::string after = cfg;
    auto swap = [&](const std::string& from, const std::string& to) {
      after.replace(after.find(from), from.size(), to);
    };
    swap("EchoArea FOO foo 2:280/5 6\r\n", "EchoArea FOO\tfoo\t2:280/6 \r\n");
    swap("EchoArea BAZ baz 2:280/6\r\n", "EchoArea BAZ\tbaz\t2:280/6 5 \r\n");
    EXPECT_EQ(ReadFile(At("squish.cfg")), after);
  }
}

// A failed @DROP ends with code 3 only when nothing was rewritten.
TEST_F(BatchE2E, FailedDropInARunThatChangedLinks) {
  Make();
  RunResult r = Orvek({"@DROP", "nix", "5", "@ADD", "baz", "5"});
  EXPECT_EQ(r.code, kRewrites ? 2 : 3);  // 2 once the rewrite is in
  EXPECT_EQ(r.err, std::string(kBanner) + "Area not found!" + (kRewrites ? "" : kNotSaved));
  EXPECT_EQ(ReadFile(At("orvek.log")), Logged(Stamp(':', " baz Linked (2:280/5)")));
}

// @ADD of an area only an uplink carries: the request goes to the uplink and is queued;
// nothing in the configuration changes until the uplink confirms.
TEST_F(BatchE2E, AddOfAnAreaFromAnUplinkRequestsIt) {
  Make();
  RunResult r = Orvek({"@ADD", "new.area", "5"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kBanner);
  EXPECT_EQ(r.out, "Scanning NETMAIL...\n\nOrvek: Done!\n");
  EXPECT_EQ(ReadFile(At("orvek.log")),
            Logged(Stamp(':', "Sent message to 2:280/100 (Area Forward 'NEW.AREA')") +
                   Stamp(':', " new.area Linked (2:280/5)")));
  EXPECT_EQ(Msg(3),
            Header("Sysop of 2:280/1.0", "AreaFix", "UPPASS", kHub, {2, 280, 100, 0}, 0x0001) +
                Kludges("2:280/1", 3) + "NEW.AREA\r---\r");
  std::string q = ReadFile(At("fwd.que"));
  ASSERT_EQ(q.size(), kQueRecLen);
  areafwrd_t rec;
  rec.Decode(reinterpret_cast<const unsigned char*>(q.data()));
  EXPECT_EQ(rec.name, "NEW.AREA");
  EXPECT_EQ(rec.desc, "A new area");
  EXPECT_EQ(rec.user, "Sysop");
  EXPECT_EQ(rec.areafix, "Orvek");
  EXPECT_EQ(rec.downlink, kFive);
  EXPECT_EQ(rec.callednode, kHub);
  EXPECT_EQ(rec.uplink, (fidonode{2, 280, 100, 0}));
  EXPECT_EQ(ReadFile(At("squish.cfg")), cfg);
}

// Refusals go to standard error; a failed @DROP or @ADD for a full area ends with code 3
// when nothing else changed.
TEST_F(BatchE2E, RefusalsOnStandardErrorAndTheirExitCodes) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;
    int code;
    std::string log;
  } cases[] = {
      {{"@DROP", "nix", "5"}, "Area not found!", 3, ""},
      {{"@DROP", "baz", "5"}, "2:280/5 not linked to baz", 3, ""},
      {{"@ADD", "foo", "2:280/99"}, "Can't add 2:280/99 to 'foo'!\n", 0, ""},
      {{"@ADD", "bar", "6"}, "Can't add 6 to 'bar'!\n", 0, ""},  // not in group B
      {{"@LIST", "nodir/AREAS.TXT", "A"}, "Could not create nodir/AREAS.TXT!\n", 0, ""},
      {{"@KILL", "nix"}, "'nix' not found!\n", 0, Logged(Stamp('?', "nix not found!"))},
  };
  int run = 0;
  for (const Case& c : cases) {
    Make(false, "run" + std::to_string(++run));
    RunResult r = Orvek(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, kBanner + c.err) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "Scanning NETMAIL...\n\nOrvek: Done!\n") << c.args[0];
    EXPECT_EQ(ReadFile(At("orvek.log")), c.log) << c.args[0];
    EXPECT_EQ(ReadFile(At("squish.cfg")), cfg);
  }
}

// @KILL of an area whose line in the AREAS.BBS-format file cannot be removed (that file's
// directory takes no new file): neither file changes and no node is told; the log and
// standard error name the kill that did not hold, and the run ends with code 1. The next run
// that saves both files removes the area and tells its nodes.
TEST(BatchKill, NoticesFollowWhatWasSaved) {
  TempDir d;
  ::mkdir((d / "net").c_str(), 0755);
  ::mkdir((d / "bbs").c_str(), 0755);
  const std::string cfgfile = d / "squish.cfg", bbsfile = d / "bbs/areas.bbs";
  const std::string head = "Address 2:280/1\r\nNetArea NETMAIL " + (d / "net") + "\r\nLogFile " +
                           (d / "orvek.log") + "\r\nAreasBBS " + bbsfile + "\r\n";
  const std::string tail = "EchoArea KEEP keep 2:280/5\r\n;Node 2:280/5\r\n;Node 2:280/6\r\n";
  const std::string cfg = head + "EchoArea FOO foo -x2:280/6\r\n;EchoSDesc Foo\r\n" + tail;
  const std::string bbs = "Hub ! Sysop\r\nfoo FOO 2:280/5\r\n";
  WriteFile(cfgfile, cfg);
  WriteFile(bbsfile, bbs);
  auto run = [&](FakeEnv& env) {
    std::string prog = "orvek", kill = "@KILL", area = "foo", file = cfgfile;
    char* argv[] = {prog.data(), kill.data(), area.data(), file.data(), nullptr};
    return RunOrvek(env, 4, argv);
  };

  FakeEnv env;
  env.FailNth(FakeEnv::Op::Open, 2, EACCES, "ORVK");  // the first is squish.cfg's
  EXPECT_EQ(run(env), 1);
  EXPECT_EQ(env.err, std::string(kBanner) +
                         "'FOO' not killed, the configuration could not be saved!\n"
                         "Configuration not rewritten: changes of this run are not saved\n");
  EXPECT_EQ(ReadFile(cfgfile), cfg);
  EXPECT_EQ(ReadFile(bbsfile), bbs);
  EXPECT_FALSE(FileExists(d / "squish.OLD"));
  EXPECT_FALSE(FileExists(d / "bbs/areas.OLD"));
  EXPECT_EQ(Snapshot(d / "net"), (std::map<std::string, std::string>{}));
  const std::string first =
      Logged(Stamp('?', "Could not create a temporary file for " + bbsfile +
                            " (Permission denied), not rewritten") +
             Stamp('?', cfgfile + " not rewritten, to stay in step with " + bbsfile) +
             Stamp('?', "FOO not killed, the configuration could not be saved"));
  EXPECT_EQ(ReadFile(d / "orvek.log"), first);

  FakeEnv again;
  EXPECT_EQ(run(again), 2);
  EXPECT_EQ(again.err, kBanner);
  EXPECT_EQ(ReadFile(cfgfile), head + tail);
  EXPECT_EQ(ReadFile(bbsfile), "Hub ! Sysop\r\n");
  EXPECT_EQ(ReadFile(d / "squish.OLD"), cfg);
  EXPECT_EQ(ReadFile(d / "bbs/areas.OLD"), bbs);
  EXPECT_TRUE(FileExists(d / "net/3.MSG"));
  EXPECT_TRUE(FileExists(d / "net/4.MSG"));
  EXPECT_EQ(ReadFile(d / "orvek.log"),
            first + Logged(Stamp(':', "Sent message to 2:280/5 (Killed Area)") +
                           Stamp(':', "Sent message to 2:280/6 (Killed Area)")));
}

}  // namespace
}  // namespace orvek::testing
