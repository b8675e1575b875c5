// The run lock orvek takes for its whole run, taken by orvektag while it reads and replaces
// the configuration file: one writer of the file at a time.
#pragma once

#include <string>

namespace orvektag {

enum class LockResult {
  kTaken,
  kHeld,      // another program holds it beyond the wait
  kUnusable,  // no lock file can be made or locked here; orvektag goes on unprotected
};

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes an fcntl write lock on the whole file orvek.lck in the directory of the file
  // `target` (the configuration file itself, any link resolved), as orvek does: waiting as
  // many seconds as ORVEK_LOCK_WAIT says (0 to 3600, default 5) for the program that holds
  // it. The lock lasts until the object goes.
  LockResult take(const std::string& target);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace orvektag
