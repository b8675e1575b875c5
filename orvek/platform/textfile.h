// Text files with the DOS rules: a line ends at LF, a CR right before the LF is not part of
// the line, and a line longer than the piece length arrives in pieces of that length.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "orvek/platform/env.h"

namespace orvek {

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
  bool eof_ = false;
  int error_ = 0;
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

}  // namespace orvek
