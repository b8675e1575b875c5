// Runs that meet: a second orvek while one runs, orvekpend adding records while orvek
// forwards, and a run asked to stop by a signal. The built programs, end to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "orvek/core/queuefile.h"
#include "orvek/core/records.h"
#include "orvek/platform/text.h"
#include "tests/support/squish_builder.h"
#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

const std::string kBanner =
    "Orvek - Echomail Area Manager for Squish-compatible hubs                 \n"
    "ORVEK v" +
    kVersionText +
    "  (C) The Orvek developers                                    \n"
    "-------------------------------------------------------------------------\n";

const char kTagBanner[] =
    "Orvek Get Description                   Part of the Orvek area manager\n"
    "ORVEKTAG v1.0  Copyright (c) The Orvek Developers. All rights reserved.\n"
    "-------------------------------------------------------------------------\n";

class Sharing : public ::testing::Test {
 protected:
  void Hub(const std::string& extra = "") {
    ::mkdir((dir / "net").c_str(), 0755);
    WriteFile(dir / "Squish.cfg",
              "Address 2:280/1\r\nNetArea NETMAIL net\r\nLogFile orvek.log\r\n"
              "EchoArea FOO foo\r\n;Node 2:280/5\r\n" +
                  extra);
  }
  // Request `num` from 2:280/5 with its own MSGID, so that its reply can be told apart.
  void Put(int num, const std::string& body) {
    Request(dir / ("net/" + std::to_string(num) + ".MSG"), "",
            strf("\x01MSGID: 2:280/5 %08x\r", num) + body);
  }
  // A request from 2:280/`node` to AreaFix at 2:280/1, stored as the *.MSG file `path`.
  static void Request(const std::string& path, const char* subject, const std::string& text,
                      uint16_t node = 5) {
    fidomsg m;
    m.from = "Joe";
    m.to = "AreaFix";
    m.subject = subject;
    m.orignet = 280, m.orignode = node;
    m.destnet = 280, m.destnode = 1;
    unsigned char b[kFidoMsgSize];
    EncodeFidoMsg(m, b);
    WriteFile(path,
              std::string(reinterpret_cast<char*>(b), sizeof b) + text + std::string(1, '\0'));
  }
  struct Netmail {
    int requests = 0;
    std::vector<std::string> answered;  // the MSGIDs the replies answer
  };
  Netmail Look() {
    Netmail n;
    for (const auto& e : std::filesystem::directory_iterator(dir / "net")) {
      std::string m = ReadFile(e.path().string());
      if (m.compare(0, 3, "Joe") == 0) {
        ++n.requests;
        continue;
      }
      size_t r = m.find("\x01REPLY: ");
      if (r != std::string::npos) n.answered.push_back(m.substr(r + 8, m.find('\r', r) - r - 8));
    }
    return n;
  }
  Process Start(const std::vector<std::string>& env = {}) {
    return Process(BinPath("orvek"), {"Squish.cfg"}, dir.path(), env);
  }

  TempDir dir;
};

