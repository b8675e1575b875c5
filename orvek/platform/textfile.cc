#include "orvek/platform/textfile.h"

#include <fcntl.h>

#include <cerrno>

namespace orvek {

LineReader::LineReader(Env& env, int fd, size_t piece) : env_(env), fd_(fd), piece_(piece) {}

bool LineReader::Fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char tmp[65536];
  ssize_t r = env_.Read(fd_, tmp, sizeof tmp);
  if (r <= 0) {
    if (r < 0) error_ = errno ? errno : EIO;
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<size_t>(r));
  return true;
}

bool LineReader::ReadRawLine(std::string& raw) {
  raw.clear();
  for (;;) {
    size_t lf = buf_.find('\n', pos_);
    if (lf != std::string::npos) {
      raw.append(buf_, pos_, lf + 1 - pos_);
      pos_ = lf + 1;
      return true;
    }
    raw.append(buf_, pos_, std::string::npos);
    pos_ = buf_.size();
    if (!Fill()) return !raw.empty();
  }
}

bool LineReader::NextRaw(std::string_view& raw) {
  for (;;) {
    size_t lf = buf_.find('\n', pos_);
    if (lf != std::string::npos) {
      raw = std::string_view(buf_).substr(pos_, lf + 1 - pos_);
      pos_ = lf + 1;
      return true;
    }
    if (!Fill()) break;
  }
  if (pos_ >= buf_.size()) return false;
  raw = std::string_view(buf_).substr(pos_);  // the last line, without a line end
  pos_ = buf_.size();
  return true;
}

bool LineReader::Next(std::string_view& line, bool* ended) {
  if (pend_ == pend_end_) {
    if (!ReadRawLine(raw_)) return false;
    pend_ = 0;
    pend_end_ = raw_.size();
    pending_ended_ = false;
    if (pend_end_ > 0 && raw_[pend_end_ - 1] == '\n') {
      --pend_end_;
      if (pend_end_ > 0 && raw_[pend_end_ - 1] == '\r') --pend_end_;
      pending_ended_ = true;
    }
    if (pend_ == pend_end_) {
      // An empty line: hand it out as such.
      line = std::string_view();
      if (ended) *ended = pending_ended_;
      return true;
    }
  }
  size_t left = pend_end_ - pend_;
  if (piece_ == 0 || left <= piece_) {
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

int OpenRead(Env& env, const std::string& path) { return env.Open(path, O_RDONLY); }

std::string UpToNul(const std::string& s) {
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace orvek
