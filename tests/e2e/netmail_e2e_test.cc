// The netmail area shared with other programs, through the built program: serials of two
// runs in the same second, a disk that fills up, and runs killed at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "orvek/core/fidomsg.h"
#include "orvek/core/records.h"
#include "orvek/platform/text.h"
#include "orvek/squish/squish.h"
#include "tests/support/squish_builder.h"
#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

// A request from 2:280/5 (or from an unknown node) answered "Not found": nothing in the
// configuration changes, so every run that ends disposes of what it answered.
SqMsg Request(int i, bool known = true) {
  SqMsg m;
  m.from = "Joe";
  m.subj = "";
  m.orig[2] = known ? 5 : 99;
  m.ctrl = "\x01MSGID: 2:280/5 " + strf("%08x", 0x1000 + i);
  m.body = "+NOSUCH" + std::to_string(i) + "\r";
  return m;
}

SqMsg Sysop(int i) {
  SqMsg m;
  m.to = "Sysop";
  m.body = "Hello " + std::to_string(i) + "\r";
  return m;
}

// A hub with one netmail area, a *.MSG directory or a Squish base.
struct NetHub {
  TempDir dir;
  bool squish;
  explicit NetHub(bool sq, const std::string& extra_cfg = "") : squish(sq) {
    WriteFile(dir / "Squish.cfg", std::string("ADDRESS 2:280/1\r\nNETAREA NETMAIL net") +
                                      (sq ? " -$" : "") + "\r\nEchoArea FOO foo 2:280/7\r\n" +
                                      extra_cfg + ";Node 2:280/5\r\n");
    if (sq)
      WriteBase(dir / "net", BuildBase({}));
    else
      ::mkdir((dir / "net").c_str(), 0755);
  }
  static std::string MsgFile(const SqMsg& m) {
    fidomsg h;
    h.from = m.from;
    h.to = m.to;
    h.subject = m.subj;
    h.orignet = m.orig[1], h.orignode = m.orig[2];
    h.destnet = m.dest[1], h.destnode = m.dest[2];
    unsigned char b[kFidoMsgSize];
    EncodeFidoMsg(h, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b) + m.ctrl + "\r" + m.body;
  }
  // Puts messages into the area as a tosser does: *.MSG files numbered from `first`, or
  // messages added to the base.
  void Put(const std::vector<SqMsg>& msgs, int first = 1) {
    if (!squish) {
      for (size_t i = 0; i < msgs.size(); ++i)
        WriteFile(dir / ("net/" + std::to_string(first + static_cast<int>(i)) + ".MSG"),
                  MsgFile(msgs[i]));
      return;
    }
    PosixEnv env;
    Orvek o(env);
    ASSERT_EQ(OpenSquish(o, dir / "net"), 0);
    for (const SqMsg& m : msgs) {
      fidomsg h;
      h.from = m.from;
      h.to = m.to;
      h.subject = m.subj;
      h.origzone = m.orig[0], h.orignet = m.orig[1], h.orignode = m.orig[2];
      h.destzone = m.dest[0], h.destnet = m.dest[1], h.destnode = m.dest[2];
      ASSERT_EQ(SquishAddMsg(o, h), 0);
      o.sq.SQCTRLLEN = static_cast<int32_t>(m.ctrl.size());
      ASSERT_EQ(SquishEndMsg(o, m.ctrl + m.body), 0);
    }
    CloseSquish(o);
  }
  std::string Sqd() { return ReadFileBytes(dir / "net.SQD"); }
  std::string Sqi() { return ReadFileBytes(dir / "net.SQI"); }
  // Every message of the area: whole files, or the data of every indexed frame.
  std::vector<std::string> Messages() {
    std::vector<std::string> v;
    if (!squish) {
      for (const auto& e : std::filesystem::directory_iterator(dir / "net"))
        if (e.path().extension() == ".MSG") v.push_back(ReadFile(e.path().string()));
      return v;
    }
    std::string d = Sqd(), x = Sqi();
    for (size_t i = 0; i < G32(d, kNumMsg) && (i + 1) * 12 <= x.size(); ++i) {
      uint32_t at = G32(x, i * 12);
      if (at != 0 && at + 28 <= d.size()) v.push_back(d.substr(at + 28, G32(d, at + 16)));
    }
    return v;
  }
  // Messages to the robot still in the area.
  size_t Requests() {
    size_t n = 0;
    for (const std::string& m : Messages())
      if (m.size() >= 76 && m.compare(squish ? 40 : 36, 8, std::string("AreaFix\0", 8)) == 0) ++n;
    return n;
  }
};

