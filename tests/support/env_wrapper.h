// An Env that hands every call to another one: a test double derives from it and takes over
// only the calls it changes.
#pragma once

#include <string>
#include <vector>

#include "orvek/platform/env.h"

namespace orvek {

class EnvWrapper : public Env {
 public:
  // The target is held by reference and not owned, so it must outlive the wrapper.
  explicit EnvWrapper(Env& target) : target_(target) {}
  // This lets a derived class reach the wrapped Env directly and skip its own overrides;
  // FaultEnv::Write uses it for FileSize and Seek.
  Env& target() { return target_; }

  // Default arguments follow the static type, so a call made through an Env& uses Env's default
  // mode and not this one.
  int Open(const std::string& path, int flags, mode_t mode = 0644) override {
    return target_.Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buf, size_t n) override { return target_.Read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, size_t n) override { return target_.Write(fd, buf, n); }
  off_t Seek(int fd, off_t off, int whence) override { return target_.Seek(fd, off, whence); }
  // The target's own positioned read runs here, so a derived class whose Read faults must also
  // cover PRead has to override this method.
  ssize_t PRead(int fd, void* buf, size_t n, off_t off) override {
    return target_.PRead(fd, buf, n, off);
  }
  ssize_t PWrite(int fd, const void* buf, size_t n, off_t off) override {
    return target_.PWrite(fd, buf, n, off);
  }
  int Close(int fd) override { return target_.Close(fd); }
  int Truncate(int fd, off_t len) override { return target_.Truncate(fd, len); }
  int Sync(int fd) override { return target_.Sync(fd); }
  off_t FileSize(int fd) override { return target_.FileSize(fd); }
  int FileMode(int fd) override { return target_.FileMode(fd); }
  int Chmod(int fd, mode_t mode) override { return target_.Chmod(fd, mode); }
  std::string ResolveLink(const std::string& path) override { return target_.ResolveLink(path); }
  bool Stat(int fd, FileInfo& info) override { return target_.Stat(fd, info); }
  int Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  int Remove(const std::string& path) override { return target_.Remove(path); }
  int Link(const std::string& from, const std::string& to) override {
    return target_.Link(from, to);
  }
  int Mkdir(const std::string& path) override { return target_.Mkdir(path); }
  bool Exists(const std::string& path) override { return target_.Exists(path); }
  int Access(const std::string& path, int mode) override { return target_.Access(path, mode); }
  bool LStat(const std::string& path, FileInfo& info) override { return target_.LStat(path, info); }
  bool ListDir(const std::string& dir, std::vector<DirEntry>& out) override {
    return target_.ListDir(dir, out);
  }
  int Lock(int fd, off_t off, off_t len, int wait_seconds) override {
    return target_.Lock(fd, off, len, wait_seconds);
  }
  int Unlock(int fd, off_t off, off_t len) override { return target_.Unlock(fd, off, len); }
  // The wrapper adds no clock of its own: time comes from the target until a derived class
  // overrides it.
  time_t Now() override { return target_.Now(); }
  struct tm LocalTime(time_t t) override {
    return target_.LocalTime(t);
  }
  int UtcOffsetMinutes(time_t t) override { return target_.UtcOffsetMinutes(t); }
  int RunCommand(const std::string& cmd) override { return target_.RunCommand(cmd); }
  // Wrapping a real Env installs its signal handling unless this method is overridden.
  void CatchStopSignals() override { target_.CatchStopSignals(); }
  int StopSignal() override { return target_.StopSignal(); }
  int LockWait() override { return target_.LockWait(); }
  void Out(const std::string& text) override { target_.Out(text); }
  void Err(const std::string& text) override { target_.Err(text); }

 private:
  // Because this member is a reference, copy-assignment is implicitly deleted, and a copied
  // wrapper shares the same target.
  Env& target_;
};

}  // namespace orvek
