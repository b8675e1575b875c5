// Run control: the run lock that keeps two runs on one hub apart, and the stop that
// SIGTERM, SIGINT and SIGHUP ask for.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

// The run lock: an fcntl write lock on the whole file orvek.lck in the directory of the
// Squish configuration file (of the file a symbolic link leads to), held from before the
// configuration is read to the end of the run (the file stays; only the lock matters).
// Closing the file gives the lock up. orvektag takes the same lock the same way.
class RunLock {
 public:
  explicit RunLock(Env& env) : env_(env) {}
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock for the configuration file `squishcfg`, waiting env.LockWait() seconds
  // for a run that holds it. False when another run holds it beyond the wait: that is
  // said on standard error, and the run must end without touching anything. A file that
  // cannot be opened or locked at all (no such directory, no record locks) lets the run
  // go on unprotected.
  bool Take(const std::string& squishcfg);
  // Logs, once the log is known, that the run goes on without the lock, and why (on
  // standard error too).
  void Report(Orvek& o) const;
  const std::string& path() const { return path_; }

 private:
  Env& env_;
  int fd_ = -1;
  int err_ = 0;  // why the lock could not be had
  std::string path_;
};

// Lock file of the configuration file `squishcfg`: beside the file it names, links resolved.
std::string runlockpath(Env& env, const std::string& squishcfg);

// Whether a stop signal has come. The first time it is seen, o.STOPPED records it and a
// "?" line says that the rest of the netmail waits for the next run.
bool stopscan(Orvek& o);

}  // namespace orvek
