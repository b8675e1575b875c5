// A Squish base of any content: the first two bytes tell how much of the input is the index
// file; the rest is the data file. The scan opens (checks, repairs), reads and answers what
// it finds, and the disposal removes it in one batch.
#include <unistd.h>

#include "fuzz/fuzz_util.h"
#include "orvek/config/readcfg.h"
#include "orvek/driver/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvek;
  if (size < 2) return 0;
  size_t split = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) % 4096;
  data += 2;
  size -= 2;
  if (split > size) split = size;
  const std::string base = fuzz::Scratch() + "/net";
  fuzz::Put(base + ".sqi", data, split);
  fuzz::Put(base + ".sqd", data + split, size - split);
  fuzz::QuietEnv env;
  Orvek o(env);
  o.cfg.mynode[0] = fidonode{2, 280, 1, 0};
  o.rec.maxnets = 1;
  o.rec.nets[0].netmail = base;
  o.rec.nets[0].name = "NETMAIL";
  o.rec.nets[0].SQUISH = 1;
  node* n = newnode(o, nullptr);
  n->node[0] = fidonode{2, 280, 5, 0};
  n->groups = "A";
  newarea(o, "FIDO.TEST", nullptr, false);
  fidomsg msg;
  scan(o, msg);
  dispose(o);
  return 0;
}
