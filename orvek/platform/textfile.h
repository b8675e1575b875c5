// Text files with the DOS rules: a line ends at LF, a CR right before the LF is not part of
// the line, and a line longer than the piece length arrives in pieces of that length.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orvek/platform/env.h"

namespace orvek {

// A 64-bit hash of a stream of bytes fed in parts of any size: the same bytes give the same
// value however they are cut. Tells whether a file still holds what was read from it.
class ContentHash {
 public:
  void Add(std::string_view bytes);
  uint64_t Value() const;
  uint64_t size() const { return total_; }

 private:
  void Block(const unsigned char* p);
  uint64_t lane_[4] = {0x9E3779B185EBCA87ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                       0x27D4EB2F165667C5ULL};
  unsigned char tail_[32];
  size_t tail_len_ = 0;
  uint64_t total_ = 0;
};

class LineReader {
 public:
  // `piece` is the longest line handed out; 0 means no limit. The reader does not own fd.
  LineReader(Env& env, int fd, size_t piece);
  // Next line (or piece of a line) without its line end. False at the end of the file.
  // `ended` tells whether the piece was the end of a line that had a line end.
  bool Next(std::string& line, bool* ended = nullptr);
  // The next whole line, its line end included, as a view into the reader's buffer that
  // stays valid until the next call; false at the end of the file. For copying a file line
  // by line without copying every line on the way. Not to be mixed with Next.
  bool NextRaw(std::string_view& raw);
  // NextRaw for a line that lies whole in what was read already: no read is made, so the
  // views handed out before stay valid. False (and nothing taken) when the next line needs
  // a read or is the file's last one without a line end: NextRaw then takes it. A copier
  // gathers lines that lie back to back this way and writes them at once.
  bool NextHeld(std::string_view& raw);
  // The same as a view into the reader, valid until the next call.
  bool Next(std::string_view& line, bool* ended = nullptr);
  // The bytes of the last whole line read, line end included, exactly as in the file
  // (for copying lines unchanged). Valid after the last piece of a line was returned, until
  // the next call.
  std::string_view raw() const { return last_; }
  // Bytes read and not yet handed out that follow the last line (or piece) returned: the
  // start of the next line, or none, or part of it. For looking ahead without reading.
  std::string_view ahead() const {
    if (pend_ != pend_end_ || pos_ >= len_) return {};
    return std::string_view(buf_.get() + pos_, len_ - pos_);
  }
  // True when the last piece returned was the last piece of its line.
  bool at_line_end() const { return pend_ == pend_end_; }
  // The errno of a read that failed (Next then reports the end of the file); 0 when none
  // did. A caller that must not take a cut file for a whole one checks it.
  int error() const { return error_; }

  // Where the line of the last line or piece handed out by Next begins in the file.
  uint64_t line_offset() const { return line_at_; }
  // Where the next byte to be handed out stands in the file.
  uint64_t offset() const { return base_ + pos_; }
  // Up to `n` of the bytes that follow, as they lie in the file (no line is looked for),
  // as a view valid until the next call; false when none is left. For copying a stretch of
  // the file whose lines need no look. Not to be mixed with Next.
  bool NextBytes(uint64_t n, std::string_view& bytes);
  // Every byte read from here on is added to `hash` (null: none), in the file's order.
  void HashInto(ContentHash* hash) { hash_ = hash; }
  // Whether no byte read so far is a NUL: a line handed out then needs no cut at one.
  bool nul_free() const { return !nul_; }

 private:
  bool Fill();

  Env& env_;
  int fd_;
  size_t piece_;
  // buf_[pos_, len_) is read and not yet handed out; the buffer holds at most a line and a
  // read, and is not cleared before reading into it.
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t len_ = 0;
  size_t pos_ = 0;
  uint64_t base_ = 0;  // where buf_[0] stands in the file
  bool eof_ = false;
  bool nul_ = false;
  int error_ = 0;
  ContentHash* hash_ = nullptr;
  uint64_t line_at_ = 0;
  std::string_view last_;  // the last whole line, in buf_ or in raw_
  // A line longer than a piece is copied into raw_, and raw_[pend_, pend_end_) is the rest
  // of it still to be handed out. Pieces are taken by moving pend_, so a huge line costs
  // time in step with its length.
  std::string raw_;
  size_t pend_ = 0;
  size_t pend_end_ = 0;
  bool pending_ended_ = false;
};

// Opens a file for reading; -1 on failure. Only a regular file is opened: a pipe or a
// device named in its place could hold the program for ever (a read that never ends),
// and a directory is no file to DOS. errno is then EISDIR for a directory and
// kNotRegularFile for the others.
int OpenRead(Env& env, const std::string& path);
inline constexpr int kNotRegularFile = EINVAL;  // an open for reading never gives it
// The reason of a failed OpenRead for people: the system's text of `err`, or "not a
// regular file".
std::string OpenFailure(int err);

// Text up to its first NUL byte: what a C string holding the bytes would show.
std::string UpToNul(const std::string& s);
std::string_view UpToNul(std::string_view s);
// The same for a line or piece the reader `in` has just handed out: looked at only when a
// NUL has been read at all.
inline std::string_view UpToNul(const LineReader& in, std::string_view line) {
  return in.nul_free() ? line : UpToNul(line);
}

}  // namespace orvek
