#include "orvek/platform/textfile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvek {

LineReader::LineReader(Env& env, int fd, size_t piece) : env_(env), fd_(fd), piece_(piece) {}

bool LineReader::Fill() {
  if (eof_) return false;
  constexpr size_t kRead = 65536;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (cap_ < len_ + kRead) {
    size_t cap = std::max(2 * cap_, len_ + kRead);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (len_ > 0) std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  ssize_t r = env_.Read(fd_, buf_.get() + len_, kRead);
  if (r <= 0) {
    if (r < 0) error_ = errno ? errno : EIO;
    eof_ = true;
    return false;
  }
  len_ += static_cast<size_t>(r);
  return true;
}

bool LineReader::NextRaw(std::string_view& raw) {
  // Bytes after pos_ known to hold no line end: a line longer than a read is searched once.
  size_t searched = 0;
  for (;;) {
    const char* from = buf_.get() + pos_ + searched;
    const void* lf =
        len_ > pos_ + searched ? std::memchr(from, '\n', len_ - pos_ - searched) : nullptr;
    if (lf) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - buf_.get()) + 1;
      raw = std::string_view(buf_.get() + pos_, end - pos_);
      pos_ = end;
      return true;
    }
    searched = len_ - pos_;
    if (!Fill()) break;
  }
  if (pos_ >= len_) return false;
  raw = std::string_view(buf_.get() + pos_, len_ - pos_);  // the last line, without a line end
  pos_ = len_;
  return true;
}

bool LineReader::NextHeld(std::string_view& raw) {
  if (pos_ >= len_) return false;
  const char* from = buf_.get() + pos_;
  const void* lf = std::memchr(from, '\n', len_ - pos_);
  if (!lf) return false;
  const size_t n = static_cast<size_t>(static_cast<const char*>(lf) - from) + 1;
  raw = std::string_view(from, n);
  pos_ += n;
  return true;
}

bool LineReader::Next(std::string_view& line, bool* ended) {
  if (pend_ == pend_end_) {
    // A line is handed out where it lies in the buffer; only one longer than a piece is
    // copied, to be handed out piece by piece.
    std::string_view raw;
    if (!NextRaw(raw)) return false;
    last_ = raw;
    size_t end = raw.size();
    bool had_end = false;
    if (end > 0 && raw[end - 1] == '\n') {
      --end;
      if (end > 0 && raw[end - 1] == '\r') --end;
      had_end = true;
    }
    if (piece_ == 0 || end <= piece_) {
      line = raw.substr(0, end);
      if (ended) *ended = had_end;
      return true;
    }
    raw_.assign(raw.data(), raw.size());
    last_ = raw_;
    pend_ = 0;
    pend_end_ = end;
    pending_ended_ = had_end;
  }
  size_t left = pend_end_ - pend_;
  if (left <= piece_) {
    line = std::string_view(raw_).substr(pend_, left);
    pend_ = pend_end_;
    if (ended) *ended = pending_ended_;
    return true;
  }
  line = std::string_view(raw_).substr(pend_, piece_);
  pend_ += piece_;
  if (ended) *ended = false;
  return true;
}

bool LineReader::Next(std::string& line, bool* ended) {
  std::string_view v;
  if (!Next(v, ended)) return false;
  line.assign(v.data(), v.size());
  return true;
}

int OpenRead(Env& env, const std::string& path) {
  // Without waiting for a writer, which a pipe would; no effect on a regular file.
  int fd = env.Open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  FileInfo fi;
  if (env.Stat(fd, fi) && fi.regular) return fd;
  env.Close(fd);
  int dir = env.Open(path, O_RDONLY | O_DIRECTORY);
  if (dir >= 0) env.Close(dir);
  errno = dir >= 0 ? EISDIR : kNotRegularFile;
  return -1;
}

std::string OpenFailure(int err) {
  return err == kNotRegularFile ? "not a regular file" : std::strerror(err);
}

std::string UpToNul(const std::string& s) {
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace orvek
