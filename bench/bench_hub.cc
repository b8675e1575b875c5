// Whole runs of orvek on a generated hub, each next to its copy floor: the hub L, the hub
// L with a single request (L1), and 2L.
//
//   bench_hub [--runs N] [--scale S] [--vs OTHER_ORVEK] <orvek binary> <work dir>
//   bench_hub hub <L|L1|2L> <squish|msg> <dir> [--scale S]   writes one hub and exits
//   bench_hub floor <plan file>                               the copy floor of one run
//
// The hub at scale 1 (L): 50,000 areas with 20 links each, 5,000 nodes with passwords,
// groups, levels and AKAs, an AREAS.BBS-format file of 500 lines, and 2,000 requests that
// link, unlink, are refused (unknown area, group, level, already linked, not linked, bad
// password, unknown node, a node that may not link), plus a few with %QUERY, %LIST and
// %CHANGE. The requests are written once into a Squish base and once as a *.MSG
// directory, so there are two hubs per size. 2L doubles areas, nodes, the AREAS.BBS-format
// file and the requests; the listing and %CHANGE requests stay as many, so each listing is
// twice as long and the reply bytes grow in step with the hub. L1 is the hub L with one
// request of five lines, the run a hub makes after most tosses: three links, one unlink,
// and a link to an area the node already has.
//
// The copy floor of a run is what any program doing the same job safely must pay. An
// untimed first run of each hub shows what the job is (what changed between the hub
// before and after it); the floor then reads every file the run reads (configuration,
// AREAS.BBS-format file, netmail), replaces each file the run replaced with one of the
// new size (temporary file, fsync, rename, fsync of the directory), creates as many
// netmail files as the run left new ones and writes their bytes, writes the rest of the
// bytes the run wrote (its own I/O accounting) into one file, and removes the netmail
// files the run removed. Every round times the floor and the run (and, with --vs, another
// build) each on a fresh copy of the hub, in an order that turns from round to round, so
// the ratios are taken within one round; the tables give median, min and max over rounds.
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
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvek/core/address.h"
#include "orvek/core/fidomsg.h"
#include "tests/support/squish_builder.h"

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

// L1's request: what a node sends after most tosses. Three areas it may have, one it
// drops, and one it already has (answered, nothing to change).
std::vector<Request> OneRequest(const Hub& h) {
  const int n = 1234;  // a node, not a point, that may link, with four groups of five
  Rng r{11};
  Request m;
  m.orig = NodeAddr(n);
  m.subject = h.password[static_cast<size_t>(n)];
  const auto& mine = h.linked[static_cast<size_t>(n)];
  std::string& b = m.body;
  b = "\x01MSGID: " + orvek::pnode(m.orig) + " 5a1b2c3d\r";
  for (int k = 0; k < 3; ++k) b += "+" + Tag(Unlinked(h, n, r.Below(h.size.areas))) + "\r";
  // Areas it has, in its groups and at its level (others it is not shown as linked to).
  std::vector<int> open;
  for (int a : mine)
    if (!HighLevel(a) && InGroups(n, AreaGroup(a))) open.push_back(a);
  b += "-" + Tag(open[open.size() / 2]) + "\r";
  b += "+" + Tag(open[open.size() / 3]) + "\r";
  b += "--- \r";
  return {m};
}

void WriteNetmail(const std::vector<Request>& reqs, const std::string& dir, bool squish) {
  fs::create_directories(dir + "/netmail");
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

// ------------------------------------------------------------------ the copy floor

// The floor's work, one step a line, carried out in the order given (paths relative to
// the hub):
//   read PATH             read the file whole
//   replace PATH BYTES    write a temporary file of BYTES beside PATH, fsync it, rename
//                         it over PATH, fsync the directory
//   create DIR N BYTES    create N new files in DIR holding BYTES between them
//   write PATH BYTES      write BYTES into a new file
//   remove PATH           remove the file
struct FloorPlan {
  std::vector<std::string> read;
  std::vector<std::pair<std::string, uint64_t>> replace;
  int created = 0;
  uint64_t created_bytes = 0;
  uint64_t rest = 0;
  // Bytes the run wrote into files it replaced with the same bytes: no part of the floor.
  uint64_t unchanged = 0;
  std::vector<std::string> removed;

  // The safe order: the inputs read; the configuration saved before anything tells a
  // node about it; the replies written; only then the answered requests removed.
  std::string Text() const {
    std::string t;
    for (const std::string& f : read) t += "read " + f + "\n";
    for (const auto& [f, n] : replace) t += "replace " + f + " " + std::to_string(n) + "\n";
    if (created > 0)
      t += "create netmail " + std::to_string(created) + " " + std::to_string(created_bytes) + "\n";
    t += "write floor.out " + std::to_string(rest) + "\n";
    for (const std::string& f : removed) t += "remove " + f + "\n";
    return t;
  }
};

int FloorFail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "bench_hub floor: cannot %s %s\n", what.c_str(), path.c_str());
  return 1;
}

