// The preview of a run (-n), end to end: the built orvek on a hub in a temporary directory.
// The hub keeps every byte; what the preview reports is what the real run then does.
#include "orvek/driver/preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "orvek/core/queuefile.h"
#include "orvek/core/records.h"
#include "orvek/platform/text.h"
#include "orvek/squish/squish.h"
#include "tests/support/squish_builder.h"
#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

constexpr const char* kCfg =
    "ADDRESS 2:280/1\r\n"
    "NETAREA NETMAIL net\r\n"
    "LogFile squish.log\r\n"
    "EchoArea FOO foo 2:280/7\r\n"
    ";EchoSDesc Foo talk\r\n"
    "EchoArea BAR bar 2:280/5\r\n"
    ";EchoSDesc Bar talk\r\n"
    ";FwrdQue orvek.que\r\n"
    ";Rescan ./rescan.sh x rescan.lst\r\n"
    ";Node 2:280/5\r\n"
    ";NodePass secret\r\n"
    ";Node 2:280/7\r\n"
    ";NodePass seven\r\n"
    ";Node 2:280/9\r\n"
    ";NodePass up\r\n"
    ";NodeFwrd up.lst uppass\r\n";

std::string QueueRecord(uint8_t deleted, const char* name, fidonode downlink) {
  areafwrd_t r;
  r.deleted = deleted;
  r.name = name;
  r.uplink = {2, 280, 9, 0};
  r.mynode = {2, 280, 1, 0};
  r.downlink = downlink;
  r.user = "Ann";
  r.callednode = {2, 280, 1, 0};
  r.areafix = "AreaFix";
  unsigned char b[kQueRecLen];
  r.Encode(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// A stored request from Joe at 2:280/5 to AreaFix at 2:280/1.
std::string Request(const std::string& subject, const std::string& body) {
  fidomsg m;
  m.from = "Joe";
  m.to = "AreaFix";
  m.subject = subject;
  m.date = "01 Mar 93  10:00:00";
  m.orignet = 280;
  m.orignode = 5;
  m.destnet = 280;
  m.destnode = 1;
  return StoredMsg(m, body);
}

// A hub with a *.MSG netmail directory (or a Squish base), a log, a forward queue holding a
// done and a pending record, an uplink's forward list and a rescan script that records
// that it ran.
void MakeHub(const std::string& dir, const std::string& body, bool squish = false) {
  std::string cfg = kCfg;
  if (squish) cfg.replace(cfg.find("net\r\n"), 5, "net -$\r\n");
  WriteFile(dir + "/Squish.cfg", cfg);
  WriteFile(dir + "/up.lst", "FIDO.GERMAN German talk\r\n");
  WriteFile(dir + "/squish.log", "old line\r\n");
  WriteFile(dir + "/orvek.que", QueueRecord(1, "FIDO.DONE", {2, 280, 7, 0}) +
                                    QueueRecord(0, "FIDO.WAIT", {2, 280, 7, 0}));
  WriteFile(dir + "/rescan.sh", "#!/bin/sh\necho \"$@\" >> ran.txt\n");
  ::chmod((dir + "/rescan.sh").c_str(), 0755);
  if (squish) {
    SqMsg m;
    m.from = "Joe";
    m.subj = "secret";
    m.body = body;
    WriteBase(dir + "/net", BuildBase({m}));
  } else {
    ::mkdir((dir + "/net").c_str(), 0755);
    WriteFile(dir + "/net/1.MSG", Request("secret", body));
  }
}

// The sections of a preview, by title (without the count after the last ':').
std::map<std::string, std::string> Sections(const std::string& out) {
  std::map<std::string, std::string> s;
  std::string title;
  size_t i = out.find("\n== ");
  while (i != std::string::npos && i < out.size()) {
    size_t start = i + 1;
    size_t eol = out.find('\n', start);
    std::string head = out.substr(start + 3, eol - start - 3);
    size_t colon = head.rfind(':');
    title = colon == std::string::npos ? head : head.substr(0, colon);
    size_t next = out.find("\n== ", eol);
    s[title] = out.substr(eol + 1, (next == std::string::npos ? out.size() : next + 1) - eol - 1);
    i = next;
  }
  return s;
}

RunResult Orvek(const std::string& dir, std::vector<std::string> args) {
  args.push_back("Squish.cfg");
  return Run(BinPath("orvek"), args, dir);
}

// Requests that answer, list, forward and rescan but change no link: the whole preview.
TEST(Preview, ReportOfARunThatChangesNoLink) {
  TempDir dir;
  MakeHub(dir.path(), "+FIDO.GERMAN\r%RESCAN\rBAR\r%LIST\r---\r");
  auto before = Snapshot(dir.path());
  RunResult r = Orvek(dir.path(), {"-n"});
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, R"(Scanning NETMAIL...
Msg: 1  Node: 2:280/5

Orvek: Done!

== Preview: nothing was written, created, renamed, removed or run
== Messages the run would write: 3
-- net/3.MSG
From:    AreaFix, 2:280/1
To:      Joe, 2:280/5
Subject: Your Orvek Request
Date:    05 Mar 93  09:07:03
Attr:    0x0101 (Pvt Local)
| ^AMSGID: 2:280/1 2b97183b
| ^APID: ORVEK )" + kVersionText +
                       R"(
| Area                  Status
| --------------------  ----------------------------
| FIDO.GERMAN           Area forwarded.
| BAR                   Rescaned
| 
| --- Orvek v)" + kVersionText +
                       R"(
-- net/4.MSG
From:    Sysop of 2:280/1.0, 2:280/1
To:      AreaFix, 2:280/9
Subject: uppass
Date:    05 Mar 93  09:07:03
Attr:    0x0101 (Pvt Local)
| ^AMSGID: 2:280/1 2b97183c
| ^APID: ORVEK )" + kVersionText +
                       R"(
