// An Env that reads from the disk and keeps every change in memory: files created, written,
// cut, renamed, linked or removed and directories made exist only in the overlay, and every
// later call sees them as it would see the real files. Locks are granted without touching
// the disk, commands are recorded and not run. A run on it changes nothing on the disk;
// afterwards the overlay tells what the run would have changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvek/platform/env.h"

namespace orvek {

class OverlayEnv : public Env {
 public:
  // What a run on the overlay changed, relative to the disk.
  struct Change {
    enum Kind { Created, Changed, Removed, DirCreated };
    std::string path;  // as the caller first named it
    std::string key;   // as Key() gives it
    Kind kind;
    uint64_t serial;  // when the name was last made (created, renamed or linked to) or removed
  };

  explicit OverlayEnv(Env& base);
  ~OverlayEnv() override;
  OverlayEnv(const OverlayEnv&) = delete;
  OverlayEnv& operator=(const OverlayEnv&) = delete;

  // Console output goes to the base streams, or, with a tap, to the tap alone (err tells
  // standard error from standard output).
  void SetConsoleTap(std::function<void(bool err, const std::string& text)> tap) {
    console_tap_ = std::move(tap);
  }

  // Every name whose content or existence differs from the disk, in the order in which
  // the names were made (created, renamed or linked to) or removed; a file only written
  // keeps the place of its first opening. A file written with the bytes it already had
  // counts as changed.
  std::vector<Change> Changes() const;
  // Command lines the run asked to have run, in order.
  const std::vector<std::string>& commands() const { return commands_; }
  Env& base() { return base_; }
  // One spelling for every name of a file: absolute, without empty or "." parts. Names
  // with equal keys are one file to the overlay.
  std::string Key(const std::string& path) const;

  int Open(const std::string& path, int flags, mode_t mode = 0644) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  off_t Seek(int fd, off_t off, int whence) override;
  int Close(int fd) override;
  int Truncate(int fd, off_t len) override;
  int Sync(int fd) override;
  off_t FileSize(int fd) override;
  int FileMode(int fd) override;
  bool Stat(int fd, FileInfo& info) override;
  bool LStat(const std::string& path, FileInfo& info) override;
  int Chmod(int fd, mode_t mode) override;
  std::string ResolveLink(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int Link(const std::string& from, const std::string& to) override;
  int Mkdir(const std::string& path) override;
  bool Exists(const std::string& path) override;
  int Access(const std::string& path, int mode) override;
  bool ListDir(const std::string& dir, std::vector<DirEntry>& out) override;
  int Lock(int fd, off_t off, off_t len, int wait_seconds) override;
  int Unlock(int fd, off_t off, off_t len) override;
  time_t Now() override { return base_.Now(); }
  struct tm LocalTime(time_t t) override {
    return base_.LocalTime(t);
  }
  int UtcOffsetMinutes(time_t t) override { return base_.UtcOffsetMinutes(t); }
  int RunCommand(const std::string& cmd) override;
  void CatchStopSignals() override { base_.CatchStopSignals(); }
  int StopSignal() override { return base_.StopSignal(); }
  int LockWait() override { return base_.LockWait(); }
  void Out(const std::string& text) override;
  void Err(const std::string& text) override;

 private:
  struct Inode;
  struct Handle;
  enum class Kind { None, File, Dir, Removed };
  struct Entry {
    Kind kind = Kind::None;
    std::shared_ptr<Inode> inode;  // for a file
    std::string shown;             // the path as first given
    uint64_t serial = 0;
  };
  // What a name stands for now: from the overlay, else from the disk.
  struct Lookup {
    Kind kind = Kind::None;
    Entry* entry = nullptr;  // the overlay's entry, null when the name is the disk's
  };

  Lookup Find(const std::string& key);
  // 0 when the directory a new name would go in exists, else an errno value.
  int ParentError(const std::string& key);
  // The overlay's file for a name the disk holds: reads keep coming from the disk until
  // the overlay writes. Null (errno set) when the disk file cannot be examined.
  std::shared_ptr<Inode> Adopt(const std::string& key);
  void Set(const std::string& key, const std::string& shown, Kind kind,
           std::shared_ptr<Inode> inode);
  Handle* Get(int fd);
  // What Stat tells of a file of the overlay: the disk file's identity while it has one,
  // else one of the overlay's own.
  void Identify(const Inode& node, FileInfo& info);
  ssize_t ReadAt(Inode& node, off_t off, char* buf, size_t n);
  void Release(Inode& node);

  Env& base_;
  std::string cwd_;
  std::map<std::string, Entry> names_;
  // Disk files open for reading that the overlay has not taken over yet, by key.
  std::map<std::string, std::weak_ptr<Inode>> reading_;
  std::map<int, std::unique_ptr<Handle>> handles_;
  int next_fd_ = 1 << 20;  // far from the descriptors the base hands out
  uint64_t serial_ = 0;
  std::vector<std::string> commands_;
  std::function<void(bool, const std::string&)> console_tap_;
};

}  // namespace orvek
