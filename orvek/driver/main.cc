#include <malloc.h>

#include <cstdio>
#include <exception>
#include <new>

#include "orvek/driver/run.h"
#include "orvek/platform/env.h"

int main(int argc, char** argv) {
  // Memory a run frees is kept for what it takes next instead of going back to the system
  // and being asked for again: each fresh page costs a fault, more than a small hub's
  // whole run spends on most of its steps.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Every step handles its own failures; only exhausted memory (a line or message larger
  // than memory) can still end up here, and it ends the run like memory running out does.
  try {
    orvek::PosixEnv env;
    return orvek::RunOrvek(env, argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory - 0 free  [Orvek]\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvek: %s\n", e.what());
  }
  return 1;
}
