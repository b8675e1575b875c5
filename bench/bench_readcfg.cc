// Times the reading of a large configuration: 5,000 nodes and 30,000 sorted echo areas of 20
// links each. A step that grows with the square of the areas would take minutes here; the
// whole read takes well under a second.
// Usage: bench_readcfg
#include <chrono>
#include <cstdio>
#include <string>

#include "orvek/config/readcfg.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

using namespace orvek;

int main() {
  std::string cfg = "Address 2:280/1\n;SortAreas\n";
  for (int n = 0; n < 5000; ++n)
    cfg += ";Node 2:" + std::to_string(1000 + n / 500) + "/" + std::to_string(n % 500 + 1) +
           "\n;NodePass P\n";
  for (int a = 0; a < 30000; ++a) {
    cfg += "EchoArea AREA." + std::to_string(a) + " /x -$";
    for (int l = 0; l < 20; ++l) cfg += " " + std::to_string(l + 2);
    cfg += "\n;EchoSDesc d\n";
  }
  testing::TempDir dir;
  testing::WriteFile(dir / "squish.cfg", cfg);
  FakeEnv env;
  Orvek o(env);
  auto t0 = std::chrono::steady_clock::now();
  readcfg(o, dir / "squish.cfg");
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  size_t nodes = 0;
  for (node* p = o.rec.nodes.next; p; p = p->next) ++nodes;
  std::printf("configuration of %zu nodes and %zu areas (%zu bytes) read: %.3f s\n", nodes,
              o.rec.area_store.size(), cfg.size(), s);
  const bool sound = o.rec.area_store.size() == 30000 && nodes == 5000 && o.rec.areas.next &&
                     o.rec.areas.next->name == "AREA.0" && env.out.empty();
  if (!sound)
    std::fprintf(stderr, "bench_readcfg: the configuration was not read as written\n%s",
                 env.out.c_str());
  return sound ? 0 : 1;
}
