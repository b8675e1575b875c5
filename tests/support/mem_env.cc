#include "tests/support/mem_env.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

namespace orvek {

namespace mem_env_detail {

int EmptyDisk::None() {
  errno = EBADF;
  return -1;
}

int EmptyDisk::Missing() {
  errno = ENOENT;
  return -1;
}

int EmptyDisk::Open(const std::string& path, int flags, mode_t) {
  if (path != "/") return Missing();
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EISDIR;
    return -1;
  }
  return kRoot;
}

bool EmptyDisk::Stat(int fd, FileInfo& info) {
  if (fd != kRoot) return None() == 0;
  info = FileInfo{};
  info.dev = 1;
  info.ino = 1;
  return true;
}

int EmptyDisk::Mkdir(const std::string& path) {
  errno = path == "/" ? EEXIST : EROFS;
  return -1;
}

bool EmptyDisk::LStat(const std::string& path, FileInfo& info) {
  if (path != "/") return Missing() == 0;
  info = FileInfo{};
  info.dev = 1;
  info.ino = 1;
  return true;
}

bool EmptyDisk::ListDir(const std::string& dir, std::vector<DirEntry>&) { return dir == "/"; }

struct tm EmptyDisk::LocalTime(time_t t) {
  struct tm r {};
  ::gmtime_r(&t, &r);
  return r;
}

}  // namespace mem_env_detail

void MemEnv::Put(const std::string& path, const std::string& bytes) {
  for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
    Mkdir(path.substr(0, cut));
  int fd = Open(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0 || !WriteFull(*this, fd, bytes.data(), bytes.size())) std::abort();
  Close(fd);
}

std::string MemEnv::Get(const std::string& path) {
  std::string out;
  int fd = Open(path, O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = Read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  Close(fd);
  return out;
}

}  // namespace orvek
