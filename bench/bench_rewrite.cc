// Times the configuration rewrite against a plain copy of the same file. A configuration
// of <areas> areas is read, <changed> of them get one more link, and the rewrite writes the
// file back (temporary file, sync, backup link, rename); the plain copy reads the file and
// writes it into a new file, synced and renamed. Best of five runs each; the time the
// rewrite spends syncing and on the backup link and the renames is shown apart.
//
//   bench_rewrite <work dir> <areas> <changed>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "orvek/config/readcfg.h"
#include "orvek/core/areatags.h"
#include "orvek/driver/rewrite.h"
#include "orvek/platform/env.h"
#include "orvek/request/links.h"

namespace {

constexpr int kNodes = 5000;
constexpr int kLinks = 20;

void Generate(const std::string& path, int areas) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << "Address 2:280/1\r\n";
  for (int n = 0; n < kNodes; ++n) {
    f << ";Node 2:" << 1000 + n / 500 << "/" << n % 500 + 1 << "\r\n";
    f << ";NodePass SECRET" << n << "\r\n;NodeGrps ABC\r\n";
  }
  for (int a = 0; a < areas; ++a) {
    f << "EchoArea AREA." << a << " /var/spool/echo/area" << a << " -$";
    int start = (a * 7) % (kNodes - kLinks);
    int lastnet = -1;
    for (int l = 0; l < kLinks; ++l) {
      int n = start + l;
      int net = 1000 + n / 500, num = n % 500 + 1;
      if (l == 0)
        f << " 2:" << net << "/" << num;
      else if (net != lastnet)
        f << " " << net << "/" << num;
      else
        f << " " << num;
      lastnet = net;
    }
    f << "\r\n;EchoSDesc Area number " << a << "\r\n";
  }
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The real system, with the time spent syncing and in directory operations (the backup
// link, the rename, the removal of the older backup) counted, so the report can tell the
// cost of keeping the file safe from the cost of producing its lines.
class TimedEnv : public orvek::PosixEnv {
 public:
  double sync = 0, names = 0;
  int Sync(int fd) override {
    return Timed(sync, [&] { return PosixEnv::Sync(fd); });
  }
  int Remove(const std::string& p) override {
    return Timed(names, [&] { return PosixEnv::Remove(p); });
  }
  int Link(const std::string& a, const std::string& b) override {
    return Timed(names, [&] { return PosixEnv::Link(a, b); });
  }
  int Rename(const std::string& a, const std::string& b) override {
    return Timed(names, [&] { return PosixEnv::Rename(a, b); });
  }

 private:
  template <typename F>
  int Timed(double& total, F f) {
    auto t0 = std::chrono::steady_clock::now();
    int r = f();
    total += Seconds(t0);
    return r;
  }
};

// Read, write into a new file, sync, rename: what replacing the file costs at the least.
bool PlainCopy(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY);
  std::string tmp = to + ".tmp";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return false;
  static char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) break;
    ok = ok && ::write(out, buf, static_cast<size_t>(n)) == n;
  }
  ok = ok && ::fsync(out) == 0;
  ::close(out);
  ::close(in);
  return ok && ::rename(tmp.c_str(), to.c_str()) == 0;
}

void Measure(const std::string& dir, int areas, int changed) {
  ::mkdir(dir.c_str(), 0777);
  const std::string cfg = dir + "/squish.cfg";
  Generate(cfg, areas);
  struct stat st {};
  ::stat(cfg.c_str(), &st);

  TimedEnv env;
  orvek::Orvek o(env);
  o.cfg.squishcfg = cfg;
  orvek::readcfg(o, cfg);
  orvek::node extra;
  extra.node[0] = {2, 999, 1, 0};
  int step = changed > 0 ? areas / changed : areas + 1;
  int count = 0;
  for (int a = 0; a < areas && count < changed; a += step, ++count)
    orvek::addnode(o, *orvek::findarea(o, "AREA." + std::to_string(a)), extra);

  // Each round rewrites the file as generated: a file already holding the changes would
  // not be replaced at all.
  const std::string first = dir + "/first.cfg";
  if (!PlainCopy(cfg, first)) std::fprintf(stderr, "copy failed\n");
  double rewrite = 1e9, copy = 1e9, safe = 0;
  for (int i = 0; i < 5; ++i) {
    if (!PlainCopy(first, cfg)) std::fprintf(stderr, "copy failed\n");
    env.sync = env.names = 0;
    auto t0 = std::chrono::steady_clock::now();
    orvek::rewrite_result r = orvek::rewritecfg(o);
    double t = Seconds(t0);
    if (t < rewrite) {
      rewrite = t;
      safe = env.sync + env.names;
    }
    if (!r.replaced) std::fprintf(stderr, "rewrite failed\n");
    t0 = std::chrono::steady_clock::now();
    if (!PlainCopy(cfg, dir + "/copy.cfg")) std::fprintf(stderr, "copy failed\n");
    copy = std::min(copy, Seconds(t0));
  }
  std::printf(
      "rewrite %d areas (%.1f MB), %d changed: %.3f s (%.3f s of it syncing, backup and rename); "
      "plain copy %.3f s; ratio %.2f\n",
      areas, st.st_size / 1e6, count, rewrite, safe, copy, rewrite / copy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_rewrite <dir> <areas> <changed>\n");
    return 2;
  }
  Measure(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  return 0;
}