char floor_buf[65536];

bool WriteBytes(int fd, uint64_t bytes) {
  while (bytes > 0) {
    size_t n = bytes < sizeof floor_buf ? static_cast<size_t>(bytes) : sizeof floor_buf;
    if (::write(fd, floor_buf, n) != static_cast<ssize_t>(n)) return false;
    bytes -= n;
  }
  return true;
}

bool SyncDirOf(const std::string& path) {
  std::string dir = fs::path(path).parent_path().string();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

int Floor(const std::string& plan_path) {
  std::ifstream plan(plan_path);
  std::string step, path;
  while (plan >> step >> path) {
    if (step == "read") {
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) return FloorFail("open", path);
      ssize_t n;
      while ((n = ::read(fd, floor_buf, sizeof floor_buf)) > 0) {
      }
      ::close(fd);
      if (n < 0) return FloorFail("read", path);
    } else if (step == "replace") {
      uint64_t bytes = 0;
      plan >> bytes;
      const std::string temp = path + ".floor";
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return FloorFail("create", temp);
      bool ok = WriteBytes(fd, bytes) && ::fsync(fd) == 0;
      if (::close(fd) != 0 || !ok) return FloorFail("write", temp);
      if (::rename(temp.c_str(), path.c_str()) != 0) return FloorFail("rename", temp);
      if (!SyncDirOf(path)) return FloorFail("sync the directory of", path);
    } else if (step == "create") {
      int count = 0;
      uint64_t bytes = 0;
      plan >> count >> bytes;
      for (int i = 0; i < count; ++i) {
        const std::string f = path + "/floor" + std::to_string(i) + ".MSG";
        int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return FloorFail("create", f);
        // The bytes shared out evenly, the remainder with the first file.
        uint64_t mine = bytes / static_cast<uint64_t>(count) +
                        (i == 0 ? bytes % static_cast<uint64_t>(count) : 0);
        bool ok = WriteBytes(fd, mine);
        if (::close(fd) != 0 || !ok) return FloorFail("write", f);
      }
    } else if (step == "write") {
      uint64_t bytes = 0;
      plan >> bytes;
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) return FloorFail("create", path);
      bool ok = WriteBytes(fd, bytes);
      if (::close(fd) != 0 || !ok) return FloorFail("write", path);
    } else if (step == "remove") {
      if (::unlink(path.c_str()) != 0) return FloorFail("remove", path);
    } else {
      return FloorFail("understand the step", step);
    }
  }
  return 0;
}

// ------------------------------------------------------------------ the hubs and the rounds

enum class Kind { kL, kL1, k2L };
const char* KindName(Kind k) { return k == Kind::kL ? "L" : k == Kind::kL1 ? "L1" : "2L"; }

Size SizeOf(Kind k, int scale) {
  int m = k == Kind::k2L ? 2 : 1;
  return Size{50000 * scale * m, 5000 * scale * m, 500 * scale * m, 2000 * scale * m};
}

void WriteHub(const Hub& h, Kind k, bool squish, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteConfig(h, dir, squish);
  WriteNetmail(k == Kind::kL1 ? OneRequest(h) : Requests(h), dir, squish);
}

// Every regular file below `dir`, relative to it, with its size.
std::map<std::string, uint64_t> Files(const std::string& dir) {
  std::map<std::string, uint64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = e.file_size();
  return out;
}

bool SameBytes(const std::string& a, const std::string& b) {
  return orvek::testing::ReadFileBytes(a) == orvek::testing::ReadFileBytes(b);
}

// The inode numbers of the files a run may replace, to tell afterwards which it did.
std::map<std::string, ino_t> Inodes(const std::string& dir) {
  std::map<std::string, ino_t> out;
  for (const char* f : {"squish.cfg", "areas.bbs"}) {
    struct stat st {};
    if (::stat((dir + "/" + f).c_str(), &st) == 0) out[f] = st.st_ino;
  }
  return out;
}

