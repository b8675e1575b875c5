// Whole runs of orvek on a generated hub, next to the copy floor, at size L and 2L.
//
//   bench_hub [--runs N] [--scale S] [--vs OTHER_ORVEK] <orvek binary> <work dir>
//   bench_hub floor <output file> <bytes to write> <file to read>...
//
// The hub at scale 1 (L): 50,000 areas with 20 links each, 5,000 nodes with passwords,
// groups, levels and AKAs, an AREAS.BBS-format file of 500 lines, and 2,000 requests that
// link, unlink, are refused (unknown area, group, level, already linked, not linked, bad
// password, unknown node, a node that may not link), plus a few with %QUERY, %LIST and
// %CHANGE. The requests are written once into a Squish base and once as a *.MSG
// directory, so there are two hubs per size. 2L doubles areas, nodes, the AREAS.BBS-format
// file and the requests; the listing and %CHANGE requests stay as many, so each listing is
// twice as long and the reply bytes grow in step with the hub.
//
// The copy floor of a run reads the files the run reads (configuration, AREAS.BBS-format
// file, netmail) and writes as many bytes as the run wrote (its own I/O accounting), in
// 64 KiB pieces: what any program that reads its input and writes its output must pay.
// Every round times each hub's floor and run back to back, each on a fresh copy, so the
// ratios are taken within one round; the table gives median, min and max over the rounds.
// With --vs, another build of orvek runs in each round too (before/after comparisons).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvek/core/address.h"
#include "orvek/core/fidomsg.h"
#include "tests/squish_builder.h"

