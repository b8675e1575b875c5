// A whole run of a small but complete hub on the test double, with each call of the run
// that can fail (every write, sync, link, rename, directory creation, ...) failing in turn,
// and a disk that fills up at each write in turn. Whatever fails, the user's files stay
// whole (the old or a new content, never a mix or a truncation; the Squish base sound; the
// queue file on its record grid), the failure is reported, nothing is logged as done that
// was not, and a clean run afterwards carries out everything that was asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "orvek/config/readcfg.h"
#include "orvek/core/address.h"
#include "orvek/core/fidomsg.h"
#include "orvek/core/queuefile.h"
#include "orvek/driver/run.h"
#include "orvek/platform/text.h"
#include "tests/support/fake_env.h"
#include "tests/support/squish_builder.h"
#include "tests/support/test_util.h"
#include "tools/view.h"

namespace orvek::testing {
namespace {

using Op = FakeEnv::Op;

const fidonode kHub{2, 280, 1, 0};
const fidonode kFive{2, 280, 5, 0};
const fidonode kSix{2, 280, 6, 0};
const fidonode kUplink{2, 280, 10, 0};

std::string Stored(const char* from, const char* to, const char* subject, fidonode orig,
                   const std::string& text) {
  return testing::StoredMsg(from, to, subject, orig, kHub, text);
}

std::string QueueRecord(const char* area, const char* desc, fidonode downlink, const char* user) {
  areafwrd_t r;
  r.name = area;
  r.desc = desc;
  r.uplink = kUplink;
  r.mynode = kHub;
  r.downlink = downlink;
  r.user = user;
  r.callednode = kHub;
  r.areafix = "AreaFix";
  unsigned char b[kQueRecLen];
  r.Encode(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// A reply table line: the area padded to 20 characters, two blanks, the status.
struct Answer {
  fidonode node;
  std::string area, status;
  bool operator<(const Answer& b) const {
    return std::tie(node.net, node.node, area, status) <
           std::tie(b.node.net, b.node.node, b.area, b.status);
  }
};

// The hub: two netmail areas, a *.MSG directory holding a request from 2:280/5 (a link
// to an area of the AREAS.BBS-format file, an unlink, a request forwarded to the uplink)
// and the uplink's confirmation of an area asked for earlier, and a Squish base holding a
// request from 2:280/6 (a link, a forward, whose request waits for the reply there, and a
// rescan) beside a message to the sysop. A log file, a
// forward queue with the earlier request pending, a rescan command.
class Hub {
 public:
  Hub() {
    cfg_ = Lines({"; The hub of the fault tests",
                  "Address 2:280/1",
                  "NetArea NETMAIL " + D("net"),
                  "NetArea SQMAIL " + D("sq") + " -$",
                  "LogFile " + D("orvek.log"),
                  "AreasBBS " + D("areas.bbs"),
                  ";FwrdQue " + D("fwd.que"),
                  ";Rescan " + D("rescan.sh") + " -x " + D("rescan.lst"),
                  "EchoArea FIDO.TEST " + D("echo/test") + " -$ 2:280/5 6",
                  ";EchoSDesc Test messages",
                  "EchoArea FIDO.CHAT " + D("echo/chat") + " -$ 2:280/5",
                  ";Node 2:280/5",
                  ";NodePass FIVE",
                  ";Node 2:280/6",
                  ";NodePass SIX",
                  ";Node 2:280/10",
                  ";NodePass UPLINK",
                  ";NodeFwrd " + D("up.lst") + " UPPASS",
                  ";NodeFwrdOpt " + D("echo"),
                  "; end"});
    bbs_ = Lines({"The Hub ! Sysop", D("echo/local") + " LOCAL.BBS 2:280/6"});
    queue_ = QueueRecord("FIDO.NEW", "A new area", kSix, "Six");
    // What the confirmation appends before the rewrite writes the area anew.
    block_ = "\r\nEchoArea FIDO.NEW\t" + D("echo/FIDO") + "\t\r\n;EchoSDesc A new area\r\n";
    bbsline_ = "\r\n" + D("echo/FIDO") + "\tFIDO.NEW 2:280/10\r\n";
  }

  std::string D(const std::string& name) const { return dir_ / name; }
  const std::string& cfg() const { return cfg_; }
  const std::string& bbs() const { return bbs_; }
  const std::string& block() const { return block_; }
  const std::string& bbsline() const { return bbsline_; }

  // Every file of the hub as before the first run; whatever a run left is gone.
  void Reset() {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(D("net"));
    std::filesystem::create_directories(D("echo"));
    WriteFile(D("Squish.cfg"), cfg_);
    WriteFile(D("areas.bbs"), bbs_);
    WriteFile(D("fwd.que"), queue_);
    WriteFile(D("up.lst"),
              "FIDO.FWD Forwarded on request\r\nFIDO.FWD2 Also\r\nFIDO.NEW A new area\r\n");
    WriteFile(D("net/1.MSG"), Stored("Five", "AreaFix", "FIVE", kFive,
                                     "\x01MSGID: 2:280/5 00000001\r+LOCAL.BBS\r-FIDO.CHAT\r"
                                     "+FIDO.FWD\r---\r"));
    WriteFile(D("net/2.MSG"),
              Stored("AreaFix", "Sysop", "Re: UPPASS", kUplink, "FIDO.NEW ADDED\r--- \r"));
    SqMsg six;
    six.from = "Six";
    six.subj = "SIX";
    six.orig[2] = 6;
    six.ctrl = "\x01MSGID: 2:280/6 00000002";
    six.body = "+FIDO.CHAT\r+FIDO.FWD2\r%RESCAN\r+FIDO.TEST\r---\r";
    SqMsg hello;
    hello.from = "Five";
    hello.to = "Sysop";
    hello.subj = "Hello";
    hello.body = "Hello, sysop\r";
    SqImage img = BuildBase({six, hello});
    P32(img.sqi, 8, SquishHash(six.to));
    P32(img.sqi, 20, SquishHash(hello.to));
    WriteBase(D("sq"), img);
  }

  // One run of orvek on `env`.
  int Run(FakeEnv& env) {
    std::string prog = "orvek", cfg = D("Squish.cfg");
    char* argv[] = {prog.data(), cfg.data(), nullptr};
    return RunOrvek(env, 2, argv);
  }

  // Every file under the hub with its bytes.
  std::map<std::string, std::string> Files() const { return Snapshot(dir_.path()); }

  // Every message of both netmail areas, *.MSG files by name and the base in index order.
  std::vector<tools::ShownMsg> Messages(std::string* problems) const {
    std::vector<tools::ShownMsg> v;
    for (const auto& [name, bytes] : Files()) {
      if (name.rfind("net/", 0) != 0 || name == "net/") continue;
      tools::ShownMsg m;
      std::string why;
      if (!tools::ReadStored(name, bytes, m, why)) *problems += name + ": " + why + "; ";
      v.push_back(m);
    }
    tools::SquishView sv = tools::ReadSquish(ReadFile(D("sq.SQD")), ReadFile(D("sq.SQI")));
    for (const std::string& p : sv.problems) *problems += "sq: " + p + "; ";
    for (auto& m : sv.msgs) v.push_back(m);
    return v;
  }

 private:
  static std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
  }

  TempDir dir_;
  std::string cfg_, bbs_, queue_, block_, bbsline_;
};

// The answers in the robot's replies (subject "Your Orvek Request"), by node.
std::set<Answer> Answers(const std::vector<tools::ShownMsg>& msgs) {
  std::set<Answer> out;
  for (const tools::ShownMsg& m : msgs) {
    if (m.subject != "Your Orvek Request") continue;
    std::stringstream text(m.text);
    for (std::string line; std::getline(text, line, '\r');) {
      const bool tag = line.rfind("FIDO.", 0) == 0 || line.rfind("LOCAL.", 0) == 0;
      if (!tag || line.size() <= 22 || line.compare(20, 2, "  ") != 0) continue;
      std::string area = line.substr(0, 20);
      area.erase(area.find_last_not_of(' ') + 1);
      out.insert({m.dest, area, line.substr(22)});
    }
  }
  return out;
}

std::vector<std::string> LinesOf(const std::string& s) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size() - 1;
    v.push_back(s.substr(at, end + 1 - at));
    at = end + 1;
  }
  return v;
}

// The log lines of a run in the log file and on the console, as "<prefix> <text>".
std::vector<std::string> Logged(const std::string& log, const std::string& out) {
  std::vector<std::string> v;
  for (const std::string& l : LinesOf(log)) {
    if (l == "\r\n") continue;
    // "P dd Mon hh:mm:ss ORVK text\r\n"
    size_t tag = l.find(" ORVK ");
    if (tag == std::string::npos || l.size() < 2 || l.compare(l.size() - 2, 2, "\r\n") != 0) {
      v.push_back("BROKEN LOG LINE " + l);
      continue;
    }
    v.push_back(l.substr(0, l.find(' ')) + " " + l.substr(tag + 6, l.size() - tag - 8));
  }
  for (const std::string& l : LinesOf(out))
    if (l.size() > 2 && (l[0] == '?' || l[0] == ':' || l[0] == '+') && l[1] == ' ')
      v.push_back(l.substr(0, l.size() - 1));
  return v;
}

// What must stay of a configuration line when the file is written anew: an EchoArea line
// of the Squish configuration (or an area line of the AREAS.BBS-format file, after its
// origin line) keeps its area, other lines stay as they are.
std::vector<std::string> Keys(const std::string& text, bool bbs) {
  std::vector<std::string> keys;
  bool origin = bbs;
  for (const std::string& line : LinesOf(text)) {
    if (!line.ends_with("\r\n")) {
      keys.push_back("UNENDED " + line);
      continue;
    }
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (bbs && !origin && !first.empty() && first[0] != ';')
      keys.push_back(first + " " + second);
    else if (!bbs && first == "EchoArea")
      keys.push_back(first + " " + second);
    else
      keys.push_back(line);
    if (!first.empty() && first[0] != ';') origin = false;
  }
  return keys;
}

// Whether `now` is `old`, whole, or `old` with `tail` appended, in either case perhaps with
// its area lines written anew.
bool Whole(const std::string& old, const std::string& tail, const std::string& now, bool bbs) {
  const std::vector<std::string> k = Keys(now, bbs);
  return k == Keys(old, bbs) || k == Keys(old + tail, bbs);
}

// The links of every area of a hub's configuration files, as the configuration reader
// takes them: "TAG: address address ...", the addresses in slot order.
std::vector<std::string> Links(const std::string& cfg) {
  PosixEnv env;
  Orvek o(env);
  o.cfg.squishcfg = cfg;
  o.log.logtap = [](const std::string&, const char*) {};
  readcfg(o, cfg);
  readareasbbs(o);
  std::vector<std::string> v;
  for (const echoarea* a = o.rec.areas.next; a; a = a->next) {
    std::string l = a->name.str() + ":";
    for (const fidonode& n : a->nodes)
      if (n.zone) l += " " + pnode(n);
    v.push_back(l);
  }
  std::sort(v.begin(), v.end());
  return v;
}

size_t Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// What a run left: every file of the hub, its log lines (file and console) and its
// standard error.
struct Outcome {
  int code = 0;
  std::map<std::string, std::string> files;
  std::vector<std::string> logged;
  std::string err;
  std::vector<FakeEnv::Call> calls;
  std::vector<std::string> commands;  // the rescan commands run, each with its list