// The floor of the run that turned the hub `before` into `after`, writing `written` bytes;
// `inodes` are those of the run's copy before the run.
FloorPlan PlanFloor(const std::string& before, const std::string& after, bool squish,
                    uint64_t written, const std::map<std::string, ino_t>& inodes) {
  FloorPlan p;
  const auto old_files = Files(before);
  const auto new_files = Files(after);
  for (const auto& [f, size] : old_files) {
    (void)size;
    if (f == "squish.cfg" || f == "areas.bbs" || f.rfind("netmail/", 0) == 0) p.read.push_back(f);
  }
  uint64_t accounted = 0;
  const auto now = Inodes(after);
  for (const char* f : {"squish.cfg", "areas.bbs"}) {
    auto it = new_files.find(f);
    if (it == new_files.end()) continue;
    if (SameBytes(before + "/" + f, after + "/" + f)) {
      if (inodes.count(f) && now.count(f) && inodes.at(f) != now.at(f)) {
        p.unchanged += it->second;
        accounted += it->second;
      }
      continue;
    }
    p.replace.emplace_back(f, it->second);
    accounted += it->second;
  }
  if (!squish) {
    for (const auto& [f, size] : new_files)
      if (f.rfind("netmail/", 0) == 0 && !old_files.count(f)) ++p.created, p.created_bytes += size;
    for (const auto& [f, size] : old_files)
      if (f.rfind("netmail/", 0) == 0 && !new_files.count(f)) p.removed.push_back(f);
    accounted += p.created_bytes;
  }
  // The rest: the log, the replies appended to a Squish base, the frames relinked.
  p.rest = written > accounted ? written - accounted : 0;
  return p;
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
  const int want = std::max(1, requests * 95 / 100);
  if (squish) {
    std::string sqd = orvek::testing::ReadFileBytes(dir + "/netmail/net.SQD");
    if (sqd.size() < 256) return "base missing";
    // Only replies are left: one per answered request, more for listings.
    uint32_t left = orvek::testing::G32(sqd, orvek::testing::kNumMsg);
    if (left < static_cast<uint32_t>(want)) return "too few replies";
    return "";
  }
  int replies = 0;
  for (int i = 1; i <= requests; ++i)
    if (fs::exists(dir + "/netmail/" + std::to_string(i) + ".MSG")) return "a request was left";
  for (const auto& e : fs::directory_iterator(dir + "/netmail")) (void)e, ++replies;
  if (replies < want) return "too few replies";
  return "";
}