| FIDO.GERMAN
| ---
-- net/5.MSG
From:    AreaFix, 2:280/1
To:      Joe, 2:280/5
Subject: Area List Request
Date:    05 Mar 93  09:07:03
Attr:    0x0101 (Pvt Local)
| ^AMSGID: 2:280/1 2b97183d
| ^APID: ORVEK )" + kVersionText +
                       R"(
| Areas available from 2:280/1
| 
| FOO                  Foo talk
| BAR                  Bar talk
| 
| --- Orvek v)" + kVersionText +
                       R"(
== Messages to the robot the run leaves alone: 0
== Forward-queue records the run would add or change: 1
-- orvek.que, record 1: added
Area:      FIDO.GERMAN  German talk
Uplink:    2:280/9, asked from 2:280/1
Requested: by Joe at 2:280/5, to AreaFix at 2:280/1
State:     pending
== Rescan commands the run would run: 1
./rescan.sh -cSquish.cfg x rescan.lst 2:280/5
== Log lines the run would write to squish.log: 8

+ 05 Mar 09:07:03 ORVK Begin, Orvek v)" +
                       kVersionText + R"(
: 05 Mar 09:07:03 ORVK Sent message to 2:280/9 (Area Forward 'FIDO.GERMAN')
: 05 Mar 09:07:03 ORVK  FIDO.GERMAN Area forwarded (2:280/5)
? 05 Mar 09:07:03 ORVK  BAR Rescaned (2:280/5)
: 05 Mar 09:07:03 ORVK Message sent to 2:280/5 (Del/Add)
: 05 Mar 09:07:03 ORVK Message sent to 2:280/5 (Linked Area Listings)
+ 05 Mar 09:07:03 ORVK End, Orvek v)" +
                       kVersionText + R"(
== Configuration files the run would rewrite: 0
== Other files the run would create, change or remove: 2
created  rescan.lst
removed  net/1.MSG
== The run would end with exit code 0
)");
}

