// Shared set-up of the fuzz targets: a private scratch directory per process (also the
// working directory), an input cut into files, property checks that report like a crash,
// and an environment that swallows the console and writes nowhere but the scratch directory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/fake_env.h"

namespace orvek::fuzz {

inline const std::string& Scratch() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvek-fuzz-XXXXXX";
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

inline void Put(const std::string& path, const std::string& text) {
  Put(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::string Get(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The input cut at its first n - 1 NUL bytes into n parts; parts the input lacks are empty.
inline std::vector<std::string> Split(const uint8_t* data, size_t size, size_t n) {
  std::vector<std::string> parts(n);
  const std::string in(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (size_t i = 0; i < n && at <= in.size(); ++i) {
    size_t end = i + 1 < n ? in.find('\0', at) : std::string::npos;
    if (end == std::string::npos) end = in.size();
    parts[i] = in.substr(at, end - at);
    at = end + 1;
  }
  return parts;
}

// Removes every file of a directory (the directory itself stays).
inline void Empty(const std::string& dir) {
  std::vector<DirEntry> entries;
  PosixEnv env;
  if (!env.ListDir(dir, entries)) return;
  for (const auto& e : entries) ::unlink((dir + "/" + e.name).c_str());
}

// A finding of a property check: reported like a crash, so the input is kept.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s (files in %s)\n", what, Scratch().c_str());
  std::abort();
}
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Whether a path names something inside the scratch directory: inputs name log, list and
// area files of their own, and none of them may write anywhere else on the machine.
inline bool Confined(const std::string& path) {
  if (path.find("..") != std::string::npos) return false;
  return path.empty() || path[0] != '/' || path.rfind(Scratch() + "/", 0) == 0;
}

// FakeEnv collects the console; a long fuzz run must not keep it all. Whatever an input
// asks to write outside the scratch directory is refused as a read-only disk would.
class QuietEnv : public FakeEnv {
 public:
  void Out(const std::string&) override {}
  void Err(const std::string&) override {}
  int Open(const std::string& path, int flags, mode_t mode = 0644) override {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) && !Confined(path)) return Refuse();
    return FakeEnv::Open(path, flags, mode);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (!Confined(from) || !Confined(to)) return Refuse();
    return FakeEnv::Rename(from, to);
  }
  int Remove(const std::string& path) override {
    if (!Confined(path)) return Refuse();
    return FakeEnv::Remove(path);
  }
  int Link(const std::string& from, const std::string& to) override {
    if (!Confined(to)) return Refuse();
    return FakeEnv::Link(from, to);
  }
  int Mkdir(const std::string& path) override {
    if (!Confined(path)) return Refuse();
    return FakeEnv::Mkdir(path);
  }
  int RunCommand(const std::string&) override { return 0; }

 private:
  static int Refuse() {
    errno = EROFS;
    return -1;
  }
};

}  // namespace orvek::fuzz
