// Language files of any content, loaded as the default language and as a second one, then
// every slot read back as a reply would.
#include "fuzz/fuzz_util.h"
#include "orvek/config/lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvek;
  const std::string path = fuzz::Scratch() + "/any.lng";
  fuzz::Put(path, data, size);
  fuzz::QuietEnv env;
  Orvek o(env);
  loadlang(o, path, "DEU", true);
  loadlang(o, path, "ENG", false);
  size_t total = 0;
  for (const lang_t* l = &o.rec.LANGS; l; l = l->next)
    for (int slot = 0; slot < 40; ++slot) total += langtext(o, l, slot).size();
  return total == static_cast<size_t>(-1);
}