namespace {

namespace fs = std::filesystem;
using orvek::fidonode;

// ------------------------------------------------------------------ the hub

struct Size {
  int areas, nodes, bbs_lines, requests;
};

constexpr int kLinks = 20;
constexpr int kNodesPerNet = 400;
const char* const kGroupTags[5] = {"FIDO", "RU", "SU", "Z2", "NET"};
const char kGroups[] = "ABCDE";
// Fixed numbers of heavy requests, the same at every size.
constexpr int kQueries = 4;
constexpr int kLists = 2;
constexpr int kChanges = 10;

// A small deterministic generator: the same hub on every machine and every run.
struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

fidonode NodeAddr(int n) {
  uint16_t net = static_cast<uint16_t>(1000 + n / kNodesPerNet);
  // Every 25th node is a point of the node before it.
  if (n % 25 == 24) return fidonode{2, net, static_cast<uint16_t>((n - 1) % kNodesPerNet + 1), 1};
  return fidonode{2, net, static_cast<uint16_t>(n % kNodesPerNet + 1), 0};
}
fidonode AkaAddr(int n) {
  return fidonode{2, static_cast<uint16_t>(6000 + n / kNodesPerNet),
                  static_cast<uint16_t>(n % kNodesPerNet + 1), 0};
}
bool HasAka(int n) { return n % 4 == 0; }
// Groups: every node lacks one of the five, every 10th has all; every 200th may not link.
std::string NodeGroups(int n) {
  std::string g;
  for (int i = 0; i < 5; ++i)
    if (n % 10 == 0 || i != n % 5) g += kGroups[i];
  if (n % 200 == 3) g += '!';
  return g;
}
bool InGroups(int n, char g) { return NodeGroups(n).find(g) != std::string::npos; }

std::string Tag(int a) {
  char b[32];
  std::snprintf(b, sizeof b, "%s.AREA%06d", kGroupTags[a % 5], a);
  return b;
}
char AreaGroup(int a) { return kGroups[a % 5]; }
bool HighLevel(int a) { return a % 50 == 7; }  // level 20; nodes have 10

struct Hub {
  Size size;
  std::vector<int> first;                // area -> first of its kLinks consecutive nodes
  std::vector<std::vector<int>> linked;  // node -> areas it is linked to
  std::vector<std::string> password;     // node -> password
};

Hub Plan(const Size& s) {
  Hub h;
  h.size = s;
  Rng r{42};
  h.first.resize(static_cast<size_t>(s.areas));
  h.linked.resize(static_cast<size_t>(s.nodes));
  for (int a = 0; a < s.areas; ++a) {
    int f = r.Below(s.nodes - kLinks);
    h.first[static_cast<size_t>(a)] = f;
    for (int l = 0; l < kLinks; ++l) h.linked[static_cast<size_t>(f + l)].push_back(a);
  }
  const char* digits = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  for (int n = 0; n < s.nodes; ++n) {
    std::string pw = "PW";
    for (int i = 0; i < 6; ++i) pw += digits[r.Below(32)];
    h.password.push_back(pw);
  }
  return h;
}

// Links in the short form the configuration keeps, each address after the one before it.
std::string LinkText(const std::vector<fidonode>& links) {
  std::string s;
  fidonode prev{};
  for (size_t i = 0; i < links.size(); ++i) {
    s += ' ';
    s += i == 0 ? orvek::pnode(links[i]) : orvek::psnode(links[i], prev);
    prev = links[i];
  }
  return s;
}

void WriteText(const std::string& path, const std::string& s) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
  if (!f) {
    std::fprintf(stderr, "bench_hub: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void WriteConfig(const Hub& h, const std::string& dir, bool squish) {
  const Size& s = h.size;
  std::string c;
  c.reserve(static_cast<size_t>(s.areas) * 260);
  c += "; Generated by bench_hub\r\nAddress 2:280/1 2:280/2 2:5000/1\r\n";
  c += "Origin Bench hub\r\nLogFile orvek.log\r\n";
  c += squish ? "NetArea NETMAIL netmail/net -$\r\n" : "NetArea NETMAIL netmail\r\n";
  c += "AreasBBS areas.bbs\r\n;OrvekName AreaFix\r\n;SysOp Bench Sysop\r\n\r\n";
  for (int n = 0; n < s.nodes; ++n) {
    c += ";Node " + orvek::pnode(NodeAddr(n)) + "\r\n";
    c += ";NodePass " + h.password[static_cast<size_t>(n)] + "\r\n";
    c += ";NodeGrps " + NodeGroups(n) + "\r\n;NodeLevel 10\r\n";
    if (HasAka(n)) c += ";NodeAka " + orvek::pnode(AkaAddr(n)) + " E\r\n";
  }
  c += "\r\n";
  for (int a = 0; a < s.areas; ++a) {
    std::vector<fidonode> links;
    for (int l = 0; l < kLinks; ++l) links.push_back(NodeAddr(h.first[static_cast<size_t>(a)] + l));
    std::string tag = Tag(a);
    c += "EchoArea " + tag + " echo/" + tag + " -$" + LinkText(links) + "\r\n";
    c += ";EchoSDesc Area " + std::to_string(a) + " of the bench hub, group " + AreaGroup(a) +
         "\r\n";
    c += std::string(";EchoGrp ") + AreaGroup(a) + "\r\n";
    if (HighLevel(a)) c += ";EchoLevel 20\r\n";
    if (a % 100 == 1)
      c += ";EchoLDesc A longer description of this area,\r\n;EchoLDesc on two lines.\r\n";
  }
  WriteText(dir + "/squish.cfg", c);

  // The AREAS.BBS-format file: its origin line, then areas that only it names.
  std::string b = "Bench hub ! Bench Sysop\r\n";
  for (int i = 1; i < s.bbs_lines; ++i) {
    std::vector<fidonode> links;
    int f = (i * 37) % (s.nodes - kLinks);
    for (int l = 0; l < 10; ++l) links.push_back(NodeAddr(f + l));
    b += "$echo/bbs" + std::to_string(i) + " BBS.AREA" + std::to_string(i) + LinkText(links) +
         "\r\n";
  }
  WriteText(dir + "/areas.bbs", b);
}

// An accessible area (group and level) the node is not linked to, searched from `from`.
int Unlinked(const Hub& h, int n, int from) {
  const auto& mine = h.linked[static_cast<size_t>(n)];
  for (int k = 0; k < h.size.areas; ++k) {
    int a = (from + k) % h.size.areas;
    if (HighLevel(a) || !InGroups(n, AreaGroup(a))) continue;
    if (std::find(mine.begin(), mine.end(), a) == mine.end()) return a;
  }
  return from;
}

struct Request {
  fidonode orig;
  std::string subject, body;
};

std::vector<Request> Requests(const Hub& h) {
  const Size& s = h.size;
  std::vector<Request> out;
  Rng r{7};
  for (int q = 0; q < s.requests; ++q) {
    // Each request from another node (7919 and the node count share no factor).
    int n = static_cast<int>((static_cast<int64_t>(q) * 7919) % s.nodes);
    Request m;
    m.orig = NodeAddr(n);
    m.subject = h.password[static_cast<size_t>(n)];
    if (q % 97 == 13) m.subject = "WRONG";                                       // bad password
    if (q % 101 == 50) m.orig = fidonode{2, 9999, static_cast<uint16_t>(q), 0};  // unknown
    std::string& b = m.body;
    b = "\x01MSGID: " + orvek::pnode(m.orig) + " " + std::to_string(10000000 + q) + "\r";
    const auto& mine = h.linked[static_cast<size_t>(n)];
    for (int k = 0; k < 3; ++k) b += "+" + Tag(Unlinked(h, n, r.Below(s.areas))) + "\r";
    if (mine.size() >= 2) {
      size_t i = static_cast<size_t>(r.Below(static_cast<int>(mine.size()) - 1));
      b += "+" + Tag(mine[i]) + "\r";      // already linked
      b += "-" + Tag(mine[i + 1]) + "\r";  // unlinked
    }
    b += "-" + Tag(Unlinked(h, n, r.Below(s.areas))) + "\r";  // not linked
    switch (q % 4) {
      case 0:
        b += "+NO.SUCH.AREA" + std::to_string(q) + "\r";
        break;
      case 1:  // a group the node lacks (every 10th node has them all)
        b += "+" + Tag((n % 5) + 5 * r.Below(s.areas / 5)) + "\r";
        break;
      case 2:
        b += "+" + Tag(7 + 50 * r.Below(s.areas / 50)) + "\r";  // level too low
        break;
      default:
        b += "+bbs.area" + std::to_string(1 + r.Below(s.bbs_lines - 1)) + "\r";
        break;
    }
    // The heavy requests: the same number at every size.
    int heavy = q / 100;
    if (q % 100 == 0 && heavy < kQueries) b += "%QUERY\r";
    if (q % 100 == 50 && heavy < kLists) b += "%LIST\r";
    if (q % 100 == 25 && heavy < kChanges)
      b += heavy % 2 ? "%CHANGE LANG GER\r" : "%CHANGE PASS NEW" + std::to_string(q) + "\r";
    b += "--- \r";
    out.push_back(std::move(m));
  }
  return out;
}

void WriteNetmail(const Hub& h, const std::string& dir, bool squish) {
  fs::create_directories(dir + "/netmail");
  std::vector<Request> reqs = Requests(h);
  if (squish) {
    std::vector<orvek::testing::SqMsg> msgs;
    for (const Request& q : reqs) {
      orvek::testing::SqMsg m;
      m.from = "Sysop " + orvek::pnode(q.orig);
      m.to = "AreaFix";
      m.subj = q.subject;
      m.orig[0] = q.orig.zone, m.orig[1] = q.orig.net, m.orig[2] = q.orig.node;
      m.orig[3] = q.orig.point;
      m.dest[0] = 2, m.dest[1] = 280, m.dest[2] = 1, m.dest[3] = 0;
      size_t cut = q.body.find('\r');
      m.ctrl = q.body.substr(0, cut);
      m.body = q.body.substr(cut + 1);
      msgs.push_back(std::move(m));
    }
    // The next unique id above those in use, as a sound base has it (a lower one would be
    // repaired by every run, which is not the work measured).
    const auto next = static_cast<uint32_t>(msgs.size() + 1);
    orvek::testing::WriteBase(dir + "/netmail/net", orvek::testing::BuildBase(msgs, next));
    return;
  }
  int num = 1;
  for (const Request& q : reqs) {
    orvek::fidomsg m;
    m.from = "Sysop " + orvek::pnode(q.orig);
    m.to = "AreaFix";
    m.subject = q.subject;
    m.date = "05 Mar 93  09:00:00";
    m.origzone = q.orig.zone, m.orignet = q.orig.net, m.orignode = q.orig.node;
    m.destzone = 2, m.destnet = 280, m.destnode = 1;
    m.attribute = 0x0101;
    unsigned char hdr[orvek::kFidoMsgSize];
    orvek::EncodeFidoMsg(m, hdr);
    // Same zone: no INTL; a point sender is told by FMPT.
    std::string body = q.orig.point ? "\x01"
                                      "FMPT " +
                                          std::to_string(q.orig.point) + "\r"
                                    : "";
    body += q.body;
    WriteText(dir + "/netmail/" + std::to_string(num++) + ".MSG",
              std::string(reinterpret_cast<const char*>(hdr), sizeof hdr) + body + '\0');
  }
}

// ------------------------------------------------------------------ running

struct Sample {
  double wall = 0, cpu = 0, peak_mb = 0;
  uint64_t rchar = 0, wchar = 0;
  int code = -1;
};

// Runs argv in `cwd` with output discarded; the I/O counts come from the finished process.
Sample Time(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Sample s;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(cwd.c_str()) != 0)
      _exit(127);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  siginfo_t si{};
  ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT);
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t v;
  while (io >> key >> v) {
    if (key == "rchar:") s.rchar = v;
    if (key == "wchar:") s.wchar = v;
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

// Runs are started by a small process forked before the hub is generated: a process
// reports as its peak memory the largest of its own and of the process it was forked
// from, so one forked from this generator would report the generator's memory.
class Spawner {
 public:
  Spawner() {
    int req[2], resp[2];
    if (::pipe(req) != 0 || ::pipe(resp) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ < 0) std::exit(1);
    if (pid_ == 0) {
      ::close(req[1]);
      ::close(resp[0]);
      Serve(req[0], resp[1]);
      _exit(0);
    }
    ::close(req[0]);
    ::close(resp[1]);
    req_ = req[1];
    resp_ = resp[0];
  }
  ~Spawner() {
    ::close(req_);
    ::close(resp_);
    ::waitpid(pid_, nullptr, 0);
  }
  Sample Run(const std::vector<std::string>& args, const std::string& cwd) {
    std::string msg = cwd + '\0';
    for (const std::string& a : args) msg += a + '\0';
    uint64_t n = msg.size();
    Sample s;
    if (!Put(req_, &n, sizeof n) || !Put(req_, msg.data(), msg.size()) ||
        !Get(resp_, &s, sizeof s)) {
      std::fprintf(stderr, "bench_hub: the process starting the runs is gone\n");
      std::exit(1);
    }
    return s;
  }

 private:
  static bool Put(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      ssize_t w = ::write(fd, c, n);
      if (w <= 0) return false;
      c += w, n -= static_cast<size_t>(w);
    }
    return true;
  }
  static bool Get(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
      ssize_t r = ::read(fd, c, n);
      if (r <= 0) return false;
      c += r, n -= static_cast<size_t>(r);
    }
    return true;
  }
  static void Serve(int in, int out) {
    uint64_t n;
    while (Get(in, &n, sizeof n)) {
      std::string msg(n, '\0');
      if (!Get(in, msg.data(), n)) return;
      std::vector<std::string> parts;
      for (size_t at = 0; at < msg.size();) {
        size_t z = msg.find('\0', at);
        parts.push_back(msg.substr(at, z - at));
        at = z + 1;
      }
      Sample s = Time(std::vector<std::string>(parts.begin() + 1, parts.end()), parts[0]);
      if (!Put(out, &s, sizeof s)) return;
    }
  }
  pid_t pid_ = -1;
  int req_ = -1, resp_ = -1;
};

