// The built orvek killed (SIGKILL) at random moments of a run that answers hundreds of
// requests and rewrites a configuration of thousands of areas: whenever it dies, the
// configuration files are the old or the complete new content, the backup is whole, the
// Squish base is consistent and no message is half written; and a complete run afterwards
// leaves every requested link in place, exactly as a run that was never killed does.
//
// The moments are drawn from a seeded generator; the seed is printed with any failure and
// can be given again in ORVEK_KILL_SEED. ORVEK_LONG_TESTS=1 runs many more rounds on a
// larger hub.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "orvek/core/records.h"
#include "orvek/platform/text.h"
#include "tests/support/squish_builder.h"
#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

struct Size {
  int areas;     // in Squish.cfg
  int bbsareas;  // in the AREAS.BBS-format file
  int nodes;
  int msgreqs;  // requests in the *.MSG area
  int sqreqs;   // requests in the Squish base
  int rounds;
};

// Under the sanitizers every run takes several times as long: a smaller hub and fewer
// rounds keep the test to seconds there too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool LongTests() {
  const char* v = std::getenv("ORVEK_LONG_TESTS");
  return v && std::string(v) == "1";
}

std::string Tag(int i) { return strf("AREA.%04d", i); }
std::string BbsTag(int i) { return strf("BBS.%03d", i); }
std::string NodeText(int n) { return strf("2:280/%d", 100 + n); }

// A hub of `z.areas` areas and `z.nodes` nodes, each area with two links, and requests in
// both netmail areas. Every (node, area) pair is asked about once at most, so a request
// carried out again after a kill changes nothing that its first time did not.
class BigHub {
 public:
  explicit BigHub(const Size& z) : z_(z) {
    cfg_ =
        "Address 2:280/1\r\nNetArea NETMAIL net\r\nNetArea SQMAIL sq -$\r\n"
        "LogFile orvek.log\r\nAreasBBS areas.bbs\r\n";
    for (int i = 0; i < z.areas; ++i) {
      cfg_ += "EchoArea " + Tag(i) + " echo/" + std::to_string(i) + " -$ " + NodeText(i % z.nodes) +
              " " + std::to_string(100 + (i * 7 + 3) % z.nodes) + "\r\n";
      if (i % 10 == 0) cfg_ += ";EchoSDesc Area number " + std::to_string(i) + "\r\n";
    }
    for (int n = 0; n < z.nodes; ++n)
      cfg_ += ";Node " + NodeText(n) + "\r\n;NodePass PW" + std::to_string(n) + "\r\n";
    bbs_ = "The Big Hub ! Sysop\r\n";
    for (int i = 0; i < z.bbsareas; ++i)
      bbs_ += "bbs/" + std::to_string(i) + " " + BbsTag(i) + " " + NodeText(i % z.nodes) + "\r\n";
    // Request r of node n: links to two areas it lacks, an unlink of one it has, a link to
    // an area of the AREAS.BBS-format file.
    const int total = z.msgreqs + z.sqreqs;
    for (int r = 0; r < total; ++r) {
      const int n = r % z.nodes;
      const int k = r / z.nodes;  // its k-th request
      std::string body;
      // Area i is linked to nodes i and 7 i + 3 (modulo the number of nodes, which is even):
      // the links go to areas of node n + 2, which are never node n's too, the unlink to
      // one of its own; each pair once.
      for (int j = 0; j < 2; ++j)
        body += "+" + Tag((n + 2 + z.nodes * (2 * k + j)) % z.areas) + "\r";
      body += "-" + Tag(n + z.nodes * (2 * (total / z.nodes + 1) + k)) + "\r";
      body += "+" + BbsTag((n + 1 + z.nodes * k) % z.bbsareas) + "\r";
      bodies_.push_back(body);
    }
  }

  const std::string& dir() const { return dir_.path(); }
  std::string D(const std::string& name) const { return dir_ / name; }
  const std::string& cfg() const { return cfg_; }
  const std::string& bbs() const { return bbs_; }