TEST_F(Sharing, ASecondRunWaitsForTheLockOrEndsTouchingNothing) {
  Hub();
  Put(1, "+FOO\r");
  const std::string before = ReadFile(dir / "net/1.MSG");
  {
    LockHolder other(dir / "orvek.lck");
    ASSERT_TRUE(other.holding());
    RunResult r =
        orvek::testing::Run(BinPath("orvek"), {"Squish.cfg"}, dir.path(), {"ORVEK_LOCK_WAIT=0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              std::string(kBanner) +
                  "Orvek is already running (lock file 'orvek.lck' is held): nothing done\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(dir / "orvek.log"));
    EXPECT_EQ(ReadFile(dir / "net/1.MSG"), before);
    EXPECT_EQ(Look().answered.size(), 0u);
  }
  // The lock file lies beside the configuration file, wherever that is; without a place
  // for it the run goes on and says it is unprotected.
  ::mkdir((dir / "etc").c_str(), 0755);
  std::filesystem::rename(dir / "Squish.cfg", dir / "etc/Squish.cfg");
  {
    LockHolder other(dir / "etc/orvek.lck");
    RunResult r = orvek::testing::Run(BinPath("orvek"), {"etc/Squish.cfg"}, dir.path(),
                                      {"ORVEK_LOCK_WAIT=0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("'etc/orvek.lck'"), std::string::npos);
  }
  RunResult r = orvek::testing::Run(BinPath("orvek"), {"none/Squish.cfg"}, dir.path());
  const std::string unprotected =
      "Could not lock 'none/orvek.lck' (No such file or directory): run not protected against "
      "a second run\n";
  EXPECT_EQ(r.out, "? " + unprotected + "\nOrvek: Done!\n");
  // On standard error too, where cron looks.
  EXPECT_NE(r.err.find(unprotected), std::string::npos) << r.err;
}

// orvektag rewrites the configuration too: it takes orvek's run lock, beside the file
// itself whether a program is given the file or a symbolic link to it. Started while orvek
// runs (here by orvek itself, as its rescan program), it ends touching nothing; started
// while the lock is held, it waits for it, and orvek waits for orvektag alike.
TEST_F(Sharing, OrvektagAndOrvekTakeOneLockThroughALinkOrTheFile) {
  const std::string kCfg =
      "Address 2:280/1\r\nNetArea NETMAIL net\r\nEchoArea FOO foo 2:280/5\r\n;Node 2:280/5\r\n"
      ";Rescan ./tag.sh -x rescan.lst\r\n";
  const std::string kTagged =
      "Address 2:280/1\r\nNetArea NETMAIL net\r\nEchoArea FOO foo 2:280/5\r\n"
      ";EchoSDesc Foo talk\r\n;Node 2:280/5\r\n"
      ";Rescan ./tag.sh -x rescan.lst\r\n";
  struct Case {
    std::string orvek_cfg, tag_cfg;
  } cases[] = {
      {"Squish.cfg", "etc/Squish.cfg"},
      {"etc/Squish.cfg", "Squish.cfg"},
      {"Squish.cfg", "Squish.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orvek_cfg + " and " + c.tag_cfg);
    TempDir d;
    ::mkdir((d / "net").c_str(), 0755);
    ::mkdir((d / "etc").c_str(), 0755);
    WriteFile(d / "etc/Squish.cfg", kCfg);
    ASSERT_EQ(::symlink("etc/Squish.cfg", (d / "Squish.cfg").c_str()), 0);
    WriteFile(d / "fidonet.na", "FOO Foo talk\r\n");
    const std::string lock = c.tag_cfg == "Squish.cfg"
                                 ? std::filesystem::canonical(d / "etc").string() + "/orvek.lck"
                                 : "etc/orvek.lck";
    WriteFile(d / "tag.sh", "ORVEK_LOCK_WAIT=0 " + BinPath("orvektag") + " fidonet.na " +
                                c.tag_cfg + " >tag.out 2>tag.err; echo $? >tag.rc\n");
    ASSERT_EQ(::chmod((d / "tag.sh").c_str(), 0755), 0);
    Request(d / "net/1.MSG", "-R", "+FOO\r");

    RunResult r = orvek::testing::Run(BinPath("orvek"), {c.orvek_cfg}, d.path());
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(ReadFile(d / "tag.rc"), "1\n");  // orvektag ran, and ended
    EXPECT_EQ(ReadFile(d / "tag.err"), std::string(kTagBanner) +
                                           "Orvek is already running (lock file '" + lock +
                                           "' is held): nothing done\n");
    EXPECT_EQ(ReadFile(d / "etc/Squish.cfg"), kCfg);
    EXPECT_FALSE(FileExists(d / "etc/Squish.OLD"));

    // The lock held by another program: orvek ends at once, orvektag waits and goes on.
    {
      auto holder = std::make_unique<LockHolder>(d / "etc/orvek.lck");
      ASSERT_TRUE(holder->holding());
      r = orvek::testing::Run(BinPath("orvek"), {c.orvek_cfg}, d.path(), {"ORVEK_LOCK_WAIT=0"});
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("Orvek is already running"), std::string::npos);
      Process tag(BinPath("orvektag"), {"fidonet.na", c.tag_cfg}, d.path(), {"ORVEK_LOCK_WAIT=60"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(ReadFile(d / "etc/Squish.cfg"), kCfg);  // still waiting
      holder.reset();
      r = tag.Wait();
      EXPECT_EQ(r.code, 0) << r.err;
    }
    EXPECT_EQ(ReadFile(d / "etc/Squish.cfg"), kTagged);
    EXPECT_EQ(ReadFile(d / "etc/Squish.OLD"), kCfg);
    struct stat st;
    ASSERT_EQ(::lstat((d / "Squish.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// Both programs started at once on a large configuration, each waiting for the other:
// nothing either writes is lost (orvektag's copy, read before orvek's rewrite, never
// replaces it).
TEST_F(Sharing, OrvekAndOrvektagStartedTogetherLoseNothing) {
  const int kAreas = 20000, kRequests = 100;
  std::string areas, na;
  for (int i = 0; i < kAreas; ++i) {
    areas += strf("EchoArea AREA%05d echo/a%05d 2:280/5\r\n", i, i);
    na += strf("AREA%05d Area number %d\r\n", i, i);
  }
  Hub(areas);
  WriteFile(dir / "fidonet.na", na);
  for (int i = 1; i <= kRequests; ++i) Put(i, strf("-AREA%05d\r", i * 7));
  Process run = Start({"ORVEK_LOCK_WAIT=120"});
  Process tag(BinPath("orvektag"), {"fidonet.na", "Squish.cfg"}, dir.path(),
              {"ORVEK_LOCK_WAIT=120"});
  RunResult rr = run.Wait(), rt = tag.Wait();
  EXPECT_EQ(rr.code, 2) << rr.err;
  EXPECT_EQ(rt.code, 0) << rt.err;
  std::string want =
      "Address 2:280/1\r\nNetArea NETMAIL net\r\nLogFile orvek.log\r\n"
      "EchoArea FOO foo\r\n;Node 2:280/5\r\n";
  for (int i = 0; i < kAreas; ++i) {
    const bool unlinked = i % 7 == 0 && i >= 7 && i <= 7 * kRequests;
    want += unlinked ? strf("EchoArea AREA%05d\techo/a%05d\t\r\n", i, i)
                     : strf("EchoArea AREA%05d echo/a%05d 2:280/5\r\n", i, i);
    want += strf(";EchoSDesc Area number %d\r\n", i);
  }
  EXPECT_TRUE(ReadFile(dir / "Squish.cfg") == want);
}

TEST_F(Sharing, TwoRunsStartedTogetherAnswerEachRequestOnce) {
  Hub();
  const int kRequests = 400;
  for (int i = 1; i <= kRequests; ++i) Put(i, "+FOO\r");
  // The second run waits for the first, then finds nothing left.
  Process a = Start({"ORVEK_LOCK_WAIT=120"});
  Process b = Start({"ORVEK_LOCK_WAIT=120"});
  RunResult ra = a.Wait(), rb = b.Wait();
  // The run that answered the requests saved their links (2); the other found nothing (0).
  EXPECT_EQ(std::multiset<int>({ra.code, rb.code}), std::multiset<int>({0, 2})) << ra.err << rb.err;
  Netmail n = Look();
  EXPECT_EQ(n.requests, 0);
  std::set<std::string> once(n.answered.begin(), n.answered.end());
  EXPECT_EQ(n.answered.size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(once.size(), static_cast<size_t>(kRequests));
  // One run answered all of them.
  EXPECT_TRUE(ra.out.find("Msg: ") == std::string::npos ||
              rb.out.find("Msg: ") == std::string::npos);
}

TEST_F(Sharing, OrvekpendAddingWhileOrvekForwardsLosesNoRecord) {
  const int kForwarded = 300, kAdded = 60;
  std::string list, body;
  for (int i = 0; i < kForwarded; ++i) {
    list += strf("FWD.%d Offered area %d\r\n", i, i);
    body += strf("+FWD.%d\r", i);
  }
  WriteFile(dir / "up.lst", list);
  Hub(";FwrdQue fwd.que\r\n;Node 2:280/10\r\n;NodeFwrd up.lst UPPASS\r\n");
  Put(1, body);
  WriteFile(dir / "fwd.que", "");
  Process run = Start();
  for (int i = 0; i < kAdded; ++i) {
    RunResult r = orvek::testing::Run(BinPath("orvekpend"),
                                      {"fwd.que", "ADD", strf("ADDED.%d", i), "by hand", "2:280/10",
                                       "2:280/7", "Sysop", "2:280/1", "2:280/1"},
                                      dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
  }
  RunResult r = run.Wait();
  ASSERT_EQ(r.code, 0) << r.err;
  std::string q = ReadFile(dir / "fwd.que");
  ASSERT_EQ(q.size(), static_cast<size_t>(kForwarded + kAdded) * kQueRecLen);
  std::set<std::string> names;
  for (size_t at = 0; at < q.size(); at += kQueRecLen) {
    areafwrd_t rec;
    rec.Decode(reinterpret_cast<const unsigned char*>(q.data() + at));
    EXPECT_EQ(rec.deleted, 0);
    names.insert(rec.name.str());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kForwarded + kAdded));
  EXPECT_TRUE(names.count("FWD.299") && names.count("ADDED.59"));
}

// Another program adds a message to the Squish netmail area in stages, as the public
// MSGAPI does, and orvek runs in each gap: the message is left to its writer (its index
// record untouched, the base neither repaired nor refused), the area's requests wait, and
// once the writer is done the next run answers them and the message is there, readable
// along the chains.
TEST_F(Sharing, AMessageAnotherProgramIsAddingIsLeftToIt) {
  for (int stop = 1; stop <= 3; ++stop) {
    SCOPED_TRACE("orvek run after stage " + std::to_string(stop));
    TempDir hub;
    WriteFile(hub / "Squish.cfg",
              "Address 2:280/1\r\nNetArea NETMAIL sq -$\r\nLogFile orvek.log\r\n"
              "EchoArea FOO foo\r\n;Node 2:280/5\r\n");
    SqMsg request, hello;
    request.body = "+FOO\r";
    hello.to = "Sysop";
    hello.body = "Hello, sysop\r";
    WriteBase(hub / "sq", BuildBase({request}));
    StagedWriter other(hub / "sq", hello);
    other.Stages(stop);
    const std::string record = ReadFile(hub / "sq.SQI").substr(other.pos() * 12, 12);
    RunResult r = orvek::testing::Run(BinPath("orvek"), {"Squish.cfg"}, hub.path());
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string log = ReadFile(hub / "orvek.log");
    EXPECT_NE(log.find("ORVK Squish netmail area 'sq' has a message another program is still "
                       "adding, messages left for the next run\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("repaired"), std::string::npos) << log;
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(hub / "sq.SQI").substr(other.pos() * 12, 12), record);
    EXPECT_EQ(G32(ReadFile(hub / "sq.SQD"), kNumMsg), 2u);

    other.Stages(4);
    r = orvek::testing::Run(BinPath("orvek"), {"Squish.cfg"}, hub.path());
    EXPECT_EQ(r.code, 2) << r.err;
    const std::string sqd = ReadFile(hub / "sq.SQD"), sqi = ReadFile(hub / "sq.SQI");
    EXPECT_EQ(MsgApiProblems(sqd, sqi), "");
    ASSERT_EQ(G32(sqd, kNumMsg), 2u);  // the message added, and the reply
    EXPECT_EQ(G32(sqi, 0), other.frame());
    EXPECT_EQ(sqd.substr(other.frame() + 28 + 238, 13), "Hello, sysop\r");
    EXPECT_NE(sqd.find("Your Orvek Request"), std::string::npos);
  }
}

// Runs of orvek, some killed at a random moment, while another program adds requests and
// messages for the sysop to the base in the MSGAPI's stages, some of them while orvek
// runs: no run finds the base damaged, and whenever the other program is between
// messages, a complete run leaves every message for the sysop, no request, and chains that
// readers walk right. The moments come from a seeded generator (ORVEK_SOAK_SEED).
TEST_F(Sharing, AnotherWritersMessagesKillsAndRunsInterleaved) {
  WriteFile(dir / "Squish.cfg",
            "Address 2:280/1\r\nNetArea NETMAIL sq -$\r\nLogFile orvek.log\r\n"
            "EchoArea FOO foo\r\n;Node 2:280/5\r\n");
  WriteBase(dir / "sq", BuildBase({}));
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  if (const char* v = std::getenv("ORVEK_SOAK_SEED")) seed = static_cast<unsigned>(std::atol(v));
  SCOPED_TRACE("ORVEK_SOAK_SEED=" + std::to_string(seed));
  std::mt19937 rnd(seed);
  std::unique_ptr<StagedWriter> other;
  int stages = 0, sysop = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!other && rnd() % 3 == 0) {
      SqMsg m;
      if (rnd() % 2) {
        m.body = "+FOO\r-FOO\r";
      } else {
        m.to = "Sysop";
        m.body = "Hello " + std::to_string(round) + "\r";
        ++sysop;
      }
      other = std::make_unique<StagedWriter>(dir / "sq", m);
      stages = 0;
    }
    Process run = Start();
    std::this_thread::sleep_for(std::chrono::microseconds(rnd() % 5000));
    if (other) {  // waits for the base-wide lock where a stage takes it
      const int n = static_cast<int>(rnd() % 3);
      other->Stages(n);
      if ((stages += n) >= 4) other.reset();
    }
    if (rnd() % 2) {
      std::this_thread::sleep_for(std::chrono::microseconds(rnd() % 20000));
      ::kill(run.pid(), SIGKILL);
    }
    run.Wait();
    ASSERT_EQ(ReadFile(dir / "orvek.log").find("damaged"), std::string::npos);
    if (other) continue;
    RunResult r = Start().Wait();
    ASSERT_TRUE(r.code == 0 || r.code == 2) << r.err;
    const std::string sqd = ReadFile(dir / "sq.SQD"), sqi = ReadFile(dir / "sq.SQI");
    ASSERT_EQ(MsgApiProblems(sqd, sqi), "");
    int hello = 0, requests = 0;
    for (uint32_t i = 0; i < G32(sqd, kNumMsg); ++i) {
      const std::string to = sqd.substr(G32(sqi, i * 12) + 28 + 40, 8);
      hello += to.compare(0, 6, std::string("Sysop\0", 6)) == 0;
      requests += to == std::string("AreaFix\0", 8);
    }
    ASSERT_EQ(hello, sysop);
    ASSERT_EQ(requests, 0);
  }
}

TEST_F(Sharing, SigtermFinishesTheRequestAtHandAndEndsTheRunAsUsual) {
  Hub();
  const int kRequests = 4000;
  for (int i = 1; i <= kRequests; ++i) Put(i, "+FOO\r");
  Process run = Start();
  // Once the first request has been answered, ask the run to stop.
  for (int tries = 0; tries < 20000; ++tries) {
    if (ReadFile(dir / "orvek.log").find("Message sent") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  RunResult r = run.Wait();
  ASSERT_TRUE(r.code == 0 || r.code == 2) << r.code << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 14), "\nOrvek: Done!\n");
  std::string log = ReadFile(dir / "orvek.log");
  EXPECT_NE(log.find("ORVK Stopped by SIGTERM: messages not examined yet are left for the next "
                     "run\r\n"),
            std::string::npos);
  EXPECT_TRUE(log.ends_with("ORVK End, Orvek v" + kVersionText + "\r\n"));
  // Every request handled was answered and removed; the rest wait.
  Netmail n = Look();
  EXPECT_GT(n.requests, 0);
  EXPECT_EQ(n.requests + static_cast<int>(n.answered.size()), kRequests);
  if (r.code == 2) {  // the configuration holds the link asked for
    EXPECT_NE(ReadFile(dir / "Squish.cfg").find("EchoArea FOO\tfoo\t2:280/5 \r\n"),
              std::string::npos);
  }
  // The next run answers the rest, each once.
  r = orvek::testing::Run(BinPath("orvek"), {"Squish.cfg"}, dir.path());
  EXPECT_EQ(r.code == 0 || r.code == 2, true);
  n = Look();
  EXPECT_EQ(n.requests, 0);
  EXPECT_EQ(std::set<std::string>(n.answered.begin(), n.answered.end()).size(),
            static_cast<size_t>(kRequests));
}

}  // namespace
}  // namespace orvek::testing
