/*
 * Wraps one descriptor opened read-write without O_CREAT, so a missing path leaves ok() false and
 * nothing is created. Every read and write names its byte offset through pread/pwrite, so no file
 * position is shared between calls. lock() takes an fcntl write lock over the whole file, which
 * close() gives up along with the descriptor. records() counts whole records from the current
 * size.
 */
#include "queue_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvekpend {

QueueFile::QueueFile(const std::string& path) { fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

QueueFile::~QueueFile() { close(); }

// Polls every 100 ms: one first attempt plus wait_seconds * 10 retries, e.g. 3 gives up to 31
// attempts over about 3 s, and 0 gives a single attempt. Any error other than a busy lock or EINTR
// fails at once.
bool QueueFile::lock(int wait_seconds) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  // Polled, so that a holder that never lets go cannot hang the program.
  for (int tries = wait_seconds * 10;; --tries) {
    if (::fcntl(fd_, F_SETLK, &fl) == 0) return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
    if (tries <= 0) return false;
    ::usleep(100000);
  }
}

QueueFile::Read QueueFile::read(off_t at, RecordBytes& out) {
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Read::kError;
    }
    // End of file before the buffer is full returns kEnd even after some bytes arrived, so a
    // trailing partial record is never handed out.
    if (n == 0) return Read::kEnd;
    got += static_cast<size_t>(n);
  }
  return Read::kRecord;
}

bool QueueFile::writeall(off_t at, const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd_, p + done, n - done, at + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero-byte write counts as failure so the loop cannot spin forever.
    if (w == 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool QueueFile::write(off_t at, const RecordBytes& rec) {
  return writeall(at, rec.data(), rec.size());
}

bool QueueFile::markdeleted(off_t at) {
  const uint8_t one = 1;
  return writeall(at, &one, 1);
}

off_t QueueFile::records() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  // Integer division drops a partial tail, e.g. 612 bytes give 2 records.
  return st.st_size / static_cast<off_t>(kRecordSize);
}

bool QueueFile::truncate(off_t length) { return ::ftruncate(fd_, length) == 0; }

bool QueueFile::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

}  // namespace orvekpend