  void Reset() {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(D("net"));
    WriteFile(D("Squish.cfg"), cfg_);
    WriteFile(D("areas.bbs"), bbs_);
    const int total = z_.msgreqs + z_.sqreqs;
    std::vector<SqMsg> sq;
    for (int r = 0; r < total; ++r) {
      const int n = r % z_.nodes;
      const std::string msgid = "\x01MSGID: " + NodeText(n) + strf(" %08x", r);
      if (r < z_.msgreqs) {
        fidomsg m;
        m.from = "Node " + std::to_string(n);
        m.to = "AreaFix";
        m.subject = "PW" + std::to_string(n);
        m.orignet = 280, m.orignode = static_cast<uint16_t>(100 + n);
        m.destnet = 280, m.destnode = 1;
        unsigned char b[kFidoMsgSize];
        EncodeFidoMsg(m, b);
        WriteFile(D("net/" + std::to_string(r + 1) + ".MSG"),
                  std::string(reinterpret_cast<char*>(b), sizeof b) + msgid + "\r" + bodies_[r] +
                      std::string(1, '\0'));
        continue;
      }
      SqMsg m;
      m.from = "Node " + std::to_string(n);
      m.subj = "PW" + std::to_string(n);
      m.orig[2] = static_cast<uint16_t>(100 + n);
      m.ctrl = msgid;
      m.body = bodies_[r];
      sq.push_back(m);
      if (r % 25 == 0) {  // mail for the sysop between the requests
        SqMsg hello;
        hello.to = "Sysop";
        hello.body = "Hello " + std::to_string(r) + "\r";
        sq.push_back(hello);
      }
    }
    SqImage img = BuildBase(sq);
    for (size_t i = 0; i < sq.size(); ++i) P32(img.sqi, i * 12 + 8, SquishHash(sq[i].to));
    WriteBase(D("sq"), img);
  }

  Process Start() const { return Process(BinPath("orvek"), {"Squish.cfg"}, dir_.path()); }

  std::string File(const std::string& name) const { return ReadFile(D(name)); }

  // What is wrong with the netmail areas: a *.MSG file that is neither a request nor a
  // whole reply, a base that does not check out, mail for the sysop lost. Requests left
  // are counted in *requests.
  std::string Netmail(bool interrupted, size_t* requests) const {
    std::string problems;
    *requests = 0;
    for (const auto& e : std::filesystem::directory_iterator(D("net"))) {
      const std::string name = e.path().filename().string();
      const std::string m = ReadFile(e.path().string());
      if (name.ends_with(".TMP")) continue;  // never taken for a message
      if (m.compare(36, 8, std::string("AreaFix\0", 8)) == 0) {
        ++*requests;
        continue;
      }
      if (!UpToNulOf(m).ends_with("\r--- Orvek v" + kVersionText + "\r"))
        problems += "incomplete " + name + "; ";
    }
    const std::string sqd = File("sq.SQD"), sqi = File("sq.SQI");
    std::string base = BaseProblems(sqd, sqi, !interrupted, interrupted);
    if (base.empty() && !interrupted) base = MsgApiProblems(sqd, sqi);
    if (!base.empty()) problems += "base: " + base + "; ";
    size_t hello = 0;
    for (size_t i = 0; i < G32(sqd, kNumMsg) && i * 12 + 12 <= sqi.size(); ++i) {
      uint32_t at = G32(sqi, i * 12);
      if (at == 0 || at + 28 + 76 > sqd.size()) continue;
      const std::string to = sqd.substr(at + 28 + 40, 8);
      hello += to.compare(0, 6, std::string("Sysop\0", 6)) == 0;
      *requests += to == std::string("AreaFix\0", 8);
    }
    if (hello != static_cast<size_t>((z_.sqreqs + 24) / 25))
      problems += "mail for the sysop lost; ";
    return problems;
  }

 private:
  static std::string UpToNulOf(const std::string& m) {
    size_t end = m.find('\0', kFidoMsgSize);
    return end == std::string::npos ? m : m.substr(0, end);
  }

  Size z_;
  TempDir dir_;
  std::string cfg_, bbs_;
  std::vector<std::string> bodies_;
};

