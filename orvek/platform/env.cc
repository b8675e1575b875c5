/*
 * Carries out every Env call on the real system. File calls go straight to their POSIX
 * counterparts, and open, read, write, pread and pwrite are repeated while a signal interrupts
 * them. The constructor takes a fixed clock and a lock wait from the environment. The signal
 * handler only stores the signal number, which StopSignal returns when the run polls it. ReadFull,
 * WriteFull and their offset forms loop through any Env, so a call that an Env refuses ends them
 * just as a real failure would.
 */
#include "orvek/platform/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace orvek {

namespace {

// The one thing a signal handler may do here: note the signal. The run looks at it
// between messages.
volatile std::sig_atomic_t g_stop_signal = 0;

// C linkage to match the handler type sigaction expects; the store into a sig_atomic_t is all it
// does.
extern "C" void NoteStopSignal(int sig) { g_stop_signal = sig; }

}  // namespace

PosixEnv::PosixEnv() {
  if (const char* t = std::getenv("ORVEK_FIXED_TIME")) {
    char* end = nullptr;
    long long v = std::strtoll(t, &end, 10);
    // Any leading number is taken, so "12abc" fixes the clock at 12; a value with no digits leaves
    // the real clock running.
    if (end != t) {
      fixed_ = true;
      fixed_time_ = static_cast<time_t>(v);
    }
  }
  if (const char* w = std::getenv("ORVEK_LOCK_WAIT")) {
    char* end = nullptr;
    long v = std::strtol(w, &end, 10);
    // Stricter than the clock: the whole string must be a number from 0 to 3600, else the default
    // of 5 seconds stays; "10s" is ignored.
    if (end != w && *end == '\0' && v >= 0 && v <= 3600) lock_wait_ = static_cast<int>(v);
  }
}