  // Whether a "?" line says `what`: some failures are reported and then leave a thing
  // undone on purpose.
  bool Said(const std::string& what) const {
    for (const std::string& l : logged)
      if (l[0] == '?' && l.find(what) != std::string::npos) return true;
    return false;
  }
};

class Faults : public ::testing::Test {
 protected:
  // A clean run of the fresh hub: the reference for every faulted run.
  const Outcome& Reference() {
    if (!clean_.files.empty()) return clean_;
    hub_.Reset();
    clean_ = RunHub([](FakeEnv&) {});
    links_ = Links(hub_.D("Squish.cfg"));
    EXPECT_EQ(clean_.commands.size(), 1u);
    return clean_;
  }

  Outcome RunHub(const std::function<void(FakeEnv&)>& arm) {
    FakeEnv env;
    env.record = true;
    arm(env);
    Outcome r;
    env.on_command = [&](const std::string& cmd) {
      r.commands.push_back(cmd + " <" + ReadFile(hub_.D("rescan.lst")) + ">");
    };
    r.code = hub_.Run(env);
    r.files = hub_.Files();
    r.logged = Logged(r.files["orvek.log"], env.out);
    r.err = env.err;
    r.calls = std::move(env.calls);
    return r;
  }

  // One faulted run (`arm` sets the fault up) and a clean run after it; every problem
  // found, one per line, empty when none.
  std::string Check(const std::function<void(FakeEnv&)>& arm) {
    const Outcome& ref = Reference();
    problems_.clear();
    hub_.Reset();
    const Outcome faulted = RunHub(arm);
    Whole(faulted, ref);
    Outcome after = RunHub([](FakeEnv&) {});
    after.commands.insert(after.commands.begin(), faulted.commands.begin(), faulted.commands.end());
    Done(faulted, after, ref);
    return problems_;
  }

