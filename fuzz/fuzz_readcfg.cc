// Configuration files of any content: the reader must neither crash nor read past a buffer.
#include "fuzz/fuzz_util.h"
#include "orvek/config/readcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvek;
  const std::string cfg = fuzz::Scratch() + "/squish.cfg";
  fuzz::Put(cfg, data, size);
  fuzz::QuietEnv env;
  Orvek o(env);
  readcfg(o, cfg);
  // The same bytes as the AREAS.BBS-format file.
  o.cfg.areasbbs = cfg;
  readareasbbs(o);
  return 0;
}
