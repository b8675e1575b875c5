#include "runlock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvektag {

namespace {

constexpr long kDefaultWait = 5;  // seconds, as orvek waits

long waitseconds() {
  const char* w = std::getenv("ORVEK_LOCK_WAIT");
  if (w == nullptr) return kDefaultWait;
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  return end != w && *end == '\0' && v >= 0 && v <= 3600 ? v : kDefaultWait;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

LockResult RunLock::take(const std::string& target) {
  const size_t slash = target.rfind('/');
  path_ = slash == std::string::npos ? std::string("orvek.lck")
                                     : target.substr(0, slash + 1) + "orvek.lck";
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return LockResult::kUnusable;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, as orvek locks it
  // Polled, as orvek polls: a blocking wait could hang a cron job for ever.
  for (long tries = waitseconds() * 10;; --tries) {
    if (::fcntl(fd_, F_SETLK, &fl) == 0) return LockResult::kTaken;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) break;
    if (tries <= 0) {
      ::close(fd_);
      fd_ = -1;
      return LockResult::kHeld;
    }
    ::usleep(100000);
  }
  ::close(fd_);
  fd_ = -1;
  return LockResult::kUnusable;
}

}  // namespace orvektag
