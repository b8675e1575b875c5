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

// The file that keeps the MSGID serials between runs, beside the run lock file `lockpath`.
std::string serialpath(const std::string& lockpath);

// The MSGID serials' store (core/serials.h): the file orvek.msgid beside the run lock,
// read and written while the run holds the lock. It holds a serial above every one the
// hub has issued, as eight lower-case hexadecimal digits and CR LF; it is created when
// missing. A file that cannot be read or written is said once ("?"): the run goes on, its
// serials then differ from the run's own and follow the clock.
class SerialFile : public MsgSerials::Store {
 public:
  SerialFile(Orvek& o, std::string path) : o_(o), env_(o.env), path_(std::move(path)) {}
  ~SerialFile() override;
  SerialFile(const SerialFile&) = delete;
  SerialFile& operator=(const SerialFile&) = delete;

  uint32_t Load() override;
  bool Save(uint32_t next) override;

 private:
  void Say(const char* what);
  Orvek& o_;
  Env& env_;
  std::string path_;
  int fd_ = -1;
  bool said_ = false;
};

// Whether a stop signal has come. The first time it is seen, o.outcome.STOPPED records it and a
// "?" line says that the rest of the netmail waits for the next run.
bool stopscan(Orvek& o);

}  // namespace orvek