int PosixEnv::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  // O_CLOEXEC is added to every open so descriptors are not inherited by commands started through
  // RunCommand; EINTR is retried, other failures return -1 with errno.
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t PosixEnv::Read(int fd, void* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t PosixEnv::Write(int fd, const void* buf, size_t n) {
  ssize_t r;
  do {
    r = ::write(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

off_t PosixEnv::Seek(int fd, off_t off, int whence) { return ::lseek(fd, off, whence); }

ssize_t Env::PRead(int fd, void* buf, size_t n, off_t off) {
  // Fallback for an Env without positional calls: the seek must land exactly on off, and it leaves
  // the file position moved.
  if (Seek(fd, off, SEEK_SET) != off) return -1;
  return Read(fd, buf, n);
}

ssize_t Env::PWrite(int fd, const void* buf, size_t n, off_t off) {
  if (Seek(fd, off, SEEK_SET) != off) return -1;
  return Write(fd, buf, n);
}

ssize_t PosixEnv::PRead(int fd, void* buf, size_t n, off_t off) {
  ssize_t r;
  do {
    // pread takes the offset itself and leaves the file position untouched.
    r = ::pread(fd, buf, n, off);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t PosixEnv::PWrite(int fd, const void* buf, size_t n, off_t off) {
  ssize_t r;
  do {
    r = ::pwrite(fd, buf, n, off);
  } while (r < 0 && errno == EINTR);
  return r;
}
int PosixEnv::Close(int fd) { return ::close(fd); }
int PosixEnv::Truncate(int fd, off_t len) { return ::ftruncate(fd, len); }
int PosixEnv::Sync(int fd) { return ::fsync(fd); }

off_t PosixEnv::FileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int PosixEnv::FileMode(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return static_cast<int>(st.st_mode & 07777);
}

int PosixEnv::Chmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

std::string PosixEnv::ResolveLink(const std::string& path) {
  struct stat st;
  // A name that is not a link, or cannot be stat'ed, comes back unchanged; realpath resolves every
  // link on the path and allocates the result, hence the free.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  std::free(real);
  return out;
}

namespace {
void FromStat(const struct stat& st, FileInfo& info) {
  info.regular = S_ISREG(st.st_mode);
  info.link = S_ISLNK(st.st_mode);
  info.dev = static_cast<uint64_t>(st.st_dev);
  info.ino = static_cast<uint64_t>(st.st_ino);
  // Widened before multiplying so a 32-bit time_t cannot overflow; 2 s and 5 ns give 2000000005.
  info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.nlink = static_cast<uint64_t>(st.st_nlink);
}
}  // namespace

bool PosixEnv::Stat(int fd, FileInfo& info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  FromStat(st, info);
  return true;
}

bool PosixEnv::LStat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  FromStat(st, info);
  return true;
}

int PosixEnv::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int PosixEnv::Remove(const std::string& path) { return ::unlink(path.c_str()); }
int PosixEnv::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str());
}
// 0777 is narrowed by the process umask.
int PosixEnv::Mkdir(const std::string& path) { return ::mkdir(path.c_str(), 0777); }
bool PosixEnv::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int PosixEnv::Access(const std::string& path, int mode) {
  // AT_EACCESS checks with the effective ids rather than the real ones, unlike plain access().
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS);
}

bool PosixEnv::ListDir(const std::string& dir, std::vector<DirEntry>& out) {
  // An empty dir lists the current directory, and its entries are then joined without a prefix.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.name = name;
    // The type the directory gives saves a stat per entry; links and unknown types are
    // looked at, a link's target deciding `regular`.
    if (e->d_type == DT_REG) {
      de.regular = true;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      std::string full = dir.empty() ? name : dir + "/" + name;
      struct stat st;
      // With DT_UNKNOWN, lstat decides whether the name is a link; stat follows it, so a dangling
      // link is not regular. Directories and other types leave both flags false.
      de.link = e->d_type == DT_LNK || (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
      de.regular = ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  return true;
}

int PosixEnv::Lock(int fd, off_t off, off_t len, int wait_seconds) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off;
  fl.l_len = len;
  // Other Squish software polls too; a blocking wait could hang a nightly run forever.
  int tries = wait_seconds * 10;
  for (;;) {
    if (::fcntl(fd, F_SETLK, &fl) == 0) return 0;
    // Errors other than contention or interruption fail at once without waiting.
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return -1;
    if (tries-- <= 0) return -1;
    ::usleep(100000);
  }
}

int PosixEnv::Unlock(int fd, off_t off, off_t len) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off;
  fl.l_len = len;
  return ::fcntl(fd, F_SETLK, &fl);
}

time_t PosixEnv::Now() { return fixed_ ? fixed_time_ : ::time(nullptr); }

struct tm PosixEnv::LocalTime(time_t t) {
  // Zero-initialised so a failing localtime_r still returns a defined tm.
  struct tm r {};
  ::localtime_r(&t, &r);
  return r;
}

int PosixEnv::UtcOffsetMinutes(time_t t) {
  struct tm r = LocalTime(t);
  // tm_gmtoff is seconds east of UTC: UTC+2 gives 7200, which becomes -120.
  return static_cast<int>(-r.tm_gmtoff / 60);
}

int PosixEnv::RunCommand(const std::string& cmd) {
  // Flushed so the command's output comes after ours.
  std::fflush(stdout);
  std::fflush(stderr);
  return std::system(cmd.c_str());
}

void PosixEnv::CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = NoteStopSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets interrupted reads and writes resume; any earlier handlers for these three
  // signals are replaced.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// The flag is never reset, so it keeps the last signal that came.
int PosixEnv::StopSignal() { return static_cast<int>(g_stop_signal); }

// Progress lines (one per request) go out as standard output is buffered: line by line on
// a terminal, in blocks into a file or pipe. What goes to standard error, and a command
// run, come after everything written before them.
void PosixEnv::Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void PosixEnv::Err(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Stops at end of file or on an error alike; got receives the count even when short, and errno
// tells the two cases apart.
bool ReadFull(Env& env, int fd, void* buf, size_t n, size_t* got) {
  size_t done = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (done < n) {
    ssize_t r = env.Read(fd, p + done, n - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  if (got) *got = done;
  return done == n;
}

bool WriteFull(Env& env, int fd, const void* buf, size_t n) {
  size_t done = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  while (done < n) {
    ssize_t r = env.Write(fd, p + done, n - done);
    // A write of zero bytes counts as a failure, so the loop cannot spin forever.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool ReadFullAt(Env& env, int fd, void* buf, size_t n, off_t off) {
  size_t done = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (done < n) {
    // The offset moves with done, so each retry resumes right after the bytes already moved.
    ssize_t r = env.PRead(fd, p + done, n - done, off + static_cast<off_t>(done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool WriteFullAt(Env& env, int fd, const void* buf, size_t n, off_t off) {
  size_t done = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  while (done < n) {
    ssize_t r = env.PWrite(fd, p + done, n - done, off + static_cast<off_t>(done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace orvek
