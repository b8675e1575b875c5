// Shared set-up of the fuzz targets: a private scratch directory per process (also the
// working directory), and an environment whose console output is swallowed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "orvek/platform/fake_env.h"

namespace orvek::fuzz {

inline const std::string& Scratch() {
  static const std::string dir = [] {
    std::string t = "/tmp/orvek-fuzz-XXXXXX";
    if (!::mkdtemp(t.data())) std::abort();
    // Inputs name log, language and list files of their own: keep them in here.
    if (::chdir(t.c_str()) != 0) std::abort();
    return t;
  }();
  return dir;
}

inline void Put(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// FakeEnv collects the console; a long fuzz run must not keep it all.
class QuietEnv : public FakeEnv {
 public:
  void Out(const std::string&) override {}
  void Err(const std::string&) override {}
};

}  // namespace orvek::fuzz
