// Times the request interpreter on a large hub built in memory: a request of L link and
// unlink lines against A areas, and a %LIST of the A areas, at size N and 2N.
// Usage: bench_request [areas lines]   (default 50000 5000, then twice that)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvek/core/records.h"
#include "orvek/platform/env.h"
#include "orvek/platform/text.h"
#include "orvek/request/domsg.h"

namespace {

using namespace orvek;

double Seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Bench(PosixEnv& env, const std::string& dir, int areas, int lines) {
  Orvek o(env);
  std::filesystem::create_directories(dir);
  o.rec.nets[0].netmail = dir;
  o.rec.nets[0].MSGNUM = 1;
  o.rec.maxnets = 1;
  o.cfg.mynode[0] = {2, 280, 1, 0};
  o.log.logfile = dir + "/orvek.log";  // the log lines are part of the work, kept off the console
  node* last = nullptr;
  for (int i = 0; i < 2000; ++i) {  // many nodes: the sender is found by address
    last = newnode(o, last);
    last->node[0] = {2, static_cast<uint16_t>(300 + i / 500), static_cast<uint16_t>(i % 500 + 1),
                     0};
  }
  echoarea* after = nullptr;
  for (int i = 0; i < areas; ++i) {
    after = newarea(o, strf("AREA.%06d", i), after, false);
    after->shortdesc = "Benchmark area";
    for (int s = 0; s < 20; ++s) after->nodes[s] = {2, 280, static_cast<uint16_t>(1000 + s), 0};
  }
  fidomsg req;
  req.from = "Bench";
  req.to = "AreaFix";
  req.origzone = 2, req.orignet = 303, req.orignode = 250;
  req.destzone = 2, req.destnet = 280, req.destnode = 1;

  std::string body;
  for (int i = 0; i < lines; ++i)
    body += strf("%sAREA.%06d\r", i % 3 == 2 ? "-" : "+", (i * 7919) % areas);
  auto t0 = std::chrono::steady_clock::now();
  domsg(o, req, body, "");
  double t_lines = Seconds(t0);

  std::string list = "%LIST\r";
  t0 = std::chrono::steady_clock::now();
  domsg(o, req, list, "");
  double t_list = Seconds(t0);
  std::printf("request: %6d areas %6d lines  %8.3f s   %%LIST of %6d areas  %8.3f s\n", areas,
              lines, t_lines, areas, t_list);
}

}  // namespace

int main(int argc, char** argv) {
  int areas = argc > 2 ? std::atoi(argv[1]) : 50000;
  int lines = argc > 2 ? std::atoi(argv[2]) : 5000;
  PosixEnv env;
  std::string base = std::filesystem::temp_directory_path().string() + "/orvek-bench-request-" +
                     std::to_string(getpid());
  Bench(env, base + "/n", areas, lines);
  Bench(env, base + "/2n", 2 * areas, 2 * lines);
  std::filesystem::remove_all(base);
  return 0;
}
