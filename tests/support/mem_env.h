// Files kept in memory: an Env whose disk starts empty but for the root directory. Every
// file and directory a test makes lives in the object alone, so a test that only needs
// files touches no disk and leaves nothing behind. Names are absolute ("/hub/squish.cfg");
// the directories above a file are made with Mkdir (or Put). Locks are always granted
// (one process holds them all), commands are not run, the console is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvek/platform/env.h"
#include "orvek/platform/overlay_env.h"

namespace orvek {

namespace mem_env_detail {

// The disk under the overlay: nothing on it but the root directory.
class EmptyDisk : public Env {
 public:
  int Open(const std::string& path, int flags, mode_t mode = 0644) override;
  ssize_t Read(int, void*, size_t) override { return None(); }
  ssize_t Write(int, const void*, size_t) override { return None(); }
  off_t Seek(int, off_t, int) override { return None(); }
  int Close(int fd) override { return fd == kRoot ? 0 : None(); }
  int Truncate(int, off_t) override { return None(); }
  int Sync(int) override { return None(); }
  off_t FileSize(int fd) override { return fd == kRoot ? 0 : None(); }
  int FileMode(int fd) override { return fd == kRoot ? 0755 : None(); }
  int Chmod(int, mode_t) override { return None(); }
  bool Stat(int fd, FileInfo& info) override;
  int Rename(const std::string&, const std::string&) override { return Missing(); }
  int Remove(const std::string&) override { return Missing(); }
  int Link(const std::string&, const std::string&) override { return Missing(); }
  int Mkdir(const std::string& path) override;
  bool Exists(const std::string& path) override { return path == "/"; }
  int Access(const std::string& path, int) override { return path == "/" ? 0 : Missing(); }
  bool LStat(const std::string& path, FileInfo& info) override;
  bool ListDir(const std::string& dir, std::vector<DirEntry>& out) override;
  int Lock(int, off_t, off_t, int) override { return 0; }
  int Unlock(int, off_t, off_t) override { return 0; }
  time_t Now() override { return 0; }
  struct tm LocalTime(time_t t) override;
  int UtcOffsetMinutes(time_t) override { return 0; }
  int RunCommand(const std::string&) override { return -1; }
  void CatchStopSignals() override {}
  int StopSignal() override { return 0; }
  int LockWait() override { return 0; }
  void Out(const std::string&) override {}
  void Err(const std::string&) override {}

 private:
  static constexpr int kRoot = 3;  // the one descriptor: the root directory
  static int None();
  static int Missing();
};

// Constructed before the overlay that stands on it.
struct DiskHolder {
  EmptyDisk disk;
};

}  // namespace mem_env_detail

class MemEnv : private mem_env_detail::DiskHolder, public OverlayEnv {
 public:
  MemEnv() : OverlayEnv(disk) {}
  // Writes a whole file, making the directories above it; reads one back ("" when there is
  // none). Neither goes through a wrapper's faults.
  void Put(const std::string& path, const std::string& bytes);
  std::string Get(const std::string& path);
  // Makes the directory `path` and those above it that are missing.
  void MakeDirs(const std::string& path);

  // The overlay counts one name per file; here a hard link counts as the disk counts it.
  int Link(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  bool Stat(int fd, FileInfo& info) override;
  bool LStat(const std::string& path, FileInfo& info) override;

 private:
  using Identity = std::pair<uint64_t, uint64_t>;  // dev, ino
  // One name fewer for the file `info` identifies.
  void DropName(const FileInfo& info);
  std::map<Identity, uint64_t> extra_names_;
};

}  // namespace orvek
