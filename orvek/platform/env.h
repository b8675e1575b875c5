// The operating-system seam. Every file, directory, lock, clock and command service the
// program uses goes through Env, so tests can fix the clock and make a chosen call fail.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace orvek {

struct DirEntry {
  std::string name;
  bool regular = false;  // a plain file (the DOS "normal and archive" files), links followed
  bool link = false;     // a symbolic link, whatever it points at
};

// What a file is and which one it is: two names or descriptors with the same dev and ino
// are the same file. A file removed and another made under its name may get the same
// inode number back; its modification time then tells them apart.
struct FileInfo {
  bool regular = false;
  bool link = false;  // only from LStat: the name itself is a symbolic link
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;  // last change of the content, nanoseconds since 1970
  uint64_t nlink = 1;    // names (hard links) the file has
  bool same(const FileInfo& o) const {
    return dev == o.dev && ino == o.ino && mtime_ns == o.mtime_ns;
  }
};

class Env {
 public:
  virtual ~Env() = default;

  // Files, by POSIX descriptor; results and errno as the POSIX calls give them.
  virtual int Open(const std::string& path, int flags, mode_t mode = 0644) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t n) = 0;
  virtual ssize_t Write(int fd, const void* buf, size_t n) = 0;
  virtual off_t Seek(int fd, off_t off, int whence) = 0;
  // Read and write at a given offset. What the file position is afterwards is not to be
  // relied on. The plain forms seek and then read or write; the real system does each in
  // one call.
  virtual ssize_t PRead(int fd, void* buf, size_t n, off_t off);
  virtual ssize_t PWrite(int fd, const void* buf, size_t n, off_t off);
  virtual int Close(int fd) = 0;
  virtual int Truncate(int fd, off_t len) = 0;
  virtual int Sync(int fd) = 0;
  virtual off_t FileSize(int fd) = 0;  // -1 on failure
  // Permission bits of an open file (-1 on failure), and setting them.
  virtual int FileMode(int fd) = 0;
  virtual int Chmod(int fd, mode_t mode) = 0;
  // The file a symbolic link leads to (the path itself when it is not a link or cannot be
  // followed): a file replaced under its own name would otherwise replace the link.
  virtual std::string ResolveLink(const std::string& path) { return path; }
  // fstat of an open file; false on failure.
  virtual bool Stat(int fd, FileInfo& info) = 0;

  // Names.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int Link(const std::string& from, const std::string& to) = 0;
  virtual int Mkdir(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Whether the file may be opened with `mode` (R_OK, W_OK, as access(2) with the effective
  // ids); 0 when it may, else -1 with errno. Asks without opening anything.
  virtual int Access(const std::string& path, int mode) = 0;
  // lstat: a symbolic link is reported as such, not followed. False when there is no such name.
  virtual bool LStat(const std::string& path, FileInfo& info) = 0;
  // All entries of a directory except "." and ".."; false when it cannot be read.
  virtual bool ListDir(const std::string& dir, std::vector<DirEntry>& out) = 0;

  // Byte-range write lock. wait_seconds 0 tries once; otherwise retries until the time
  // has passed. Returns 0 when locked.
  virtual int Lock(int fd, off_t off, off_t len, int wait_seconds) = 0;
  virtual int Unlock(int fd, off_t off, off_t len) = 0;

  // Clock.
  virtual time_t Now() = 0;
  virtual struct tm LocalTime(time_t t) = 0;
  // Minutes of the local time zone from UTC, positive west of Greenwich.
  virtual int UtcOffsetMinutes(time_t t) = 0;

  // Runs a command line through the shell; returns its wait status or -1.
  virtual int RunCommand(const std::string& cmd) = 0;

  // SIGTERM, SIGINT and SIGHUP ask a run to stop: once CatchStopSignals has been called
  // they only raise a flag, and StopSignal() tells which one came (0 while none did).
  virtual void CatchStopSignals() = 0;
  virtual int StopSignal() = 0;
  // Seconds to wait for a lock that another program holds (the run lock, the queue file's
  // lock) before giving up.
  virtual int LockWait() = 0;

  // Console streams.
  virtual void Out(const std::string& text) = 0;
  virtual void Err(const std::string& text) = 0;
};

// The real system. When ORVEK_FIXED_TIME is set in the environment (seconds since 1970),
// the clock stands still at that moment: tests use it to compare whole outputs.
// ORVEK_LOCK_WAIT (seconds, 0 to 3600) replaces the default wait for a lock.
class PosixEnv : public Env {
 public:
  PosixEnv();
  int Open(const std::string& path, int flags, mode_t mode = 0644) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  off_t Seek(int fd, off_t off, int whence) override;
  ssize_t PRead(int fd, void* buf, size_t n, off_t off) override;
  ssize_t PWrite(int fd, const void* buf, size_t n, off_t off) override;
  int Close(int fd) override;
  int Truncate(int fd, off_t len) override;
  int Sync(int fd) override;
  off_t FileSize(int fd) override;
  int FileMode(int fd) override;
  int Chmod(int fd, mode_t mode) override;
  std::string ResolveLink(const std::string& path) override;
  bool Stat(int fd, FileInfo& info) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int Link(const std::string& from, const std::string& to) override;
  int Mkdir(const std::string& path) override;
  bool Exists(const std::string& path) override;
  int Access(const std::string& path, int mode) override;
  bool LStat(const std::string& path, FileInfo& info) override;
  bool ListDir(const std::string& dir, std::vector<DirEntry>& out) override;
  int Lock(int fd, off_t off, off_t len, int wait_seconds) override;
  int Unlock(int fd, off_t off, off_t len) override;
  time_t Now() override;
  struct tm LocalTime(time_t t) override;
  int UtcOffsetMinutes(time_t t) override;
  int RunCommand(const std::string& cmd) override;
  void CatchStopSignals() override;
  int StopSignal() override;
  int LockWait() override { return lock_wait_; }
  void Out(const std::string& text) override;
  void Err(const std::string& text) override;

  static constexpr int kDefaultLockWait = 5;

 private:
  bool fixed_ = false;
  time_t fixed_time_ = 0;
  int lock_wait_ = kDefaultLockWait;
};

// Reads and writes whole buffers, retrying short transfers. Return true when all bytes moved.
bool ReadFull(Env& env, int fd, void* buf, size_t n, size_t* got = nullptr);
bool WriteFull(Env& env, int fd, const void* buf, size_t n);
// The same at offset `off`; a read that meets the end of the file first fails.
bool ReadFullAt(Env& env, int fd, void* buf, size_t n, off_t off);
bool WriteFullAt(Env& env, int fd, const void* buf, size_t n, off_t off);

}  // namespace orvek
