// Test doubles of the operating-system seam, built into the tests only.
//  FaultEnv   forwards the file calls to any Env, and can make a chosen call fail, fill the
//             disk or stop writing as a killed process does; it has a fixed clock, captures
//             the console streams and records command lines instead of running them.
//  FakeEnv    a FaultEnv over the real file system, for tests that need it (locks held by
//             other processes, files other programs read, rename semantics).
//  FakeMemEnv a FaultEnv over files kept in memory (MemEnv), for tests that only need files.
#pragma once

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvek/platform/env.h"
#include "tests/support/env_wrapper.h"
#include "tests/support/mem_env.h"

namespace orvek {

class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env& files) : EnvWrapper(files) {}

  enum class Op {
    Open,
    Read,
    Write,
    Close,
    Rename,
    Remove,
    Link,
    Mkdir,
    Chmod,
    Lock,
    Sync,
    Truncate,
    Command
  };

  time_t now = 731322423;  // 05 Mar 1993 09:07:03 UTC
  int utc_offset = 0;
  std::string out, err;
  std::vector<std::string> commands;
  int command_status = 0;
  // Called with each command line as it is run (after it is recorded).
  std::function<void(const std::string&)> on_command;
  // StopSignal() answers stop_signal from its (stop_after + 1)-th call on; -1: never.
  int stop_after = -1;
  int stop_signal = SIGTERM;
  int lock_wait = 0;
  // Sync succeeds without waiting for the disk: for tests that replace hundreds of files.
  bool skip_sync = false;

  // Makes the n-th next call (1 = the next one) of `op` fail with `error`; when
  // path_part is given only calls whose path contains it count (for Read, Write and Close
  // the path the descriptor was opened with).
  void FailNth(Op op, int n = 1, int error = EIO, std::string path_part = "");
  // Forgets the failures asked for that have not happened yet.
  void ClearFaults() { faults_.clear(); }
  // A disk with `room` bytes left for files whose path contains path_part: a write that
  // does not fit writes what fits and the next one fails with ENOSPC, as a full disk does.
  // Writes over bytes a file already has take no room.
  void FillDisk(int64_t room, std::string path_part = "");
  // The process as seen by its files after it was killed: the first n writes happen,
  // every later write, truncation, removal, link or rename fails. -1 = alive.
  void DieAfterWrites(int n) {
    die_after_ = n;
    writes_ = 0;
  }
  bool dead() const { return die_after_ >= 0 && writes_ >= die_after_; }

  // With `record` set, every call that can be made to fail, in order, with the path it
  // concerned (as FailNth matches it) and, for a write, the bytes it would add past the
  // file's end: a test counts the calls of a clean run, then fails each in turn.
  struct Call {
    Op op;
    std::string path;
    int64_t grows = 0;
  };
  bool record = false;
  std::vector<Call> calls;

  int Open(const std::string& path, int flags, mode_t mode = 0644) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  // Through Seek, Read and Write, so that their faults apply.
  ssize_t PRead(int fd, void* buf, size_t n, off_t off) override {
    return Env::PRead(fd, buf, n, off);
  }
  ssize_t PWrite(int fd, const void* buf, size_t n, off_t off) override {
    return Env::PWrite(fd, buf, n, off);
  }
  int Close(int fd) override;  // a failing close still releases the descriptor
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int Link(const std::string& from, const std::string& to) override;
  int Mkdir(const std::string& path) override;
  int Chmod(int fd, mode_t mode) override;
  int Lock(int fd, off_t off, off_t len, int wait_seconds) override;
  int Sync(int fd) override;
  int Truncate(int fd, off_t len) override;
  time_t Now() override { return now; }
  struct tm LocalTime(time_t t) override;
  int UtcOffsetMinutes(time_t) override { return utc_offset; }
  int RunCommand(const std::string& cmd) override;
  void CatchStopSignals() override {}
  int StopSignal() override;
  int LockWait() override { return lock_wait; }
  void Out(const std::string& text) override { out += text; }
  void Err(const std::string& text) override { err += text; }

 private:
  struct Fault {
    int countdown;
    int error;
    std::string path_part;
  };
  struct Opened {
    std::string path;
    bool append = false;
  };
  std::multimap<Op, Fault> faults_;
  std::map<int, Opened> opened_;  // open descriptors, their paths and whether they append
  int die_after_ = -1;
  int writes_ = 0;
  bool disk_full_ = false;
  int64_t room_ = 0;
  std::string room_path_;
  bool Trip(Op op, const std::string& path = "");
  bool Dead();
  std::string PathOf(int fd) const;
};

namespace fake_env_detail {
// Constructed before the FaultEnv that stands on them.
struct Disk {
  PosixEnv disk;
};
struct Memory {
  MemEnv files;
};
}  // namespace fake_env_detail

class FakeEnv : private fake_env_detail::Disk, public FaultEnv {
 public:
  FakeEnv() : FaultEnv(disk) {}
};

class FakeMemEnv : private fake_env_detail::Memory, public FaultEnv {
 public:
  FakeMemEnv() : FaultEnv(files) {}
  // Set-up and checks of a test, past the faults: writes a whole file (making the
  // directories above it), reads one back ("" when there is none), makes a directory and
  // those above it.
  void Put(const std::string& path, const std::string& bytes) { files.Put(path, bytes); }
  std::string Get(const std::string& path) { return files.Get(path); }
  bool Has(const std::string& path) { return files.Exists(path); }
  void MakeDirs(const std::string& path) { files.MakeDirs(path); }
};

namespace testing {

// A directory of a FakeMemEnv, made at once and named as a TempDir is: dir / "name".
class MemDir {
 public:
  explicit MemDir(FakeMemEnv& env, std::string path = "/hub") : path_(std::move(path)) {
    env.MakeDirs(path_);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing

}  // namespace orvek