// The copy floor: reads the files, writes `bytes` bytes.
int Floor(const std::string& out, uint64_t bytes, const std::vector<std::string>& in) {
  static char buf[65536];
  for (const std::string& f : in) {
    int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  while (bytes > 0) {
    size_t n = bytes < sizeof buf ? static_cast<size_t>(bytes) : sizeof buf;
    if (::write(fd, buf, n) != static_cast<ssize_t>(n)) return 1;
    bytes -= n;
  }
  return ::close(fd) == 0 ? 0 : 1;
}

// What the run had to read: the configuration, the AREAS.BBS-format file, the netmail.
std::vector<std::string> Inputs(const std::string& dir) {
  std::vector<std::string> in = {dir + "/squish.cfg", dir + "/areas.bbs"};
  std::vector<std::string> mail;
  for (const auto& e : fs::directory_iterator(dir + "/netmail")) mail.push_back(e.path().string());
  std::sort(mail.begin(), mail.end());
  in.insert(in.end(), mail.begin(), mail.end());
  return in;
}

// Did the run do the work? Every request answered and removed, links logged.
std::string Check(const std::string& dir, bool squish, int requests) {
  size_t linked = 0;
  {
    std::ifstream log(dir + "/orvek.log", std::ios::binary);
    std::string l;
    while (std::getline(log, l))
      if (l.find(" Linked (") != std::string::npos) ++linked;
  }
  if (linked < static_cast<size_t>(requests)) return "too few links logged";
  if (squish) {
    std::string sqd = orvek::testing::ReadFileBytes(dir + "/netmail/net.SQD");
    if (sqd.size() < 256) return "base missing";
    // Only replies are left: one per answered request, more for listings.
    uint32_t left = orvek::testing::G32(sqd, orvek::testing::kNumMsg);
    if (left < static_cast<uint32_t>(requests) * 95 / 100) return "too few replies";
    return "";
  }
  int replies = 0;
  for (int i = 1; i <= requests; ++i)
    if (fs::exists(dir + "/netmail/" + std::to_string(i) + ".MSG")) return "a request was left";
  for (const auto& e : fs::directory_iterator(dir + "/netmail")) (void)e, ++replies;
  if (replies < requests * 95 / 100) return "too few replies";
  return "";
}

struct Case {
  std::string name;
  int scale;
  bool squish;
  std::string master;
  std::vector<Sample> runs, floors;
  std::vector<double> ratio;  // run / floor, per round
  std::vector<Sample> others;
  std::vector<double> vs;  // run / other run, per round
  std::string fault, other_fault;
  int requests = 0;
  double cfg_mb = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
template <typename F>
std::vector<double> Of(const std::vector<Sample>& s, F f) {
  std::vector<double> v;
  for (const Sample& x : s) v.push_back(f(x));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "floor") {
    return Floor(argv[2], std::strtoull(argv[3], nullptr, 10),
                 std::vector<std::string>(argv + 4, argv + argc));
  }
  int runs = 5, scale = 1;
  std::string other;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--scale" && i + 1 < argc)
      scale = std::max(1, std::atoi(argv[++i]));
    else if (a == "--vs" && i + 1 < argc)
      other = fs::absolute(argv[++i]).string();
    else
      pos.push_back(a);
  }
  if (pos.size() != 2) {
    std::fprintf(stderr,
                 "usage: bench_hub [--runs N] [--scale S] [--vs OTHER_ORVEK] <orvek> <work dir>\n");
    return 2;
  }
  const std::string orvek = fs::absolute(pos[0]).string();
  const std::string work = fs::absolute(pos[1]).string();
  const std::string self_exe = fs::read_symlink("/proc/self/exe").string();
  Spawner spawner;  // before the hub takes memory here

  std::vector<Case> cases;
  for (int k : {1, 2}) {
    Size s{50000 * scale * k, 5000 * scale * k, 500 * scale * k, 2000 * scale * k};
    Hub h = Plan(s);
    for (bool squish : {true, false}) {
      Case c;
      c.scale = k;
      c.squish = squish;
      c.name = std::string(k == 1 ? "L " : "2L") + (squish ? "  Squish base" : "  *.MSG");
      c.master = work + "/master-" + std::to_string(k) + (squish ? "sq" : "msg");
      c.requests = s.requests;
      fs::remove_all(c.master);
      fs::create_directories(c.master);
      WriteConfig(h, c.master, squish);
      WriteNetmail(h, c.master, squish);
      c.cfg_mb = static_cast<double>(fs::file_size(c.master + "/squish.cfg")) / 1e6;
      cases.push_back(std::move(c));
    }
  }
  std::printf(
      "hub L: %d areas x %d links, %d nodes, %d-line AREAS.BBS-format file, %d requests "
      "(%d with %%QUERY, %d with %%LIST, %d with %%CHANGE); 2L doubles all but those\n",
      50000 * scale, kLinks, 5000 * scale, 500 * scale, 2000 * scale, kQueries, kLists, kChanges);
  std::printf(
      "%d rounds; in each, every hub is copied afresh before each timed command: the copy "
      "floor, orvek%s\n",
      runs, other.empty() ? "" : ", and the other orvek (alternating which goes first)");
  std::fflush(stdout);

  const std::string run = work + "/run";
  auto fresh = [&](const Case& c) {
    std::error_code ec;
    fs::remove_all(run, ec);
    fs::copy(c.master, run, fs::copy_options::recursive, ec);
    if (ec) {
      std::fprintf(stderr, "bench_hub: cannot copy %s: %s\n", c.master.c_str(),
                   ec.message().c_str());
      std::exit(1);
    }
    ::sync();
  };
  auto timed = [&](Case& c, const std::string& bin, std::string& fault) {
    fresh(c);
    Sample s = spawner.Run({bin, "squish.cfg"}, run);
    std::string f = Check(run, c.squish, c.requests);
    if (s.code != 0 && s.code != 2) f = "exit code " + std::to_string(s.code);
    if (!f.empty() && fault.empty()) fault = f;
    return s;
  };
  for (int round = 0; round < runs; ++round) {
    for (Case& c : cases) {
      Sample o, b;
      if (!other.empty() && round % 2) b = timed(c, other, c.other_fault);
      o = timed(c, orvek, c.fault);
      if (!other.empty() && round % 2 == 0) b = timed(c, other, c.other_fault);
      // The floor reads what the hub held before the run and writes what the run wrote.
      fresh(c);
      std::vector<std::string> floor_args = {self_exe, "floor", run + "/floor.out",
                                             std::to_string(o.wchar)};
      for (const std::string& f : Inputs(c.master)) floor_args.push_back(f);
      Sample f = spawner.Run(floor_args, run);
      c.runs.push_back(o);
      c.floors.push_back(f);
      c.ratio.push_back(o.wall / f.wall);
      if (!other.empty()) {
        c.others.push_back(b);
        c.vs.push_back(o.wall / b.wall);
      }
    }
  }
  fs::remove_all(run);

  std::printf("\n%-16s %7s %8s %8s %8s %8s %8s %10s %8s %8s %8s %7s %9s  %s\n", "hub", "cfg MB",
              "wall s", "min", "max", "cpu s", "floor s", "run/floor", "min", "max", "peak MB",
              "read MB", "written MB", "checks");
  for (const Case& c : cases) {
    auto wall = Of(c.runs, [](const Sample& s) { return s.wall; });
    auto cpu = Of(c.runs, [](const Sample& s) { return s.cpu; });
    auto peak = Of(c.runs, [](const Sample& s) { return s.peak_mb; });
    auto floor = Of(c.floors, [](const Sample& s) { return s.wall; });
    std::printf(
        "%-16s %7.1f %8.3f %8.3f %8.3f %8.3f %8.3f %10.2f %8.2f %8.2f %8.1f %7.1f %9.1f  %s\n",
        c.name.c_str(), c.cfg_mb, Median(wall), Min(wall), Max(wall), Median(cpu), Median(floor),
        Median(c.ratio), Min(c.ratio), Max(c.ratio), Max(peak),
        static_cast<double>(c.runs.back().rchar) / 1e6,
        static_cast<double>(c.runs.back().wchar) / 1e6,
        c.fault.empty() ? "ok" : ("FAILED: " + c.fault).c_str());
  }
  // Growth: 2L against L of the same round and netmail kind.
  std::printf("\n%-22s %8s %8s %8s\n", "growth (same round)", "median", "min", "max");
  for (size_t i = 0; i < 2; ++i) {
    const Case& l = cases[i];
    const Case& l2 = cases[i + 2];
    std::vector<double> g;
    for (size_t r = 0; r < l.runs.size(); ++r) g.push_back(l2.runs[r].wall / l.runs[r].wall);
    std::printf("%-22s %8.2f %8.2f %8.2f\n",
                (std::string("2L/L ") + (l.squish ? "Squish base" : "*.MSG")).c_str(), Median(g),
                Min(g), Max(g));
  }
  if (!other.empty()) {
    std::printf("\nagainst %s (same rounds)\n%-16s %9s %8s %8s %8s %10s %10s %8s %8s %8s  %s\n",
                other.c_str(), "hub", "other s", "min", "max", "peak MB", "its/floor", "this/other",
                "min", "max", "peak", "checks");
    for (const Case& c : cases) {
      auto wall = Of(c.others, [](const Sample& s) { return s.wall; });
      auto peak = Of(c.others, [](const Sample& s) { return s.peak_mb; });
      auto mine = Of(c.runs, [](const Sample& s) { return s.peak_mb; });
      std::vector<double> floor_ratio;
      for (size_t r = 0; r < c.others.size(); ++r)
        floor_ratio.push_back(c.others[r].wall / c.floors[r].wall);
      std::printf("%-16s %9.3f %8.3f %8.3f %8.1f %10.2f %10.2f %8.2f %8.2f %8.2f  %s\n",
                  c.name.c_str(), Median(wall), Min(wall), Max(wall), Max(peak),
                  Median(floor_ratio), Median(c.vs), Min(c.vs), Max(c.vs), Max(mine) / Max(peak),
                  c.other_fault.empty() ? "ok" : ("FAILED: " + c.other_fault).c_str());
    }
    for (size_t i = 0; i < 2; ++i) {
      std::vector<double> g;
      for (size_t r = 0; r < cases[i].others.size(); ++r)
        g.push_back(cases[i + 2].others[r].wall / cases[i].others[r].wall);
      std::printf("%-22s %8.2f %8.2f %8.2f\n",
                  (std::string("2L/L ") + (cases[i].squish ? "Squish base" : "*.MSG")).c_str(),
                  Median(g), Min(g), Max(g));
    }
  }
  bool ok = true;
  for (const Case& c : cases) ok = ok && c.fault.empty();
  return ok ? 0 : 1;
}