struct Case {
  std::string name;
  Kind kind;
  bool squish;
  std::string master, plan_file;
  FloorPlan plan;
  std::vector<Sample> runs, floors, others;
  std::vector<double> ratio;  // run / floor, per round
  std::vector<double> vs;     // run / other run, per round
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

const Case* Find(const std::vector<Case>& cases, Kind k, bool squish) {
  for (const Case& c : cases)
    if (c.kind == k && c.squish == squish) return &c;
  return nullptr;
}

// Per round, a's wall time over b's.
std::vector<double> Growth(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  std::vector<double> g;
  for (size_t r = 0; r < a.size() && r < b.size(); ++r) g.push_back(a[r].wall / b[r].wall);
  return g;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_hub [--runs N] [--scale S] [--vs OTHER_ORVEK] <orvek> <work dir>\n"
               "       bench_hub hub <L|L1|2L> <squish|msg> <dir> [--scale S]\n"
               "       bench_hub floor <plan file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "floor") return Floor(argv[2]);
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
  if (!pos.empty() && pos[0] == "hub") {
    if (pos.size() != 4 || (pos[2] != "squish" && pos[2] != "msg")) return Usage();
    Kind k;
    if (pos[1] == "L")
      k = Kind::kL;
    else if (pos[1] == "L1")
      k = Kind::kL1;
    else if (pos[1] == "2L")
      k = Kind::k2L;
    else
      return Usage();
    WriteHub(Plan(SizeOf(k, scale)), k, pos[2] == "squish", pos[3]);
    return 0;
  }
  if (pos.size() != 2) return Usage();
  const std::string orvek = fs::absolute(pos[0]).string();
  const std::string work = fs::absolute(pos[1]).string();
  const std::string self_exe = fs::read_symlink("/proc/self/exe").string();
  Spawner spawner;  // before the hub takes memory here

  std::vector<Case> cases;
  for (Kind k : {Kind::kL, Kind::kL1, Kind::k2L}) {
    Hub h = Plan(SizeOf(k, scale));
    for (bool squish : {true, false}) {
      Case c;
      c.kind = k;
      c.squish = squish;
      c.name = std::string(KindName(k)) + (squish ? "  Squish base" : "  *.MSG");
      const std::string id = std::string(KindName(k)) + (squish ? "sq" : "msg");
      c.master = work + "/master-" + id;
      c.plan_file = work + "/floor-" + id + ".plan";
      c.requests = k == Kind::kL1 ? 1 : h.size.requests;
      WriteHub(h, k, squish, c.master);
      c.cfg_mb = static_cast<double>(fs::file_size(c.master + "/squish.cfg")) / 1e6;
      cases.push_back(std::move(c));
    }
  }
  std::printf(
      "hub L: %d areas x %d links, %d nodes, %d-line AREAS.BBS-format file, %d requests "
      "(%d with %%QUERY, %d with %%LIST, %d with %%CHANGE); 2L doubles all but those; L1 is "
      "L with one request (3 links, 1 unlink, 1 already linked)\n",
      50000 * scale, kLinks, 5000 * scale, 500 * scale, 2000 * scale, kQueries, kLists, kChanges);
  std::printf(
      "1 untimed run of each hub to find its floor's work, then %d rounds; in each, every hub "
      "is copied afresh before each timed command: the copy floor, orvek%s (the order turns "
      "by round)\n",
      runs, other.empty() ? "" : ", the other orvek");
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
  // The untimed first run of each hub: the floor's work is read off what it did.
  for (Case& c : cases) {
    fresh(c);
    const auto inodes = Inodes(run);
    Sample s = spawner.Run({orvek, "squish.cfg"}, run);
    std::string f = Check(run, c.squish, c.requests);
    if (s.code != 0 && s.code != 2) f = "exit code " + std::to_string(s.code);
    if (!f.empty()) c.fault = f;
    c.plan = PlanFloor(c.master, run, c.squish, s.wchar, inodes);
    WriteText(c.plan_file, c.plan.Text());
  }
  for (int round = 0; round < runs; ++round) {
    for (Case& c : cases) {
      // 0: the floor, 1: this build, 2: the other build; started in turn from `round`.
      const int n = other.empty() ? 2 : 3;
      for (int i = 0; i < n; ++i) {
        switch ((round + i) % n) {
          case 0: {
            fresh(c);
            Sample f = spawner.Run({self_exe, "floor", c.plan_file}, run);
            if (f.code != 0 && c.fault.empty()) c.fault = "the floor failed";
            c.floors.push_back(f);
            break;
          }
          case 1:
            c.runs.push_back(timed(c, orvek, c.fault));
            break;
          default:
            c.others.push_back(timed(c, other, c.other_fault));
            break;
        }
      }
      c.ratio.push_back(c.runs.back().wall / c.floors.back().wall);
      if (!other.empty()) c.vs.push_back(c.runs.back().wall / c.others.back().wall);
    }
  }
  fs::remove_all(run);

  std::printf("\nthe floors (what a safe program doing each run's job must do, in this order)\n");
  std::printf(
      "(same MB: what the run wrote into files it replaced with the same bytes; "
      "not in the floor)\n");
  std::printf("%-16s %8s %12s %9s %9s %9s %9s %9s\n", "hub", "read MB", "replaced MB", "created",
              "in MB", "rest MB", "removed", "same MB");
  for (const Case& c : cases) {
    uint64_t replaced = 0;
    for (const auto& r : c.plan.replace) replaced += r.second;
    std::printf("%-16s %8.1f %12.1f %9d %9.1f %9.3f %9zu %9.3f\n", c.name.c_str(),
                static_cast<double>(c.floors.back().rchar) / 1e6,
                static_cast<double>(replaced) / 1e6, c.plan.created,
                static_cast<double>(c.plan.created_bytes) / 1e6,
                static_cast<double>(c.plan.rest) / 1e6, c.plan.removed.size(),
                static_cast<double>(c.plan.unchanged) / 1e6);
  }

  std::printf("\n%-16s %7s %8s %8s %8s %8s %8s %9s %10s %8s %8s %8s %7s %9s  %s\n", "hub", "cfg MB",
              "wall s", "min", "max", "cpu s", "floor s", "floor cpu", "run/floor", "min", "max",
              "peak MB", "read MB", "written MB", "checks");
  for (const Case& c : cases) {
    auto wall = Of(c.runs, [](const Sample& s) { return s.wall; });
    auto cpu = Of(c.runs, [](const Sample& s) { return s.cpu; });
    auto peak = Of(c.runs, [](const Sample& s) { return s.peak_mb; });
    auto floor = Of(c.floors, [](const Sample& s) { return s.wall; });
    auto floor_cpu = Of(c.floors, [](const Sample& s) { return s.cpu; });
    std::printf(
        "%-16s %7.1f %8.3f %8.3f %8.3f %8.3f %8.3f %9.3f %10.2f %8.2f %8.2f %8.1f %7.1f %9.1f  "
        "%s\n",
        c.name.c_str(), c.cfg_mb, Median(wall), Min(wall), Max(wall), Median(cpu), Median(floor),
        Median(floor_cpu), Median(c.ratio), Min(c.ratio), Max(c.ratio), Max(peak),
        static_cast<double>(c.runs.back().rchar) / 1e6,
        static_cast<double>(c.runs.back().wchar) / 1e6,
        c.fault.empty() ? "ok" : ("FAILED: " + c.fault).c_str());
  }

  // The targets, each a ratio taken within one round.
  std::printf("\n%-26s %8s %8s %8s %8s  %s\n", "target (same round)", "median", "min", "max",
              "goal", "median meets it");
  auto target = [](const std::string& what, const std::vector<double>& v, double goal) {
    if (v.empty()) return;
    std::printf("%-26s %8.2f %8.2f %8.2f %8.2f  %s\n", what.c_str(), Median(v), Min(v), Max(v),
                goal, Median(v) <= goal ? "yes" : "no");
  };
  for (bool squish : {true, false}) {
    const char* kind = squish ? "Squish base" : "*.MSG";
    target(std::string("L/floor ") + kind, Find(cases, Kind::kL, squish)->ratio, 4);
    target(std::string("L1/floor ") + kind, Find(cases, Kind::kL1, squish)->ratio, 2);
    target(std::string("2L/L ") + kind,
           Growth(Find(cases, Kind::k2L, squish)->runs, Find(cases, Kind::kL, squish)->runs), 2.2);
    auto peak = Of(Find(cases, Kind::kL, squish)->runs, [](const Sample& s) { return s.peak_mb; });
    std::printf("%-26s %8.1f %8.1f %8.1f %8.1f  %s\n",
                (std::string("peak MB at L ") + kind).c_str(), Median(peak), Min(peak), Max(peak),
                30.0,
                Max(peak) < 30      ? "yes (largest too)"
                : Median(peak) < 30 ? "yes"
                                    : "no");
  }

  if (!other.empty()) {
    std::printf("\nagainst %s (same rounds)\n%-16s %9s %8s %8s %8s %10s %10s %8s %8s %8s  %s\n",
                other.c_str(), "hub", "other s", "min", "max", "peak MB", "its/floor", "this/other",
                "min", "max", "peak", "checks");
    for (const Case& c : cases) {
      auto wall = Of(c.others, [](const Sample& s) { return s.wall; });
      auto peak = Of(c.others, [](const Sample& s) { return s.peak_mb; });
      auto mine = Of(c.runs, [](const Sample& s) { return s.peak_mb; });
      std::vector<double> floor_ratio = Growth(c.others, c.floors);
      std::printf("%-16s %9.3f %8.3f %8.3f %8.1f %10.2f %10.2f %8.2f %8.2f %8.2f  %s\n",
                  c.name.c_str(), Median(wall), Min(wall), Max(wall), Max(peak),
                  Median(floor_ratio), Median(c.vs), Min(c.vs), Max(c.vs), Max(mine) / Max(peak),
                  c.other_fault.empty() ? "ok" : ("FAILED: " + c.other_fault).c_str());
    }
    for (bool squish : {true, false}) {
      auto g =
          Growth(Find(cases, Kind::k2L, squish)->others, Find(cases, Kind::kL, squish)->others);
      std::printf("%-22s %8.2f %8.2f %8.2f\n",
                  (std::string("2L/L ") + (squish ? "Squish base" : "*.MSG")).c_str(), Median(g),
                  Min(g), Max(g));
    }
  }
  bool ok = true;
  for (const Case& c : cases) ok = ok && c.fault.empty();
  return ok ? 0 : 1;
}
