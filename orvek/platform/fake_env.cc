/*
 * Wraps PosixEnv for tests. FailNth queues a failure for an operation, and each wrapped call asks
 * Trip first, failing with the chosen errno instead of reaching the system. Close closes before
 * asking, so its descriptor is gone even when it reports failure. Commands are recorded instead of
 * run.
 */
#include "orvek/platform/fake_env.h"

namespace orvek {

void FakeEnv::FailNth(Op op, int n, int error, std::string path_part) {
  faults_.insert({op, Fault{n, error, std::move(path_part)}});
}

// Faults for the op are walked in insertion order; each one whose path part matches counts down,
// and the first to reach zero sets errno, is removed and ends the walk. A count of 1 trips the
// next matching call, and Rename and Link match on their target.
bool FakeEnv::Trip(Op op, const std::string& path) {
  auto range = faults_.equal_range(op);
  for (auto it = range.first; it != range.second; ++it) {
    Fault& f = it->second;
    if (!f.path_part.empty() && path.find(f.path_part) == std::string::npos) continue;
    if (--f.countdown == 0) {
      errno = f.error;
      faults_.erase(it);
      return true;
    }
  }
  return false;
}

int FakeEnv::Open(const std::string& path, int flags, mode_t mode) {
  if (Trip(Op::Open, path)) return -1;
  return PosixEnv::Open(path, flags, mode);
}
ssize_t FakeEnv::Read(int fd, void* buf, size_t n) {
  if (Trip(Op::Read)) return -1;
  return PosixEnv::Read(fd, buf, n);
}
ssize_t FakeEnv::Write(int fd, const void* buf, size_t n) {
  if (Trip(Op::Write)) return -1;
  return PosixEnv::Write(fd, buf, n);
}
int FakeEnv::Close(int fd) {
  int r = PosixEnv::Close(fd);
  if (Trip(Op::Close)) return -1;
  return r;
}
int FakeEnv::Rename(const std::string& from, const std::string& to) {
  if (Trip(Op::Rename, to)) return -1;
  return PosixEnv::Rename(from, to);
}
int FakeEnv::Remove(const std::string& path) {
  if (Trip(Op::Remove, path)) return -1;
  return PosixEnv::Remove(path);
}
int FakeEnv::Link(const std::string& from, const std::string& to) {
  if (Trip(Op::Link, to)) return -1;
  return PosixEnv::Link(from, to);
}
int FakeEnv::Mkdir(const std::string& path) {
  if (Trip(Op::Mkdir, path)) return -1;
  return PosixEnv::Mkdir(path);
}
int FakeEnv::Chmod(int fd, mode_t mode) {
  if (Trip(Op::Chmod)) return -1;
  return PosixEnv::Chmod(fd, mode);
}
int FakeEnv::Lock(int fd, off_t off, off_t len, int wait_seconds) {
  if (Trip(Op::Lock)) return -1;
  return PosixEnv::Lock(fd, off, len, wait_seconds);
}
int FakeEnv::Sync(int fd) {
  if (Trip(Op::Sync)) return -1;
  return PosixEnv::Sync(fd);
}
int FakeEnv::Truncate(int fd, off_t len) {
  if (Trip(Op::Truncate)) return -1;
  return PosixEnv::Truncate(fd, len);
}

struct tm FakeEnv::LocalTime(time_t t) {
  // utc_offset is in minutes west: 60 with t = 3600 gives 00:00:00.
  time_t local = t - static_cast<time_t>(utc_offset) * 60;
  struct tm r {};
  ::gmtime_r(&local, &r);
  return r;
}

int FakeEnv::RunCommand(const std::string& cmd) {
  if (Trip(Op::Command)) return -1;
  commands.push_back(cmd);
  if (on_command) on_command(cmd);
  return command_status;
}

int FakeEnv::StopSignal() {
  // A negative stop_after never stops; with 2, two polls return 0 and the third returns
  // stop_signal.
  if (stop_after < 0) return 0;
  if (stop_after > 0) {
    --stop_after;
    return 0;
  }
  return stop_signal;
}

}  // namespace orvek