TEST(Killed, AtRandomMomentsTheFilesStayWholeAndNothingAskedIsLost) {
  const Size z = LongTests()  ? Size{20000, 2000, 200, 1500, 500, 200}
                 : kSanitized ? Size{2000, 300, 50, 150, 50, 6}
                              : Size{3000, 500, 50, 300, 100, 10};
  BigHub hub(z);

  // A run that is never killed: what it leaves, and how long it takes (the second of two,
  // when the files are in the cache as they are in the rounds).
  RunResult whole;
  std::chrono::microseconds took{};
  for (int i = 0; i < 2; ++i) {
    hub.Reset();
    auto t0 = std::chrono::steady_clock::now();
    whole = hub.Start().Wait();
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 t0);
  }
  ASSERT_EQ(whole.code, 2) << whole.err;
  const std::string cfg = hub.File("Squish.cfg"), bbs = hub.File("areas.bbs");
  ASSERT_NE(cfg, hub.cfg());
  ASSERT_NE(bbs, hub.bbs());
  size_t left = 0;
  ASSERT_EQ(hub.Netmail(false, &left), "");
  ASSERT_EQ(left, 0u);
  // Every request linked three areas and unlinked one.
  const std::string log = hub.File("orvek.log");
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  const size_t total = static_cast<size_t>(z.msgreqs + z.sqreqs);
  ASSERT_EQ(count(" Linked ("), 3 * total);
  ASSERT_EQ(count(" Unlinked ("), total);

  unsigned seed = static_cast<unsigned>(std::random_device{}());
  if (const char* s = std::getenv("ORVEK_KILL_SEED")) seed = static_cast<unsigned>(std::atol(s));
  SCOPED_TRACE("ORVEK_KILL_SEED=" + std::to_string(seed));
  std::mt19937 rnd(seed);
  // Each round's moment in its own slice of the run (and a little beyond), so that a few
  // rounds already reach the scan, the rewrite and the disposal alike.
  const double span = static_cast<double>(took.count()) * 1.1 / z.rounds;
  std::uniform_real_distribution<double> within(0.0, span);
  for (int round = 0; round < z.rounds; ++round) {
    const auto delay = std::chrono::microseconds(static_cast<long>(span * round + within(rnd)));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(took.count()));
    hub.Reset();
    Process p = hub.Start();
    std::this_thread::sleep_for(delay);
    ::kill(p.pid(), SIGKILL);
    p.Wait();

    // Whenever it died: the old content or the new, whole; the backup whole; the netmail
    // consistent. A temporary file may be left, under a name no program takes for a
    // configuration.
    const std::string now = hub.File("Squish.cfg"), nowbbs = hub.File("areas.bbs");
    EXPECT_TRUE(now == hub.cfg() || now == cfg) << "Squish.cfg cut or mixed";
    EXPECT_TRUE(nowbbs == hub.bbs() || nowbbs == bbs) << "areas.bbs cut or mixed";
    if (FileExists(hub.D("Squish.OLD"))) {
      EXPECT_EQ(hub.File("Squish.OLD"), hub.cfg());
    }
    if (FileExists(hub.D("areas.OLD"))) {
      EXPECT_EQ(hub.File("areas.OLD"), hub.bbs());
    }
    size_t temps = 0;
    for (const auto& e : std::filesystem::directory_iterator(hub.dir()))
      temps += e.path().filename().string().rfind("ORVK", 0) == 0;
    EXPECT_EQ(hub.Netmail(true, &left), "");

    // A complete run afterwards ends where a run never killed ends.
    RunResult r = hub.Start().Wait();
    ASSERT_TRUE(r.code == 0 || r.code == 2) << r.err;
    EXPECT_EQ(hub.File("Squish.cfg"), cfg) << "a link asked for is missing or one too many";
    EXPECT_EQ(hub.File("areas.bbs"), bbs) << "a link asked for is missing or one too many";
    EXPECT_EQ(hub.Netmail(false, &left), "");
    EXPECT_EQ(left, 0u) << "requests left after a complete run";
    size_t after = 0;
    for (const auto& e : std::filesystem::directory_iterator(hub.dir()))
      after += e.path().filename().string().rfind("ORVK", 0) == 0;
    EXPECT_EQ(after, temps) << "the complete run left a temporary file";
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace orvek::testing
