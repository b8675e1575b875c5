// A *.MSG message of any content in a netmail directory, scanned and answered as a request
// of a configured node: header, kludges and body lines are all outside input.
#include <sys/stat.h>

#include "fuzz/fuzz_util.h"
#include "orvek/config/readcfg.h"
#include "orvek/driver/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvek;
  const std::string dir = fuzz::Scratch();
  const std::string net = dir + "/netmail";
  ::mkdir(net.c_str(), 0777);
  static bool cfg_written = false;
  if (!cfg_written) {
    std::ofstream f(dir + "/squish.cfg", std::ios::binary);
    f << "Address 2:280/1\r\nNetArea NETMAIL " << net << "\r\n"
      << ";Node 2:280/5\r\n;NodePass SECRET\r\n;NodeGrps AB\r\n"
      << ";Node *\r\n;NodeGrps A\r\n"
      << "EchoArea FIDO.TEST x -$ 2:280/7 5\r\n;EchoGrp A\r\n"
      << "EchoArea SYSOP x -$ 2:280/7\r\n;EchoGrp B\r\n;EchoLDesc one\r\n;EchoLDesc two\r\n";
    cfg_written = true;
  }
  // The input is the whole message file, header included (seeds: the example hub's requests).
  fuzz::Put(net + "/2.MSG", data, size);
  fuzz::QuietEnv env;
  Orvek o(env);
  readcfg(o, dir + "/squish.cfg");
  fidomsg msg;
  scan(o, msg);
  // Replies and a kept request must not pile up between inputs.
  std::vector<DirEntry> entries;
  env.ListDir(net, entries);
  for (const auto& e : entries) ::unlink((net + "/" + e.name).c_str());
  return 0;
}