 private:
  void Problem(const std::string& p) { problems_ += p + "\n"; }

  // Right after the faulted run: every file whole, nothing logged as done that was not,
  // and a run that did less than the clean one says why.
  void Whole(const Outcome& run, const Outcome& ref) {
    auto file = [&](const std::string& name) {
      auto it = run.files.find(name);
      return it == run.files.end() ? std::string() : it->second;
    };
    for (const std::string& l : run.logged)
      if (l.rfind("BROKEN", 0) == 0) Problem(l);
    if (!orvek::testing::Whole(hub_.cfg(), hub_.block(), file("Squish.cfg"), false))
      Problem("Squish.cfg is neither the old nor a new content:\n" + file("Squish.cfg"));
    if (!orvek::testing::Whole(hub_.bbs(), hub_.bbsline(), file("areas.bbs"), true))
      Problem("areas.bbs is neither the old nor a new content:\n" + file("areas.bbs"));
    // Temporary files stay only where a "?" line names them (a failed rename).
    for (const auto& [name, bytes] : run.files)
      if (name.find("ORVK") != std::string::npos && !run.Said(hub_.D(name)))
        Problem("temporary file left: " + name);
    if (file("fwd.que").size() % kQueRecLen != 0)
      Problem("queue file off its record grid: " + std::to_string(file("fwd.que").size()));
    // The messages: every one whole, the base sound, the sysop's message still there.
    std::vector<tools::ShownMsg> msgs = Messages(run, "");
    for (const auto& [name, bytes] : run.files) {
      if (name.rfind("net/", 0) != 0 || name == "net/" || name == "net/1.MSG" ||
          name == "net/2.MSG")
        continue;
      const std::string body = bytes.substr(0, bytes.find('\0', kFidoMsgSize));
      if (!body.ends_with("\r--- Orvek v" + kVersionText + "\r") && !body.ends_with("\r---\r"))
        Problem("incomplete message " + name);
    }
    size_t hello = 0;
    for (const tools::ShownMsg& m : msgs) hello += m.subject == "Hello";
    if (hello != 1) Problem("the sysop's message is gone");

    // Nothing logged as sent that is not there, but for the messages a "?" line says were
    // not written after all (their lines are logged where they were made, before the save
    // point that puts them in place).
    size_t unwritten = 0;
    for (const std::string& l : run.logged) {
      const size_t at = l.find(" for netmail area ");
      if (l.rfind("? ", 0) == 0 && at != std::string::npos && l.find(" not written", at) != l.npos)
        unwritten += std::stoul(l.substr(2));
    }
    size_t unsent = 0;  // lines saying sent for a message that is not there
    std::set<std::string> nodes;
    for (const std::string& l : run.logged)
      if (l.rfind(": Message sent to ", 0) == 0) nodes.insert(l.substr(18, l.find(' ', 18) - 18));
    for (const std::string& node : nodes) {
      size_t sent = 0, n = 0;
      for (const std::string& l : run.logged)
        sent += l.rfind(": Message sent to " + node + " ", 0) == 0;
      for (const tools::ShownMsg& m : msgs)
        n += m.subject == "Your Orvek Request" && pnode(m.dest) == node;
      if (sent > n) unsent += sent - n;
      if (sent > n && unwritten == 0)
        Problem("\"Message sent\" logged for a reply to " + node + " not written");
    }
    for (const std::string area : {"FIDO.FWD", "FIDO.FWD2"}) {
      size_t asked = 0;
      for (const tools::ShownMsg& m : msgs)
        asked += m.text.find(area + "\r---\r") != std::string::npos;
      const size_t sent =
          Count(run.logged, ": Sent message to 2:280/10 (Area Forward '" + area + "')");
      if (sent > asked) unsent += sent - asked;
      if (sent > asked && unwritten == 0)
        Problem("the request to the uplink for " + area + " is logged as sent but not written");
    }
    if (unsent > unwritten)
      Problem(std::to_string(unsent) + " messages logged as sent are not there, " +
              std::to_string(unwritten) + " said not written");

    // A run that did not do what the clean run did says why.
    std::map<std::string, std::string> a = run.files, b = ref.files;
    a.erase("orvek.log"), b.erase("orvek.log");
    size_t extra = 0;
    for (const std::string& l : run.logged)
      if (l[0] == '?' && Count(run.logged, l) > Count(ref.logged, l)) ++extra;
    const bool reported = extra > 0 || !run.err.empty();
    if ((a != b || run.commands != ref.commands) && !reported)
      Problem("the run differs, but nothing says why");
    // A log line that could not be written is not lost.
    for (const std::string& l : ref.logged)
      if (!reported && Count(run.logged, l) < Count(ref.logged, l)) Problem("not logged: " + l);
  }