RunResult Orvek(NetHub& hub) { return Run(BinPath("orvek"), {"Squish.cfg"}, hub.dir.path()); }

// Two runs within the same second (the clock stands still), several replies each: every
// reply carries a MSGID serial of its own, in both kinds of area.
TEST(NetmailE2E, SerialsDifferAcrossTwoRunsInTheSameSecond) {
  for (bool squish : {false, true}) {
    NetHub hub(squish);
    hub.Put({Request(1), Request(2), Request(3)});
    ASSERT_EQ(Orvek(hub).code, 0);
    hub.Put({Request(4), Request(5), Request(6)}, 10);
    ASSERT_EQ(Orvek(hub).code, 0);
    std::vector<std::string> msgs = hub.Messages();
    ASSERT_EQ(msgs.size(), 6u) << squish;  // the replies; the requests are gone
    std::set<std::string> serials;
    const std::regex id("\x01MSGID: 2:280/1 ([0-9a-f]{8})");
    for (const std::string& m : msgs) {
      std::smatch s;
      ASSERT_TRUE(std::regex_search(m, s, id)) << squish;
      serials.insert(s[1]);
    }
    EXPECT_EQ(serials.size(), 6u) << squish;
  }
}

// Every message the hub writes gets a MSGID serial no other message of the hub has had:
// two netmail areas of each kind, several runs within one second and in later ones, and
// the replies taken away between runs as a tosser does (so that *.MSG numbers start low
// again and the bases hand out the same unique ids).
TEST(NetmailE2E, SerialsDifferAcrossAreasKindsAndRuns) {
  TempDir dir;
  WriteFile(dir / "Squish.cfg",
            "ADDRESS 2:280/1\r\nNETAREA DIR1 d1\r\nNETAREA DIR2 d2\r\nNETAREA SQ1 s1 -$\r\n"
            "NETAREA SQ2 s2 -$\r\nEchoArea FOO foo 2:280/7\r\n;Node 2:280/5\r\n");
  const char* dirs[] = {"d1", "d2"};
  const char* bases[] = {"s1", "s2"};
  uint32_t uid[] = {100, 100};
  const long seconds[] = {731322423, 731322423, 731322423, 731322424, 731322424, 731322500};
  const std::regex id("\x01MSGID: 2:280/1 ([0-9a-f]{8})");
  std::map<std::string, std::string> seen;  // serial -> where it was first
  int replies = 0;
  for (int run = 0; run < 6; ++run) {
    for (const char* d : dirs) {
      std::filesystem::remove_all(dir / d);
      std::filesystem::create_directory(dir / d);
      for (int i = 1; i <= 3; ++i)
        WriteFile(dir / (std::string(d) + "/" + std::to_string(i) + ".MSG"),
                  NetHub::MsgFile(Request(i)));
    }
    for (size_t k = 0; k < 2; ++k)
      WriteBase(dir / bases[k], BuildBase({Request(1), Request(2), Request(3)}, uid[k]));
    RunResult r = testing::Run(BinPath("orvek"), {"Squish.cfg"}, dir.path(),
                               {"ORVEK_FIXED_TIME=" + std::to_string(seconds[run])});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> written;  // where, message
    for (const char* d : dirs)
      for (const auto& e : std::filesystem::directory_iterator(dir / d))
        written.emplace_back(e.path().string(), ReadFile(e.path().string()));
    for (size_t k = 0; k < 2; ++k) {
      const std::string sqd = ReadFileBytes(dir / (std::string(bases[k]) + ".SQD"));
      const std::string sqi = ReadFileBytes(dir / (std::string(bases[k]) + ".SQI"));
      for (uint32_t i = 0; i < G32(sqd, kNumMsg); ++i)
        written.emplace_back(bases[k] + strf("#%u", i), sqd.substr(G32(sqi, i * 12)));
      uid[k] = G32(sqd, kUid);  // the tosser takes the replies; the base keeps its ids going
    }
    for (const auto& [where, m] : written) {
      std::smatch s;
      ASSERT_TRUE(std::regex_search(m, s, id)) << where;
      const std::string at = "run " + std::to_string(run) + " " + where;
      auto [it, fresh] = seen.emplace(s[1], at);
      EXPECT_TRUE(fresh) << "serial " << s[1] << " of " << at << " also in " << it->second;
      ++replies;
    }
  }
  EXPECT_EQ(replies, 6 * 4 * 3);
}

