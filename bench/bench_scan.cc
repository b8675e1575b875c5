// Times the netmail scan of a Squish base full of requests that are all answered and
// removed (the reply written through the reply writer, as the request interpreter does),
// and the writer adding as many replies to an empty base.
// Usage: bench_scan <count> <work directory>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvek/driver/scan.h"
#include "orvek/output/writer.h"
#include "orvek/squish/squish.h"
#include "tests/squish_builder.h"

using namespace orvek;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Setup(Orvek& o, const std::string& base) {
  o.mynode[0] = {2, 280, 1, 0};
  o.areafix[0] = "ORVEK";
  o.areafix[1] = "AREAFIX";
  o.maxnets = 1;
  o.nets[0].netmail = base;
  o.nets[0].SQUISH = 1;
  o.nets[0].name = "Netmail";
  o.origin = "Bench Hub";
  o.sqfoot = "@";
}

void Reply(Orvek& o, const fidomsg& req) {
  fidomsg r;
  r.destzone = req.origzone, r.destnet = req.orignet, r.destnode = req.orignode;
  r.origzone = req.destzone, r.orignet = req.destnet, r.orignode = req.destnode;
  msgfile f = initmsg(o, r, req.from.c_str(), "Orvek", "Your Orvek Request", 0x0101);
  fmsg(o, f, 0x0101, r);
  msgputs(o, f, "%-20s %s\r", "FIDO.TEST", "Linked");
  endmsg(o, f, r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_scan <count> <dir>\n");
    return 2;
  }
  int n = std::atoi(argv[1]);
  std::string dir = argv[2];
  PosixEnv env;

  // A base of n requests, each with a MSGID kludge, all to the robot at the main address.
  std::vector<testing::SqMsg> msgs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    msgs[static_cast<size_t>(i)].ctrl = "\x01MSGID: 2:280/5 " + std::to_string(10000000 + i);
    msgs[static_cast<size_t>(i)].orig[2] = static_cast<uint16_t>(2 + i % 1000);
  }
  std::string base = dir + "/scan";
  testing::WriteBase(base, testing::BuildBase(msgs));
  msgs.clear();
  msgs.shrink_to_fit();

  Orvek o(env);
  Setup(o, base);
  scanhooks h;
  long handled = 0;
  h.request = [&](Orvek& oo, fidomsg& m, std::string&, std::string) {
    Reply(oo, m);
    ++handled;
    return 1;
  };
  fidomsg msg;
  auto t0 = std::chrono::steady_clock::now();
  scan(o, msg, h);
  double scan_s = Seconds(t0);

  // The result must be the replies alone.
  if (OpenSquish(o, base) != 0) return 1;
  bool ok = handled == n && o.sq.SQHDR.num_msg == static_cast<uint32_t>(n);
  CloseSquish(o);

  // The writer alone: n replies into an empty base.
  std::string wbase = dir + "/write";
  testing::WriteBase(wbase, testing::BuildBase({}));
  Orvek w(env);
  Setup(w, wbase);
  fidomsg req;
  req.origzone = 2, req.orignet = 280, req.orignode = 5;
  req.destzone = 2, req.destnet = 280, req.destnode = 1;
  req.from = "Node Five";
  t0 = std::chrono::steady_clock::now();
  if (OpenSquish(w, wbase) != 0) return 1;
  for (int i = 0; i < n; ++i) Reply(w, req);
  CloseSquish(w);
  double write_s = Seconds(t0);

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("squish n=%d  scan+reply+kill %.3f s  writer %.3f s  peak %ld KiB  %s\n", n, scan_s,
              write_s, ru.ru_maxrss, ok ? "ok" : "WRONG RESULT");
  return ok ? 0 : 1;
}