  // After the clean run that follows: everything asked is done, and every request is
  // answered and gone.
  void Done(const Outcome& faulted, const Outcome& run, const Outcome& ref) {
    auto file = [&](const std::string& name) {
      auto it = run.files.find(name);
      return it == run.files.end() ? std::string() : it->second;
    };
    if (!orvek::testing::Whole(hub_.cfg(), hub_.block(), file("Squish.cfg"), false))
      Problem("Squish.cfg after a clean run:\n" + file("Squish.cfg"));
    if (!orvek::testing::Whole(hub_.bbs(), hub_.bbsline(), file("areas.bbs"), true))
      Problem("areas.bbs after a clean run:\n" + file("areas.bbs"));
    std::vector<std::string> links = Links(hub_.D("Squish.cfg"));
    if (links != links_) {
      std::string l;
      for (const std::string& x : links) l += "  " + x + "\n";
      Problem("links after a clean run:\n" + l);
    }
    if (!run.files.count("echo/FIDO/") &&
        !faulted.Said("Could not create a directory '" + hub_.D("echo/FIDO") + "'"))
      Problem("no directory for the new area");
    std::vector<tools::ShownMsg> msgs = Messages(run, " after a clean run");
    // (The uplink's confirmation is a message to the sysop: one that a run confirmed but
    // could not save is confirmed again by the next, for an area that is there by then, and
    // such a confirmation stays.)
    for (const tools::ShownMsg& m : msgs)
      if (m.to == "AreaFix" && m.dest == kHub) Problem("request left: " + m.id);

    // Every request answered with what it asked for in one of the runs (a request answered
    // twice hears "Already linked" the second time). Two failures are reported and answered
    // as the manual says: a forward list that cannot be read offers nothing ("Not found"),
    // and without a rescan list a rescan line is a link line.
    const bool nolist =
        faulted.Said("Could not open forward list") || faulted.Said("Could not read forward list");
    const bool norescan = faulted.Said("Could not create rescan list");
    const struct {
      const char* line;
      std::set<std::string> done;
      bool excused;
      std::set<std::string> then;
    } asks[] = {
        {"2:280/5 LOCAL.BBS", {"Added", "Already linked"}, false, {}},
        {"2:280/5 FIDO.CHAT", {"Unlinked", "Already unlinked"}, false, {}},
        {"2:280/5 FIDO.FWD", {"Area forwarded."}, nolist, {"Not found"}},
        {"2:280/6 FIDO.CHAT", {"Added", "Already linked"}, false, {}},
        {"2:280/6 FIDO.FWD2", {"Area forwarded."}, nolist, {"Not found"}},
        {"2:280/6 FIDO.TEST", {"Rescaned"}, norescan, {"Already linked"}},
        {"2:280/6 FIDO.NEW", {"Added", "Already linked"}, false, {}},
    };
    const std::set<Answer> answers = Answers(msgs);
    for (const auto& ask : asks) {
      bool done = false;
      for (const Answer& an : answers) {
        if (pnode(an.node) + " " + an.area != ask.line) continue;
        const bool right = ask.done.count(an.status) || (ask.excused && ask.then.count(an.status));
        if (!right) Problem(std::string("answer ") + ask.line + ": " + an.status);
        done = done || right;
      }
      if (!done) Problem(std::string("never carried out: ") + ask.line);
    }
    // A forward answered "Area forwarded." is pending, and its uplink was asked; a done mark
    // that could not be written may leave its record pending (reported).
    const std::string que = file("fwd.que");
    std::set<std::string> pending;
    for (size_t at = 0; at + kQueRecLen <= que.size(); at += kQueRecLen) {
      areafwrd_t r;
      r.Decode(reinterpret_cast<const unsigned char*>(que.data()) + at);
      if (!r.deleted) pending.insert(pnode(r.downlink) + " " + r.name.str());
    }
    std::set<std::string> forwarded;
    for (const Answer& an : answers)
      if (an.status == "Area forwarded.") forwarded.insert(pnode(an.node) + " " + an.area);
    if (faulted.Said("Could not mark FIDO.NEW done")) pending.erase("2:280/6 FIDO.NEW");
    if (pending != forwarded) {
      std::string p;
      for (const std::string& x : pending) p += x + "; ";
      Problem("pending afterwards: " + p);
    }
    for (const std::string& f : forwarded) {
      const std::string area = f.substr(f.find(' ') + 1);
      size_t asked = 0;
      for (const tools::ShownMsg& m : msgs)
        asked += m.dest == kUplink && m.text.find(area + "\r---\r") != std::string::npos;
      if (asked == 0) Problem("the uplink was never asked for " + area);
    }
    // The rescan ran as asked, with its list, in one of the runs.
    if (!norescan && std::find(run.commands.begin(), run.commands.end(), ref.commands.at(0)) ==
                         run.commands.end())
      Problem("the rescan never ran as asked");
  }

