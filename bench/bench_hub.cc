// Generates a large hub configuration and times a whole run of orvek on it (reading the
// configuration dominates when the netmail area is empty). Prints wall time and the peak
// memory of the run.
//
//   bench_hub <orvek binary> <work dir> <areas> <links per area> <nodes> [requests]
//
// With requests, the netmail directory holds that many *.MSG requests from the nodes, each
// linking and unlinking a few areas.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "orvek/core/fidomsg.h"

namespace {

void Generate(const std::string& dir, int areas, int links, int nodes) {
  ::mkdir(dir.c_str(), 0777);
  ::mkdir((dir + "/netmail").c_str(), 0777);
  std::ofstream f(dir + "/squish.cfg", std::ios::binary | std::ios::trunc);
  f << "Address 2:280/1\r\n";
  f << "NetArea NETMAIL " << dir << "/netmail\r\n";
  f << "LogFile " << dir << "/squish.log\r\n";
  for (int n = 0; n < nodes; ++n) {
    f << ";Node 2:" << 1000 + n / 500 << "/" << n % 500 + 1 << "\r\n";
    f << ";NodePass SECRET" << n << "\r\n;NodeGrps ABC\r\n;NodeLevel 10\r\n";
  }
  for (int a = 0; a < areas; ++a) {
    f << "EchoArea AREA." << a << " /var/spool/echo/area" << a << " -$";
    // Links in the short form the rewrite writes: full address first, then nodes of a net.
    int start = (a * 7) % (nodes > links ? nodes - links : 1);
    int lastnet = -1;
    for (int l = 0; l < links && l < nodes; ++l) {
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
    f << "\r\n";
    f << ";EchoSDesc Area number " << a << "\r\n";
  }
}

void Requests(const std::string& dir, int requests, int areas, int nodes) {
  for (int r = 0; r < requests; ++r) {
    int n = r % nodes;
    orvek::fidomsg m;
    m.from = "Node " + std::to_string(n);
    m.to = "AreaFix";
    m.subject = "SECRET" + std::to_string(n);
    m.date = "05 Mar 93  09:00:00";
    m.origzone = 2;
    m.orignet = static_cast<uint16_t>(1000 + n / 500);
    m.orignode = static_cast<uint16_t>(n % 500 + 1);
    m.destzone = 2;
    m.destnet = 280;
    m.destnode = 1;
    m.attribute = 0x0101;
    unsigned char hdr[orvek::kFidoMsgSize];
    orvek::EncodeFidoMsg(m, hdr);
    std::string body = "\x01MSGID: 2:" + std::to_string(m.orignet) + "/" +
                       std::to_string(m.orignode) + " 0000abcd\r";
    for (int k = 0; k < 5; ++k)
      body += "+AREA." + std::to_string((r * 13 + k * 101) % areas) + "\r";
    body += "-AREA." + std::to_string((r * 17) % areas) + "\r--- \r";
    std::ofstream f(dir + "/netmail/" + std::to_string(r + 1) + ".MSG", std::ios::binary);
    f.write(reinterpret_cast<const char*>(hdr), sizeof hdr);
    f << body;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: bench_hub <orvek> <dir> <areas> <links> <nodes> [requests]\n");
    return 2;
  }
  std::string orvek = argv[1], dir = argv[2];
  int areas = std::atoi(argv[3]), links = std::atoi(argv[4]), nodes = std::atoi(argv[5]);
  int requests = argc == 7 ? std::atoi(argv[6]) : 0;
  Generate(dir, areas, links, nodes);
  Requests(dir, requests, areas, nodes);
  struct stat st {};
  ::stat((dir + "/squish.cfg").c_str(), &st);

  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(127);
    std::string cfg = dir + "/squish.cfg";
    ::execl(orvek.c_str(), orvek.c_str(), cfg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "hub %d areas x %d links, %d nodes (%.1f MB), %d requests: %.3f s, peak %.1f MB, exit %d\n",
      areas, links, nodes, st.st_size / 1e6, requests, secs, ru.ru_maxrss / 1024.0,
      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
