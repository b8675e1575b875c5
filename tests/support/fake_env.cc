/*
 * FaultEnv sits between the code under test and a wrapped Env, and each call that can fail goes
 * through Trip before it is forwarded. Trip records the call when asked, counts down the pending
 * faults that match it, and fires the first one that reaches zero. Open remembers each
 * descriptor's path and append flag so later calls on the descriptor can be matched by path. Write
 * also charges the bytes it adds against the simulated disk room and counts toward the death
 * point, after which Dead refuses the calls that change files.
 */
#include "tests/support/fake_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace orvek {

void FaultEnv::FailNth(Op op, int n, int error, std::string path_part) {
  faults_.insert({op, Fault{n, error, std::move(path_part)}});
}

void FaultEnv::FillDisk(int64_t room, std::string path_part) {
  disk_full_ = true;
  room_ = room;
  room_path_ = std::move(path_part);
}

// The call is recorded before any fault check, so a call that fails still appears in calls.
// Erasing and then returning at once keeps the invalidated iterator unused.
bool FaultEnv::Trip(Op op, const std::string& path) {
  if (record) calls.push_back({op, path, 0});
  auto range = faults_.equal_range(op);
  for (auto it = range.first; it != range.second; ++it) {
    Fault& f = it->second;
    if (!f.path_part.empty() && path.find(f.path_part) == std::string::npos) continue;
    // Each matching fault loses one on every matching call. For example, FailNth(Write, 2) lets
    // one write through and fails the second.
    if (--f.countdown == 0) {
      errno = f.error;
      faults_.erase(it);
      return true;
    }
  }
  return false;
}

bool FaultEnv::Dead() {
  if (!dead()) return false;
  errno = EIO;
  return true;
}

std::string FaultEnv::PathOf(int fd) const {
  auto it = opened_.find(fd);
  return it == opened_.end() ? std::string() : it->second.path;
}

int FaultEnv::Open(const std::string& path, int flags, mode_t mode) {
  if (Trip(Op::Open, path)) return -1;
  int fd = target().Open(path, flags, mode);
  // The append flag lets Write measure growth from the file's end, not from the descriptor's
  // offset.
  if (fd >= 0) opened_[fd] = Opened{path, (flags & O_APPEND) != 0};
  return fd;
}
ssize_t FaultEnv::Read(int fd, void* buf, size_t n) {
  if (Trip(Op::Read, PathOf(fd))) return -1;
  return target().Read(fd, buf, n);
}
ssize_t FaultEnv::Write(int fd, const void* buf, size_t n) {
  auto opened = opened_.find(fd);
  std::string path = opened == opened_.end() ? std::string() : opened->second.path;
  // Only bytes past the file's end take room (a file open for appending writes at its end).
  off_t size = target().FileSize(fd);
  off_t at =
      opened != opened_.end() && opened->second.append ? size : target().Seek(fd, 0, SEEK_CUR);
  // Example: size 100, offset 90, n 20 gives 90+20-100 = 10 bytes grown. A write at offset 120 of
  // 5 bytes grows 5, and the hole is not charged. If Seek or FileSize fails, all n bytes count as
  // growth.
  int64_t grows = at < 0 || size < 0 ? static_cast<int64_t>(n)
                                     : static_cast<int64_t>(at) + static_cast<int64_t>(n) -
                                           std::max<int64_t>(size, at);
  if (Trip(Op::Write, path)) return -1;
  // Trip has just pushed this write, so back() is this call.
  if (record) calls.back().grows = std::max<int64_t>(grows, 0);
  if (Dead()) return -1;
  // The count rises only after Dead passes. With DieAfterWrites(2), writes one and two run and the
  // third fails.
  if (die_after_ >= 0) ++writes_;
  // An empty room_path_ matches every path.
  if (disk_full_ && path.find(room_path_) != std::string::npos) {
    if (grows > 0) {
      if (room_ <= 0) {
        errno = ENOSPC;
        return -1;
      }
      // Example: room 3 and grows 10 cut n by 7, giving a short write of what fits, and room ends
      // at 0 so the next growing write gets ENOSPC.
      if (grows > room_) n -= static_cast<size_t>(grows - room_);
      room_ -= std::min(grows, room_);
    }
  }
  return target().Write(fd, buf, n);
}
int FaultEnv::Close(int fd) {
  std::string path = PathOf(fd);
  opened_.erase(fd);
  int r = target().Close(fd);
  if (Trip(Op::Close, path)) return -1;  // closed all the same, as close(2) does
  return r;
}
int FaultEnv::Rename(const std::string& from, const std::string& to) {
  // Faults are matched against the destination path.
  if (Trip(Op::Rename, to) || Dead()) return -1;
  return target().Rename(from, to);
}
int FaultEnv::Remove(const std::string& path) {
  if (Trip(Op::Remove, path) || Dead()) return -1;
  return target().Remove(path);
}
int FaultEnv::Link(const std::string& from, const std::string& to) {
  if (Trip(Op::Link, to) || Dead()) return -1;
  return target().Link(from, to);
}
int FaultEnv::Mkdir(const std::string& path) {
  if (Trip(Op::Mkdir, path) || Dead()) return -1;
  return target().Mkdir(path);
}
int FaultEnv::Chmod(int fd, mode_t mode) {
  if (Trip(Op::Chmod, PathOf(fd)) || Dead()) return -1;
  return target().Chmod(fd, mode);
}
int FaultEnv::Lock(int fd, off_t off, off_t len, int wait_seconds) {
  if (Trip(Op::Lock, PathOf(fd))) return -1;
  return target().Lock(fd, off, len, wait_seconds);
}
int FaultEnv::Sync(int fd) {
  if (Trip(Op::Sync, PathOf(fd))) return -1;
  // A fault still applies when skip_sync is set.
  return skip_sync ? 0 : target().Sync(fd);
}
int FaultEnv::Truncate(int fd, off_t len) {
  if (Trip(Op::Truncate, PathOf(fd)) || Dead()) return -1;
  return target().Truncate(fd, len);
}

struct tm FaultEnv::LocalTime(time_t t) {
  // The time is shifted by utc_offset minutes and broken down with gmtime_r, so the host's time
  // zone never affects the result.
  time_t local = t - static_cast<time_t>(utc_offset) * 60;
  struct tm r {};
  ::gmtime_r(&local, &r);
  return r;
}

int FaultEnv::RunCommand(const std::string& cmd) {
  // A Command fault is matched against an empty path. A failed command is not added to commands.
  if (Trip(Op::Command)) return -1;
  commands.push_back(cmd);
  if (on_command) on_command(cmd);
  return command_status;
}

int FaultEnv::StopSignal() {
  if (stop_after < 0) return 0;
  // Example: stop_after 2 answers 0 twice, then stop_signal on every later call.
  if (stop_after > 0) {
    --stop_after;
    return 0;
  }
  return stop_signal;
}

}  // namespace orvek