  // The messages of both netmail areas; what is wrong with them is a problem.
  std::vector<tools::ShownMsg> Messages(const Outcome& run, const std::string& when) {
    std::string broken;
    std::vector<tools::ShownMsg> msgs = hub_.Messages(&broken);
    if (!broken.empty()) Problem(broken);
    auto sqd = run.files.find("sq.SQD"), sqi = run.files.find("sq.SQI");
    std::string base = sqd == run.files.end() || sqi == run.files.end()
                           ? "gone"
                           : BaseProblems(sqd->second, sqi->second, true);
    if (base.empty()) base = MsgApiProblems(sqd->second, sqi->second);
    if (!base.empty()) Problem("Squish base" + when + ": " + base);
    return msgs;
  }

  Outcome clean_;
  std::vector<std::string> links_;  // of the clean run
  std::string problems_;

 protected:
  Hub hub_;
};

// The clean run passes every check, and makes every kind of call that the faulted runs
// fail in turn.
TEST_F(Faults, CleanRun) {
  EXPECT_EQ(Check([](FakeEnv&) {}), "");
  const struct {
    const char* what;
    Op op;
    std::string path;
  } kinds[] = {
      {"reply message", Op::Write, "/net/ORVK"},
      {"log line", Op::Write, "/orvek.log"},
      {"queue record", Op::Write, "/fwd.que"},
      {"rescan list", Op::Write, "/rescan.lst"},
      {"rescan command", Op::Command, ""},
      {"configuration temporary file", Op::Write, hub_.D("ORVK")},
      {"its fsync", Op::Sync, hub_.D("ORVK")},
      {"backup link", Op::Link, "/Squish.OLD"},
      {"final rename", Op::Rename, "/Squish.cfg"},
      {"AREAS.BBS rewrite", Op::Rename, "/areas.bbs"},
      {"appended area block", Op::Write, "/Squish.cfg"},
      {"appended AREAS.BBS line", Op::Write, "/areas.bbs"},
      {"directory creation", Op::Mkdir, "/echo/FIDO"},
      {"Squish base", Op::Write, "/sq.SQD"},
      {"Squish index", Op::Write, "/sq.SQI"},
      {"request removal", Op::Remove, "/net/1.MSG"},
  };
  for (const auto& k : kinds) {
    bool made = false;
    for (const FakeEnv::Call& c : Reference().calls)
      made = made || (c.op == k.op && c.path.find(k.path) != std::string::npos);
    EXPECT_TRUE(made) << k.what;
  }
}

// The save fails at each of its steps in turn, for either configuration file (the temporary
// file created, written, synced; the backup link; the rename): the run ends with the failure
// on standard error and its exit code, no message reaches a netmail area (no *.MSG file, the
// base byte for byte as before), no queue record is added, no rescan runs, and every request
// stays. The next run, which saves, answers every request once, as a run that saved at once
// does.
TEST_F(Faults, AFailedSaveWritesNoMessageAndKeepsEveryRequest) {
  const Outcome ref = Reference();
  // Replies per node in the reference run, and its messages per netmail area.
  // (A confirmation that a failed save leaves behind stays: its area is there by the next
  // run, which creates nothing for it.)
  auto replies = [](const std::vector<tools::ShownMsg>& msgs) {
    std::map<std::string, int> n;
    for (const tools::ShownMsg& m : msgs)
      if (m.subject == "Your Orvek Request" || m.dest == kUplink)
        n[pnode(m.dest) + " " + m.subject] += 1;
    return n;
  };
  std::string problems;
  hub_.Reset();
  const std::map<std::string, std::string> before = hub_.Files();
  std::map<std::string, int> perarea;  // messages the reference run wrote, per area
  for (const auto& [name, bytes] : ref.files)
    if (name.rfind("net/", 0) == 0 && name != "net/" && !before.count(name)) ++perarea["NETMAIL"];
  perarea["SQMAIL"] =
      static_cast<int>(G32(ref.files.at("sq.SQD"), kUid) - G32(before.at("sq.SQD"), kUid));
  hub_.Reset();
  RunHub([](FakeEnv&) {});
  std::string unused;
  const std::vector<tools::ShownMsg> clean = hub_.Messages(&unused);
  const std::map<std::string, int> answered = replies(clean);
  const struct {
    const char* what;
    Op op;
    std::string part;
    bool copy = false;  // the copy made where no link can be made fails as well
  } steps[] = {
      {"creating the temporary file", Op::Open, hub_.D("ORVK")},
      {"writing the temporary file", Op::Write, hub_.D("ORVK")},
      {"syncing the temporary file", Op::Sync, hub_.D("ORVK")},
      {"making the backup", Op::Link, ".OLD", true},
      {"renaming over Squish.cfg", Op::Rename, hub_.D("Squish.cfg")},
      {"renaming over areas.bbs", Op::Rename, hub_.D("areas.bbs")},
  };
  for (const auto& step : steps) {
    int calls = 0;
    for (const FakeEnv::Call& c : ref.calls)
      calls += c.op == step.op && c.path.find(step.part) != std::string::npos;
    EXPECT_GT(calls, 0) << step.what;
    for (int n = 1; n <= calls; ++n) {
      const std::string at = std::string(step.what) + " " + std::to_string(n) + " of " +
                             std::to_string(calls) + " failing";
      hub_.Reset();
      const Outcome run = RunHub([&](FakeEnv& env) {
        env.FailNth(step.op, n, EIO, step.part);
        if (step.copy) env.FailNth(Op::Open, 1, EIO, step.part);
      });
      EXPECT_TRUE(run.code == 1 || run.code == 2) << at << ": exit code " << run.code;
      for (const auto& [name, bytes] : run.files) {
        if (name.rfind("net/", 0) == 0 && name != "net/") {
          EXPECT_TRUE(before.count(name) && before.at(name) == bytes) << at << ": " << name;
        }
      }
      for (const char* name : {"sq.SQD", "sq.SQI", "fwd.que"})
        EXPECT_EQ(run.files.at(name), before.at(name)) << at << ": " << name;
      EXPECT_TRUE(run.commands.empty()) << at << ": a rescan ran";
      for (const auto& [area, count] : perarea) {
        const std::string line = strf(
            "%d messages for netmail area %s not written: the "
            "configuration could not be saved",
            count, area.c_str());
        EXPECT_EQ(Count(run.logged, "? " + line), 1u) << at << ": " << line;
        EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << at << ": " << run.err;
      }
      // The next run saves, and answers each request once; what a file replaced before the
      // failure already holds is answered as done ("Already linked") rather than done anew.
      const Outcome next = RunHub([](FakeEnv&) {});
      EXPECT_EQ(next.code, 2) << at;
      std::string broken;
      const std::vector<tools::ShownMsg> msgs = hub_.Messages(&broken);
      EXPECT_EQ(broken, "") << at;
      EXPECT_EQ(replies(msgs), answered) << at;
      if (run.code == 1) {
        const std::set<Answer> now = Answers(msgs), want = Answers(clean);
        EXPECT_TRUE(!(now < want) && !(want < now)) << at;
      }
      for (const tools::ShownMsg& m : msgs)
        EXPECT_FALSE(m.to == "AreaFix" && m.dest == kHub) << at << ": request left " << m.id;
    }
  }
}

struct Kind {
  const char* name;
  Op op;
  int error;
};

class EachCall : public Faults, public ::testing::WithParamInterface<Kind> {};

// Each call of the kind fails in turn, the n-th for every n of a clean run.
TEST_P(EachCall, FailsInTurn) {
  const Kind k = GetParam();
  int calls = 0;
  for (const FakeEnv::Call& c : Reference().calls) calls += c.op == k.op;
  ASSERT_GT(calls, 0) << "a clean run makes no such call";
  for (int n = 1; n <= calls; ++n) {
    std::string path;
    for (int seen = 0; const FakeEnv::Call& c : Reference().calls)
      if (c.op == k.op && ++seen == n) path = c.path;
    EXPECT_EQ(Check([&](FakeEnv& env) { env.FailNth(k.op, n, k.error); }), "")
        << k.name << " " << n << " of " << calls << " (" << path << ") failing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EachCall,
    ::testing::Values(Kind{"Open", Op::Open, EACCES}, Kind{"Read", Op::Read, EIO},
                      Kind{"Write", Op::Write, EIO}, Kind{"Close", Op::Close, EIO},
                      Kind{"Sync", Op::Sync, EIO}, Kind{"Link", Op::Link, EPERM},
                      Kind{"Rename", Op::Rename, EACCES}, Kind{"Remove", Op::Remove, EACCES},
                      Kind{"Mkdir", Op::Mkdir, EIO}, Kind{"Chmod", Op::Chmod, EPERM},
                      Kind{"Lock", Op::Lock, EIO}, Kind{"Command", Op::Command, EAGAIN}),
    [](const ::testing::TestParamInfo<Kind>& i) { return i.param.name; });

// The disk fills up in the middle of each write that needs room, in turn: that write is
// cut short and every later one that needs room fails.
TEST_F(Faults, DiskFillsUpAtEachWrite) {
  int64_t used = 0;
  int n = 0;
  for (const FakeEnv::Call& c : Reference().calls) {
    if (c.op != Op::Write || c.grows == 0) continue;
    ++n;
    const int64_t room = used + c.grows / 2;
    EXPECT_EQ(Check([&](FakeEnv& env) { env.FillDisk(room); }), "")
        << "the disk full after " << room << " bytes, in write " << n << " (" << c.path << ")";
    used += c.grows;
  }
}

}  // namespace
}  // namespace orvek::testing