// Every message to the robot that a run leaves where it is is listed with the reason;
// with TossedSent a message marked Sent that was not written here is answered instead.
// Bytes from outside (a sender's name with an escape sequence) reach the terminal as
// ^ and a letter, in the messages and in the queue records alike.
TEST(Preview, MessagesToTheRobotLeftAloneAreListedWithTheReason) {
  auto msg = [](const char* from, uint16_t attr, uint16_t destnode) {
    fidomsg m;
    m.from = from;
    m.to = "AreaFix";
    m.subject = "secret";
    m.orignet = 280, m.orignode = 5;
    m.destnet = 280, m.destnode = destnode;
    m.attribute = static_cast<int16_t>(attr);
    return StoredMsg(m, "+FIDO.GERMAN\r");
  };
  for (bool tossed : {false, true}) {
    SCOPED_TRACE(tossed ? "TossedSent" : "default");
    TempDir dir;
    MakeHub(dir.path(), "+BAR\r");
    if (tossed) WriteFile(dir / "Squish.cfg", std::string(kCfg) + ";TossedSent\r\n");
    WriteFile(dir / "net/1.MSG", msg("Joe\x1b[2J", 0x0001, 1));
    WriteFile(dir / "net/2.MSG", msg("Ann", 0x0009, 1));  // as CrashMail tosses it
    WriteFile(dir / "net/3.MSG", msg("Bob", 0x0005, 1));
    WriteFile(dir / "net/4.MSG", msg("Cy", 0x0109, 1));
    WriteFile(dir / "net/5.MSG", msg("Di", 0x0001, 99));
    // A request under a name that is no number, with an escape in it: the lines naming it
    // show the escape.
    WriteFile(dir / "net/x\x1b[2J.MSG", msg("Eve", 0x0001, 1));
    RunResult r = Orvek(dir.path(), {"-n"});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    auto s = Sections(r.out);
    std::string left =
        "net/3.MSG: from Bob, 2:280/5 to AreaFix, 2:280/1: marked received\n"
        "net/4.MSG: from Cy, 2:280/5 to AreaFix, 2:280/1: marked Sent, written on this system "
        "(Local)\n"
        "net/5.MSG: from Di, 2:280/5 to AreaFix, 2:280/99: addressed to 2:280/99, not an own "
        "address\n";
    if (!tossed)
      left.insert(0,
                  "net/2.MSG: from Ann, 2:280/5 to AreaFix, 2:280/1: marked Sent, not written on "
                  "this system: a request, if the tosser marks tossed netmail Sent "
                  "(TossedSent)\n");
    EXPECT_EQ(s["Messages to the robot the run leaves alone"], left);
    EXPECT_EQ(r.out.find("Msg: 2  Node: 2:280/5") != std::string::npos, tossed) << r.out;
    EXPECT_NE(s["Messages the run would write"].find("To:      Joe^[[2J, 2:280/5\n"),
              std::string::npos);
    EXPECT_NE(s["Forward-queue records the run would add or change"].find(
                  "Requested: by Joe^[[2J at 2:280/5"),
              std::string::npos);
    EXPECT_EQ(
        s["Log lines the run would write to squish.log"].find("TossedSent") != std::string::npos,
        !tossed);
  }
}

