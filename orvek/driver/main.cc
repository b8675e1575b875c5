#include <cstdio>
#include <exception>
#include <new>

#include "orvek/driver/run.h"
#include "orvek/platform/env.h"

int main(int argc, char** argv) {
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
