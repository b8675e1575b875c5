#include "orvek/platform/replace.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "orvek/platform/path.h"

namespace orvek {

namespace {

constexpr size_t kBufferSize = 1 << 16;
constexpr size_t kDirect = kBufferSize / 4;

int Errno() { return errno ? errno : EIO; }

// Makes the directory entry of a renamed file durable; a system that cannot sync a
// directory still has the rename, so a failure here changes nothing.
void SyncDir(Env& env, const std::string& path) {
  std::string dir;
  SplitPath(path, &dir, nullptr);
  int fd = env.Open(DirForListing(dir), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  env.Sync(fd);
  env.Close(fd);
}

// A copy of `from` under the new name `to`, synced, with the same permission bits. A copy
// that cannot be completed is removed.
bool CopyFile(Env& env, const std::string& from, const std::string& to) {
  int in = env.Open(from, O_RDONLY);
  if (in < 0) return false;
  int mode = env.FileMode(in);
  int out = env.Open(to, O_WRONLY | O_CREAT | O_EXCL, mode >= 0 ? mode : 0644);
  if (out < 0) {
    env.Close(in);
    return false;
  }
  bool ok = mode < 0 || env.Chmod(out, static_cast<mode_t>(mode)) == 0;
  char buf[kBufferSize];
  while (ok) {
    ssize_t n = env.Read(in, buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteFull(env, out, buf, static_cast<size_t>(n));
  }
  if (ok && env.Sync(out) != 0) ok = false;
  if (env.Close(out) != 0) ok = false;
  env.Close(in);
  if (!ok) env.Remove(to);
  return ok;
}

}  // namespace

NewFile::NewFile(Env& env, std::string target) : env_(env), target_(std::move(target)) {}

NewFile::~NewFile() {
  if (fd_ >= 0) env_.Close(fd_);
  if (!path_.empty() && !finished_) env_.Remove(path_);
}

bool NewFile::Create(int mode) {
  std::string dir;
  SplitPath(target_, &dir, nullptr);
  fd_ = CreateTemp(env_, dir, &path_);
  if (fd_ < 0) {
    err_ = Errno();
    path_.clear();
    return false;
  }
  // The new file takes the place of the old one: it must not be readable by more users
  // than the old one was (a configuration holds passwords).
  if (mode >= 0 && env_.Chmod(fd_, static_cast<mode_t>(mode)) != 0) Fail();
  buf_.reserve(kBufferSize);
  return err_ == 0;
}

void NewFile::Fail() {
  if (err_ == 0) err_ = Errno();
}

void NewFile::Flush() {
  if (err_ == 0 && fd_ >= 0 && !buf_.empty() && !WriteFull(env_, fd_, buf_.data(), buf_.size()))
    Fail();
  buf_.clear();
}

void NewFile::Put(std::string_view s) {
  if (err_ != 0) return;
  // A large piece (a stretch of the old file copied as it is) is written from where it is
  // rather than copied into the buffer first.
  if (buf_.size() + s.size() > kBufferSize || s.size() >= kDirect) {
    Flush();
    if (s.size() >= kDirect) {
      if (err_ == 0 && fd_ >= 0 && !WriteFull(env_, fd_, s.data(), s.size())) Fail();
      return;
    }
  }
  buf_.append(s);
}

bool NewFile::Finish() {
  if (fd_ < 0) return false;
  Flush();
  if (err_ == 0 && env_.Sync(fd_) != 0) Fail();
  if (env_.Close(fd_) != 0) Fail();
  fd_ = -1;
  finished_ = err_ == 0;
  return finished_;
}

Swap SwapIn(Env& env, const std::string& temp, const std::string& target,
            const std::string& backup) {
  // Deleting "the older backup" would delete the file itself.
  if (backup == target) return Swap::kNoBackup;
  env.Remove(backup);  // may not exist
  if (env.Link(target, backup) != 0 && !CopyFile(env, target, backup)) return Swap::kNoBackup;
  if (env.Rename(temp, target) != 0) return Swap::kNoRename;
  SyncDir(env, target);
  return Swap::kDone;
}

std::string BackupName(const std::string& path) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  // A leading dot starts a name, not an extension.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return dir + name + ".OLD";
}

namespace {

// Whether two paths name one place: the same file name in the same directory (written alike,
// or the same directory on disk).
bool SamePlace(Env& env, const std::string& a, const std::string& b) {
  std::string da, na, db, nb;
  SplitPath(a, &da, &na);
  SplitPath(b, &db, &nb);
  if (na != nb) return false;
  if (da == db) return true;
  FileInfo ia, ib;
  return env.LStat(DirForListing(da), ia) && env.LStat(DirForListing(db), ib) && ia.dev == ib.dev &&
         ia.ino == ib.ino;
}

}  // namespace

std::string BackupNameBeside(Env& env, const std::string& path,
                             const std::vector<std::string>& others) {
  // (A file named like its own backup keeps that name: SwapIn then refuses to replace it.)
  auto taken = [&](const std::string& name) {
    for (const std::string& other : others)
      if (SamePlace(env, name, other)) return true;
    return false;
  };
  std::string name = BackupName(path);
  if (!taken(name)) return name;
  name = path + ".OLD";
  while (taken(name)) name += ".OLD";
  return name;
}

}  // namespace orvek
