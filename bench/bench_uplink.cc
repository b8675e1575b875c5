// Times the check of an uplink's reply against the forward queue: a reply of R lines from
// the uplink's area manager, none of which confirms anything, against P pending records.
// The check should grow with R + P, not with R × P.
// Usage: bench_uplink <reply lines> <pending records>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvek/core/records.h"
#include "orvek/driver/upkeep.h"

using namespace orvek;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: bench_uplink <reply lines> <pending records>\n");
    return 2;
  }
  const long lines = std::atol(argv[1]), pending = std::atol(argv[2]);
  PosixEnv env;
  Orvek o(env);
  o.cfg.mynode[0] = {2, 280, 1, 0};
  node* up = newnode(o, &o.rec.nodes);
  up->node[0] = {2, 280, 100, 0};
  aforward_t* fw = newafwrd(o, up);
  fw->areafix = "AreaFix";
  fw->added = "ADDED";
  fw->node = o.cfg.mynode[0];
  que_t* tail = &o.rec.mque;
  for (long i = 0; i < pending; ++i) {
    tail = newque(o, tail);
    tail->name = "AREA." + std::to_string(i);
    tail->uplink = up->node[0];
    tail->mynode = o.cfg.mynode[0];
  }
  fidomsg msg;
  msg.from = "AreaFix";
  msg.to = "Sysop";
  msg.orignet = 280, msg.orignode = 100, msg.origzone = 2;
  msg.destnet = 280, msg.destnode = 1, msg.destzone = 2;
  std::string text;
  for (long i = 0; i < lines; ++i) text += "OTHER." + std::to_string(i) + "   not available here\r";
  text += "--- Area manager\r";
  int disposed = 0;
  auto t0 = std::chrono::steady_clock::now();
  chkuplink(o, msg, text, [&]() -> int16_t {
    ++disposed;
    return 0;
  });
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long left = 0;
  for (const que_t* q = o.rec.mque.next; q; q = q->next) ++left;
  std::printf("uplink reply: %ld lines against %ld pending records: %.3f s (%ld still pending)\n",
              lines, pending, s, left);
  return left == pending && disposed == 0 ? 0 : 1;
}
