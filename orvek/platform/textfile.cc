#include "orvek/platform/textfile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvek {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;

uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// Bytes after the buffer's end that may be read (and not used): a line end is looked for
// sixteen bytes at a time.
constexpr size_t kSlack = 16;

// The first LF in [p, e), or null. Most lines of a configuration are short: their first
// bytes are compared here, sixteen at a time, where a call to memchr would cost more than
// the search; a longer line's rest goes to memchr. [e, e + kSlack) may be read.
const char* FindLf(const char* p, const char* e) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (int i = 0; i < 4 && p < e; ++i, p += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(b, lf));
    if (m != 0) {
      const char* f = p + __builtin_ctz(static_cast<unsigned>(m));
      return f < e ? f : nullptr;
    }
  }
  if (p >= e) return nullptr;
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
}

uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t Round(uint64_t acc, uint64_t w) { return Rotl(acc + w * kPrime2, 31) * kPrime1; }

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

}  // namespace

// Four lanes of 8 bytes each per block of 32, so the multiplications of a block overlap; a
// 10 MB configuration is hashed in about a millisecond.
void ContentHash::Block(const unsigned char* p) {
  lane_[0] = Round(lane_[0], Load64(p));
  lane_[1] = Round(lane_[1], Load64(p + 8));
  lane_[2] = Round(lane_[2], Load64(p + 16));
  lane_[3] = Round(lane_[3], Load64(p + 24));
}

void ContentHash::Add(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  total_ += n;
  if (tail_len_ > 0) {
    const size_t k = std::min(n, sizeof tail_ - tail_len_);
    std::memcpy(tail_ + tail_len_, p, k);
    tail_len_ += k;
    p += k;
    n -= k;
    if (tail_len_ < sizeof tail_) return;
    Block(tail_);
    tail_len_ = 0;
  }
  for (; n >= 32; p += 32, n -= 32) Block(p);
  std::memcpy(tail_, p, n);
  tail_len_ = n;
}

uint64_t ContentHash::Value() const {
  uint64_t h = Rotl(lane_[0], 1) + Rotl(lane_[1], 7) + Rotl(lane_[2], 12) + Rotl(lane_[3], 18);
  h ^= total_ * kPrime3;
  for (size_t i = 0; i < tail_len_; ++i) h = Rotl(h ^ (tail_[i] * kPrime1), 11) * kPrime2;
  return Mix(h);
}

LineReader::LineReader(Env& env, int fd, size_t piece) : env_(env), fd_(fd), piece_(piece) {}

bool LineReader::Fill() {
  if (eof_) return false;
  constexpr size_t kRead = 65536;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    base_ += pos_;
    pos_ = 0;
  }
  // The start of a line kept from the last read leaves less room for this one: it reads
  // what fits while that is at least half a read, so that the buffer of a file of short
  // lines stays one read long (fresh memory costs a page fault per 4 KB).
  if (cap_ < len_ + kRead / 2) {
    size_t cap = std::max(2 * cap_, len_ + kRead);
    std::unique_ptr<char[]> bigger(new char[cap + kSlack]());
    if (len_ > 0) std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  ssize_t r = env_.Read(fd_, buf_.get() + len_, std::min(kRead, cap_ - len_));
  if (r <= 0) {
    if (r < 0) error_ = errno ? errno : EIO;
    eof_ = true;
    return false;
  }
  if (hash_) hash_->Add(std::string_view(buf_.get() + len_, static_cast<size_t>(r)));
  // One look per read for a NUL, rather than one per line: files hardly ever hold one.
  if (!nul_) nul_ = std::memchr(buf_.get() + len_, '\0', static_cast<size_t>(r)) != nullptr;
  len_ += static_cast<size_t>(r);
  return true;
}

bool LineReader::NextBytes(uint64_t n, std::string_view& bytes) {
  if (n == 0 || (pos_ >= len_ && !Fill())) return false;
  const size_t k = static_cast<size_t>(std::min<uint64_t>(n, len_ - pos_));
  bytes = std::string_view(buf_.get() + pos_, k);
  pos_ += k;
  return true;
}

bool LineReader::NextRaw(std::string_view& raw) {
  // Bytes after pos_ known to hold no line end: a line longer than a read is searched once.
  size_t searched = 0;
  for (;;) {
    const char* from = buf_.get() + pos_ + searched;
    const char* lf = len_ > pos_ + searched ? FindLf(from, buf_.get() + len_) : nullptr;
    if (lf) {
      const size_t end = static_cast<size_t>(lf - buf_.get()) + 1;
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
  const char* lf = FindLf(from, buf_.get() + len_);
  if (!lf) return false;
  const size_t n = static_cast<size_t>(lf - from) + 1;
  raw = std::string_view(from, n);
  pos_ += n;
  return true;
}

bool LineReader::Next(std::string_view& line, bool* ended) {
  if (pend_ == pend_end_) {
    // A line is handed out where it lies in the buffer; only one longer than a piece is
    // copied, to be handed out piece by piece.
    std::string_view raw;
    const uint64_t at = offset();
    if (!NextRaw(raw)) return false;
    line_at_ = at;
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