// Lines of a text file as the preview shows them: without their CR.
std::string Unix(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// The messages the real run wrote, shown as the preview shows them.
std::string RealMessages(const std::string& dir, const std::map<std::string, std::string>& before,
                         bool squish) {
  std::string out;
  if (!squish) {
    std::vector<std::pair<long, std::string>> made;
    for (const auto& [name, bytes] : Snapshot(dir))
      if (name.rfind("net/", 0) == 0 && !before.count(name))
        made.emplace_back(std::stol(name.substr(4)), name);
    std::sort(made.begin(), made.end());
    for (const auto& [num, name] : made) {
      std::string bytes = ReadFile(dir + "/" + name);
      fidomsg m;
      DecodeFidoMsg(reinterpret_cast<const unsigned char*>(bytes.data()), m);
      out += showmsg(name, m, bytes.substr(kFidoMsgSize));
    }
    return out;
  }
  PosixEnv env;
  auto o = std::make_unique<orvek::Orvek>(env);
  EXPECT_EQ(OpenSquish(*o, dir + "/net"), 0);
  std::string sqi = ReadFile(dir + "/net.SQI");
  for (int32_t i = 0; i < SquishMaxMsg(*o); ++i) {
    if (G32(sqi, static_cast<size_t>(i) * 12 + 4) < 100) continue;  // there before the run
    fidomsg m;
    auto text = SquishReadMsg(*o, nullptr, m, i);
    if (text) out += showmsg(strf("net (Squish base), message %d", i), m, *text);
  }
  CloseSquish(*o);
  return out;
}

// What the run changed besides messages, log, queue and configuration, as the preview
// lists it (sorted).
std::vector<std::string> OtherChanges(const std::map<std::string, std::string>& a,
                                      const std::map<std::string, std::string>& b) {
  auto shown = [](const std::string& n) {
    // orvek.lck, orvek.msgid: the run lock's file and the MSGID serials kept beside it, no
    // output of the run.
    return n == "squish.log" || n == "orvek.que" || n == "Squish.cfg" || n == "areas.bbs" ||
           n == "ran.txt" || n == "orvek.lck" || n == "orvek.msgid" ||
           (n.rfind("net/", 0) == 0 && n.size() > 4 && n.back() != '/');
  };
  std::vector<std::string> out;
  for (const auto& [name, bytes] : b) {
    if (name.back() == '/') {
      if (!a.count(name)) out.push_back("made     " + name);
      continue;
    }
    if (shown(name) && !a.count(name)) continue;
    if (!a.count(name))
      out.push_back("created  " + name);
    else if (a.at(name) != bytes && name != "squish.log" && name != "orvek.que" &&
             name != "Squish.cfg" && name != "areas.bbs")
      out.push_back("changed  " + name);
  }
  for (const auto& [name, bytes] : a)
    if (!b.count(name)) out.push_back("removed  " + name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SortedLines(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t lf = s.find('\n', i);
    out.push_back(s.substr(i, lf - i));
    i = lf + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

const std::vector<std::string> kBatch = {"@DROP", "FOO", "2:280/7", "@ADD", "BAZ", "2:280/7"};
const char* kRequests = "+FOO\r-BAR\r+FIDO.GERMAN\r%RESCAN\rBAZ\r---\r";

void AgreementHub(const std::string& dir, bool squish) {
  MakeHub(dir, kRequests, squish);
  WriteFile(dir + "/Squish.cfg", ReadFile(dir + "/Squish.cfg") + "AreasBBS areas.bbs\r\n");
  WriteFile(dir + "/areas.bbs", "The Hub ! Jane\r\nbbs/baz BAZ 2:280/5\r\n");
}

// A preview with requests (links, an unlink, a forward request, a rescan) and batch
// operations leaves every file of the hub as it was; the real run on a twin of the hub
// then writes the messages, log lines, queue records and files the preview showed, runs
// its commands and ends with its exit code.
TEST(Preview, AgreesWithTheRealRunThatFollows) {
  for (bool squish : {false, true}) {
    SCOPED_TRACE(squish ? "Squish base" : "*.MSG directory");
    TempDir a, b;
    AgreementHub(a.path(), squish);
    AgreementHub(b.path(), squish);
    auto before = Snapshot(a.path());
    std::vector<std::string> args = kBatch;
    args.insert(args.begin(), "-n");
    RunResult p = Orvek(a.path(), args);
    EXPECT_EQ(Snapshot(a.path()), before) << "the preview changed the hub";
    RunResult r = Orvek(b.path(), kBatch);
    auto after = Snapshot(b.path());
    auto sec = Sections(p.out);

    EXPECT_EQ(p.code, r.code);
    EXPECT_NE(p.out.find(strf("== The run would end with exit code %d\n", r.code)),
              std::string::npos);
    // The run's own console output comes first, as the real run prints it.
    EXPECT_EQ(p.out.substr(0, r.out.size()), r.out);
    EXPECT_EQ(p.err, r.err);
    EXPECT_EQ(sec["Messages the run would write"], RealMessages(b.path(), before, squish));
    EXPECT_EQ(sec["Log lines the run would write to squish.log"],
              Unix(after["squish.log"].substr(before["squish.log"].size())));
    std::string commands;
    for (const std::string& l : SortedLines(after["ran.txt"]))
      commands += "./rescan.sh " + l + "\n";
    EXPECT_EQ(sec["Rescan commands the run would run"], commands);
    std::string labels;
    for (size_t at = 0; at < after["orvek.que"].size(); at += kQueRecLen)
      if (before["orvek.que"].substr(at, kQueRecLen) != after["orvek.que"].substr(at, kQueRecLen))
        labels += strf("record %zu", at / kQueRecLen + 1);
    std::string shown;
    for (size_t at = sec["Forward-queue records the run would add or change"].find(", record ");
         at != std::string::npos;
         at = sec["Forward-queue records the run would add or change"].find(", record ", at + 1))
      shown +=
          strf("record %d",
               std::stoi(sec["Forward-queue records the run would add or change"].substr(at + 9)));
    EXPECT_EQ(shown, labels);
    EXPECT_FALSE(labels.empty());
    EXPECT_EQ(SortedLines(sec["Other files the run would create, change or remove"]),
              OtherChanges(before, after));
  }
}

// The unified diffs of several files, by the name after "--- ". Hunk lines are counted by
// their headers, so a changed line that looks like a file header is not taken for one.
std::map<std::string, std::string> SplitDiffs(const std::string& d) {
  std::map<std::string, std::string> out;
  std::string name;
  long left_a = 0, left_b = 0;
  size_t i = 0;
  while (i < d.size()) {
    size_t lf = d.find('\n', i);
    std::string line = d.substr(i, lf - i + 1);
    i = lf + 1;
    if (left_a == 0 && left_b == 0 && line.rfind("--- ", 0) == 0) {
      name = line.substr(4, line.size() - 5);
    } else if (left_a == 0 && left_b == 0 && line.rfind("@@ -", 0) == 0) {
      auto count = [&](size_t at) {
        size_t sp = line.find(' ', at), comma = line.find(',', at);
        return comma < sp ? std::stol(line.substr(comma + 1)) : 1L;
      };
      left_a = count(4);
      left_b = count(line.find(" +") + 2);
    } else if (!line.empty() && line[0] != '\\' && (left_a > 0 || left_b > 0)) {
      if (line[0] != '+') --left_a;
      if (line[0] != '-') --left_b;
    }
    out[name] += line;
  }
  return out;
}

// The preview's differences, applied to the files as they were, give the files the real
// run writes.
TEST(Preview, ItsDiffsGiveTheRewrittenConfiguration) {
  TempDir a, b;
  AgreementHub(a.path(), false);
  AgreementHub(b.path(), false);
  auto before = Snapshot(a.path());
  std::vector<std::string> args = kBatch;
  args.insert(args.begin(), "-n");
  RunResult p = Orvek(a.path(), args);
  Orvek(b.path(), kBatch);
  auto after = Snapshot(b.path());
  if (after["Squish.cfg"] == before["Squish.cfg"])
    GTEST_SKIP() << "the real run did not rewrite the configuration";
  auto diffs = SplitDiffs(Sections(p.out)["Configuration files the run would rewrite"]);
  for (const char* f : {"Squish.cfg", "areas.bbs"}) {
    std::string got;
    ASSERT_TRUE(ApplyUdiff(before[f], diffs[f], &got)) << f;
    EXPECT_EQ(got, after[f]) << f;
  }
}

}  // namespace
}  // namespace orvek::testing
