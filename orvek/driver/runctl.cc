#include "orvek/driver/runctl.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "orvek/core/log.h"
#include "orvek/core/records.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"

namespace orvek {

std::string runlockpath(Env& env, const std::string& squishcfg) {
  // Beside the file itself: a run given a symbolic link to it and one given the file must
  // meet at the same lock (the rewrite replaces the file the link leads to).
  std::string dir;
  SplitPath(env.ResolveLink(squishcfg), &dir, nullptr);
  return JoinPath(dir, "orvek.lck");
}

std::string serialpath(const std::string& lockpath) {
  std::string dir;
  SplitPath(lockpath, &dir, nullptr);
  return JoinPath(dir, "orvek.msgid");
}

SerialFile::~SerialFile() {
  if (fd_ >= 0) env_.Close(fd_);
}

void SerialFile::Say(const char* what) {
  if (said_) return;
  said_ = true;
  outlog(o_,
         strf("Could not %s '%s': MSGID serials may repeat those of an earlier run", what,
              path_.c_str()),
         "?");
}

uint32_t SerialFile::Load() {
  fd_ = env_.Open(path_, O_RDWR | O_CREAT, 0644);
  if (fd_ < 0) {
    Say("open");
    return 0;
  }
  char b[16];
  const ssize_t got = env_.PRead(fd_, b, sizeof b, 0);
  if (got == 0) return 0;  // new: nothing issued yet
  uint32_t next = 0;
  int digits = 0;
  for (; digits < got && digits < 8; ++digits) {
    const char c = b[digits];
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) break;
    next = (next << 4) | static_cast<uint32_t>(v);
  }
  if (digits < 8) {
    Say("read");
    return 0;
  }
  return next;
}

bool SerialFile::Save(uint32_t next) {
  if (fd_ < 0) return false;
  char b[11];
  std::snprintf(b, sizeof b, "%08x\r\n", next);
  if (WriteFullAt(env_, fd_, b, 10, 0)) return true;
  Say("write");
  return false;
}

RunLock::~RunLock() {
  if (fd_ >= 0) env_.Close(fd_);
}

bool RunLock::Take(const std::string& squishcfg) {
  path_ = runlockpath(env_, squishcfg);
  fd_ = env_.Open(path_, O_RDWR | O_CREAT, 0644);
  if (fd_ < 0) {
    err_ = errno;
    return true;
  }
  // The whole file, so that any fcntl lock another run takes on it conflicts.
  if (env_.Lock(fd_, 0, 0, env_.LockWait()) == 0) return true;
  const int err = errno;
  env_.Close(fd_);
  fd_ = -1;
  err_ = err;
  // A file system without record locks is no reason to refuse every run.
  if (err != EACCES && err != EAGAIN && err != EINTR) return true;
  env_.Err(
      strf("Orvek is already running (lock file '%s' is held): nothing done\n", path_.c_str()));
  return false;
}

void RunLock::Report(Orvek& o) const {
  if (fd_ < 0)
    outfail(o, strf("Could not lock '%s' (%s): run not protected against a second run",
                    path_.c_str(), std::strerror(err_)));
}

bool stopscan(Orvek& o) {
  if (o.outcome.STOPPED) return true;
  const int sig = o.env.StopSignal();
  if (sig == 0) return false;
  o.outcome.STOPPED = sig;
  const char* name = sig == SIGTERM  ? "SIGTERM"
                     : sig == SIGINT ? "SIGINT"
                     : sig == SIGHUP ? "SIGHUP"
                                     : nullptr;
  outlog(o,
         strf("Stopped by %s: messages not examined yet are left for the next run",
              name ? name : strf("signal %d", sig).c_str()),
         "?");
  return true;
}

}  // namespace orvek