// A disk that fills up (here: files may not grow past 512 bytes): the reply cannot be
// written whole, so nothing of it is left, a "?" line says so, and the request stays for
// the next run, which answers it once there is room.
TEST(NetmailE2E, FullDiskKeepsTheRequest) {
  for (bool squish : {false, true}) {
    // A long listing, so that a *.MSG reply does not fit either.
    std::string areas;
    for (int i = 0; i < 20; ++i) areas += strf("EchoArea AREA%02d a%d\r\n", i, i);
    NetHub hub(squish, areas);
    SqMsg req = Request(1);
    req.body = "%LIST\r";
    hub.Put({req, Sysop(1)});
    const std::string sqd = hub.Sqd(), sqi = hub.Sqi();
    const std::vector<std::string> before = hub.Messages();
    RunResult r = testing::Run(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec " + BinPath("orvek") + " Squish.cfg"},
        hub.dir.path());
    EXPECT_EQ(r.code, 0) << squish;
    EXPECT_NE(r.out.find(squish ? "? Couldn't write into the squish netmail >msg_hdr\n"
                                : "? Could not write message file '"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(hub.Messages(), before) << squish;
    if (squish) {
      EXPECT_EQ(hub.Sqd(), sqd);
      EXPECT_EQ(hub.Sqi(), sqi);
    } else {
      size_t files = 0;
      for (const auto& e : std::filesystem::directory_iterator(hub.dir / "net")) {
        (void)e;
        ++files;
      }
      EXPECT_EQ(files, 2u);  // no reply, no temporary file
    }
    ASSERT_EQ(Orvek(hub).code, 0);
    EXPECT_EQ(hub.Requests(), 0u) << squish;
    EXPECT_EQ(hub.Messages().size(), 2u) << squish;  // the Sysop's and the reply
  }
}

// Starts orvek in `cwd` with the fixed clock and kills it after `delay`.
void RunAndKill(const std::string& cwd, std::chrono::microseconds delay) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::string orvek = BinPath("orvek");
    std::vector<std::string> envs = {"TZ=UTC", "ORVEK_FIXED_TIME=731322423"};
    if (const char* a = std::getenv("ASAN_OPTIONS"))
      envs.push_back(std::string("ASAN_OPTIONS=") + a);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {orvek.data(), const_cast<char*>("Squish.cfg"), nullptr};
    ::execve(orvek.c_str(), argv, envp.data());
    ::_exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Runs killed at random moments of answering many requests: whenever a run is stopped,
// the base's index and counts agree (at most a message being added is half in it, and
// records emptied by a removal whose header was not written yet are still counted at its
// end, which the next open repairs), no *.MSG file is left incomplete, and nothing but
// answered requests is ever lost. A complete run afterwards answers and removes every
// request that is left.
TEST(NetmailE2E, RunsKilledAtAnyMomentLeaveTheAreaConsistent) {
  std::vector<SqMsg> msgs;
  size_t sysops = 0;
  for (int i = 0; i < 300; ++i) {
    msgs.push_back(Request(i, i % 7 != 3));
    if (i % 50 == 0) msgs.push_back(Sysop(i)), ++sysops;
  }
  for (bool squish : {true, false}) {
    // How long a whole run takes here (under the sanitizers too).
    NetHub timing(squish);
    timing.Put(msgs);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Orvek(timing).code, 0);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(timing.Requests(), 0u);

    std::mt19937 rnd(squish ? 1 : 2);
    for (int round = 0; round < 12; ++round) {
      NetHub hub(squish);
      hub.Put(msgs);
      std::uniform_int_distribution<long> when(0, whole.count() * 11 / 10);
      RunAndKill(hub.dir.path(), std::chrono::microseconds(when(rnd)));
      if (squish) {
        ASSERT_EQ(BaseProblems(hub.Sqd(), hub.Sqi(), false, true), "") << round;
      } else {
        const std::string tear = "\r--- Orvek v" + kVersionText + "\r";
        for (const std::string& m : hub.Messages())
          ASSERT_TRUE(m.find("+NOSUCH") != std::string::npos ||
                      m.find("Hello") != std::string::npos ||
                      (m.size() > tear.size() && m.substr(m.size() - tear.size()) == tear))
              << round << ": an incomplete message";
      }
      size_t sysop = 0;
      for (const std::string& m : hub.Messages()) sysop += m.find("Hello") != std::string::npos;
      EXPECT_EQ(sysop, sysops) << round;  // nothing but requests is ever removed

      RunResult r = Orvek(hub);
      ASSERT_EQ(r.code, 0) << round;
      EXPECT_EQ(hub.Requests(), 0u) << round;
      if (squish) {
        EXPECT_EQ(BaseProblems(hub.Sqd(), hub.Sqi(), false), "") << round;
      }
    }
  }
}

}  // namespace
}  // namespace orvek::testing
