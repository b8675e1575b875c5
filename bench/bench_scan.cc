// Times the netmail scan of an area full of requests that are all answered (the reply
// written through the reply writer, as the request interpreter does) and then disposed
// of: a Squish base (removed in one batch) and a *.MSG directory (files deleted); and the
// writer adding as many replies to an empty base.
// Usage: bench_scan <requests in the base> <requests in the directory> <work directory>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvek/core/fidomsg.h"
#include "orvek/driver/scan.h"
#include "orvek/output/writer.h"
#include "orvek/squish/squish.h"
#include "tests/support/squish_builder.h"

using namespace orvek;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Setup(Orvek& o, const std::string& area, bool squish) {
  o.cfg.mynode[0] = {2, 280, 1, 0};
  o.cfg.areafix[0] = "ORVEK";
  o.cfg.areafix[1] = "AREAFIX";
  o.rec.maxnets = 1;
  o.rec.nets[0].netmail = area;
  o.rec.nets[0].SQUISH = squish;
  o.rec.nets[0].name = "Netmail";
  o.rec.nets[0].MSGNUM = 1000000;
  o.cfg.origin = "Bench Hub";
  o.cfg.sqfoot = "@";
}

void Reply(Orvek& o, const fidomsg& req) {
  fidomsg r;
  r.destzone = req.origzone, r.destnet = req.orignet, r.destnode = req.orignode;
  r.origzone = req.destzone, r.orignet = req.destnet, r.orignode = req.destnode;
  msgfile f = initmsg(o, r, req.from.c_str(), "Orvek", "Your Orvek Request", 0x0101);
  writehdr(o, f, r);
  fmsg(o, f, 0x0101, r, o.cur.MSGID.str());
  msgputs(o, f, "%-20s %s\r", "FIDO.TEST", "Linked");
  endmsg(o, f, r);
}

testing::SqMsg Request(int i) {
  testing::SqMsg m;
  m.ctrl = "\x01MSGID: 2:280/5 " + std::to_string(10000000 + i);
  m.orig[2] = static_cast<uint16_t>(2 + i % 1000);
  return m;
}

// Scans the area, answering every request, then disposes of them. Returns false when the
// area does not hold exactly the replies afterwards.
bool ScanAndDispose(PosixEnv& env, const std::string& area, bool squish, int n, double* scan_s,
                    double* dispose_s) {
  Orvek o(env);
  Setup(o, area, squish);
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
  *scan_s = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  dispose(o);
  *dispose_s = Seconds(t0);
  if (handled != n) {
    std::fprintf(stderr, "handled %ld of %d\n", handled, n);
    return false;
  }
  if (squish) {
    std::string sqd = testing::ReadFileBytes(area + ".SQD");
    std::string sqi = testing::ReadFileBytes(area + ".SQI");
    return testing::G32(sqd, testing::kNumMsg) == static_cast<uint32_t>(n) &&
           testing::BaseProblems(sqd, sqi, true).empty();
  }
  long files = 0;
  for (const auto& e : std::filesystem::directory_iterator(area)) {
    (void)e;
    ++files;
  }
  return files == n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_scan <base requests> <directory requests> <dir>\n");
    return 2;
  }
  int n = std::atoi(argv[1]);
  int m = std::atoi(argv[2]);
  std::string dir = argv[3];
  PosixEnv env;
  bool ok = true;

  // A base of n requests, each with a MSGID kludge, all to the robot at the main address.
  std::vector<testing::SqMsg> msgs;
  for (int i = 0; i < n; ++i) msgs.push_back(Request(i));
  std::string base = dir + "/scan";
  testing::WriteBase(base, testing::BuildBase(msgs, static_cast<uint32_t>(n + 1)));
  msgs.clear();
  msgs.shrink_to_fit();
  double sq_scan = 0, sq_dispose = 0;
  ok = ScanAndDispose(env, base, true, n, &sq_scan, &sq_dispose) && ok;

  // A directory of m request files.
  std::string net = dir + "/net";
  std::filesystem::create_directory(net);
  for (int i = 0; i < m; ++i) {
    testing::SqMsg r = Request(i);
    fidomsg h;
    h.from = r.from;
    h.to = r.to;
    h.subject = r.subj;
    h.orignet = 280, h.orignode = r.orig[2];
    h.destnet = 280, h.destnode = 1;
    unsigned char b[kFidoMsgSize];
    EncodeFidoMsg(h, b);
    testing::WriteFile(net + "/" + std::to_string(i + 1) + ".MSG",
                       std::string(reinterpret_cast<char*>(b), sizeof b) + r.ctrl + "\r" + r.body);
  }
  double msg_scan = 0, msg_dispose = 0;
  ok = ScanAndDispose(env, net, false, m, &msg_scan, &msg_dispose) && ok;

  // The writer alone: n replies into an empty base.
  std::string wbase = dir + "/write";
  testing::WriteBase(wbase, testing::BuildBase({}));
  Orvek w(env);
  Setup(w, wbase, true);
  fidomsg req;
  req.origzone = 2, req.orignet = 280, req.orignode = 5;
  req.destzone = 2, req.destnet = 280, req.destnode = 1;
  req.from = "Node Five";
  auto t0 = std::chrono::steady_clock::now();
  if (OpenSquish(w, wbase) != 0) return 1;
  for (int i = 0; i < n; ++i) Reply(w, req);
  CloseSquish(w);
  double write_s = Seconds(t0);

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "squish base n=%d: scan+reply %.3f s, removal %.3f s | *.MSG m=%d: scan+reply %.3f s, "
      "deletion %.3f s | writer n=%d %.3f s | peak %ld KiB  %s\n",
      n, sq_scan, sq_dispose, m, msg_scan, msg_dispose, n, write_s, ru.ru_maxrss,
      ok ? "ok" : "WRONG RESULT");
  return ok ? 0 : 1;
}
