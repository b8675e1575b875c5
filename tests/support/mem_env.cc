/*
 * Keeps files in memory by standing an OverlayEnv on EmptyDisk, a disk that answers every call as
 * one holding only the root directory would. On that disk, only "/" opens, as the single
 * descriptor kRoot. Other names fail with ENOENT and other descriptors with EBADF. MemEnv adds
 * whole-file Put and Get and keeps a per-file count of extra names, keyed by device and inode.
 * Link, Remove and Rename update that count, and Stat and LStat report it as nlink.
 */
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
  // A directory opened for anything but reading fails with EISDIR, as on a disk.
  if (path != "/") return Missing();
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EISDIR;
    return -1;
  }
  return kRoot;
}

bool EmptyDisk::Stat(int fd, FileInfo& info) {
  // None and Missing always return -1, so the comparison sets errno and yields false.
  if (fd != kRoot) return None() == 0;
  info = FileInfo{};
  info.dev = 1;
  info.ino = 1;
  return true;
}

int EmptyDisk::Mkdir(const std::string& path) {
  // The root already exists; every other directory is refused as a read-only disk would refuse it.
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

// The root lists as empty; any other directory fails and leaves `out` untouched.
bool EmptyDisk::ListDir(const std::string& dir, std::vector<DirEntry>&) { return dir == "/"; }

struct tm EmptyDisk::LocalTime(time_t t) {
  struct tm r {};
  ::gmtime_r(&t, &r);
  return r;
}

}  // namespace mem_env_detail

void MemEnv::MakeDirs(const std::string& path) {
  // Searching from index 1 skips the root's slash, so "/a/b/c" makes "/a", then "/a/b", then
  // "/a/b/c". Failures such as EEXIST are ignored.
  for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
    Mkdir(path.substr(0, cut));
  Mkdir(path);
}

void MemEnv::Put(const std::string& path, const std::string& bytes) {
  MakeDirs(path.substr(0, path.rfind('/')));
  int fd = Open(path, O_WRONLY | O_CREAT | O_TRUNC);
  // A test cannot go on without the file, so any failure aborts.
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

void MemEnv::DropName(const FileInfo& info) {
  // A file reaches zero extra names when its entry is erased, so a file with one name never has an
  // entry.
  auto it = extra_names_.find({info.dev, info.ino});
  if (it != extra_names_.end() && --it->second == 0) extra_names_.erase(it);
}

int MemEnv::Link(const std::string& from, const std::string& to) {
  int r = OverlayEnv::Link(from, to);
  FileInfo info;
  // The new name is counted only when the link succeeded and the file can still be found.
  if (r == 0 && OverlayEnv::LStat(from, info)) ++extra_names_[{info.dev, info.ino}];
  return r;
}

int MemEnv::Remove(const std::string& path) {
  FileInfo info;
  // The identity must be read before the name goes, since afterwards nothing finds it.
  const bool was = OverlayEnv::LStat(path, info);
  int r = OverlayEnv::Remove(path);
  if (r == 0 && was) DropName(info);
  return r;
}

int MemEnv::Rename(const std::string& from, const std::string& to) {
  FileInfo a, b;
  // Renaming onto another name of the same file removes no name, so nothing is dropped then.
  const bool replaces = OverlayEnv::LStat(from, a) && OverlayEnv::LStat(to, b) && !a.same(b);
  int r = OverlayEnv::Rename(from, to);
  if (r == 0 && replaces) DropName(b);
  return r;
}

bool MemEnv::Stat(int fd, FileInfo& info) {
  if (!OverlayEnv::Stat(fd, info)) return false;
  auto it = extra_names_.find({info.dev, info.ino});
  // One Link gives nlink 2.
  if (it != extra_names_.end()) info.nlink = 1 + it->second;
  return true;
}

bool MemEnv::LStat(const std::string& path, FileInfo& info) {
  if (!OverlayEnv::LStat(path, info)) return false;
  auto it = extra_names_.find({info.dev, info.ino});
  if (it != extra_names_.end()) info.nlink = 1 + it->second;
  return true;
}

}  // namespace orvek
