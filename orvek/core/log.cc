#include "orvek/core/log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "orvek/core/records.h"
#include "orvek/platform/clocktext.h"
#include "orvek/platform/text.h"

namespace orvek {

namespace {

// `s` with every line end written as CR LF, appended to `out`.
void AppendDos(std::string& out, std::string_view s) {
  for (size_t nl; (nl = s.find('\n')) != std::string_view::npos; s.remove_prefix(nl + 1)) {
    out.append(s.data(), nl);
    out += "\r\n";
  }
  out += s;
}

}  // namespace

// Composed by hand rather than through printf: a line is logged for every line of every
// request.
std::string logline(const struct tm& t, const std::string& a, const char* b) {
  std::string line;
  line.reserve(std::strlen(b) + a.size() + 32);
  AppendDos(line, b);
  line += ' ';
  AppendTwoDigits(line, t.tm_mday);
  line += ' ';
  line += mon[t.tm_mon % 12];
  line += ' ';
  AppendClock(line, t);
  line += " ORVK ";
  AppendDos(line, a);
  line += "\r\n";
  return line;
}

namespace {

// Appends `text` (whole log lines) to the log file. False when the file cannot be opened
// or does not take them whole; what reached the file of them is then cut off again,
// unless another program has appended behind it meanwhile.
bool Append(Orvek& o, const std::string& text, int& err) {
  int fd = o.logfd;
  if (fd < 0) {
    fd = o.env.Open(o.logfile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
      err = errno;
      return false;
    }
    if (o.loghold > 0) o.logfd = fd;
  }
  size_t done = 0;
  bool written = true;
  while (done < text.size()) {
    const ssize_t r = o.env.Write(fd, text.data() + done, text.size() - done);
    if (r <= 0) {
      err = r < 0 ? errno : ENOSPC;  // a write that takes nothing: the disk is full
      written = false;
      break;
    }
    done += static_cast<size_t>(r);
  }
  if (!written && done > 0) {
    // An append leaves the offset right behind the bytes it wrote: those are cut off while
    // nothing stands behind them. (Asked only on failure: a size asked before every append
    // would cost a call per request.)
    const off_t at = o.env.Seek(fd, 0, SEEK_CUR);
    if (at >= static_cast<off_t>(done) && o.env.FileSize(fd) == at)
      o.env.Truncate(fd, at - static_cast<off_t>(done));
  }
  // (A close that fails after a whole write is not taken for lost lines: they would be
  // shown twice.)
  if (fd != o.logfd) o.env.Close(fd);
  return written;
}

constexpr size_t kLogBatchMax = 64 * 1024;

// Lines the log file refused go to standard output; the first time in a run, standard
// error says so (a script that sends standard output away would not see them otherwise).
bool AppendOrSay(Orvek& o, const std::string& text) {
  int err = 0;
  if (Append(o, text, err)) return true;
  if (!o.logrefused) {
    o.logrefused = true;
    o.env.Err(strf("Could not write log file '%s' (%s): log lines go to standard output\n",
                   o.logfile.c_str(), std::strerror(err)));
  }
  return false;
}

}  // namespace

void outfail(Orvek& o, const std::string& text) {
  outlog(o, text, "?");
  o.env.Err(text + "\n");
}

void nomem(Orvek& o, const char* s) {
  // There is no meaningful "free heap" figure on a virtual-memory system; 0 is reported.
  o.env.Err(strf("Out of memory - %ld free  [%s]\n", 0L, s));
  o.RET = 1;
}

LogHold::~LogHold() {
  if (--o_.loghold != 0 || o_.logfd < 0) return;
  o_.env.Close(o_.logfd);
  o_.logfd = -1;
}

void flushlog(Orvek& o) {
  if (o.logbuf.empty()) return;
  if (!AppendOrSay(o, o.logbuf)) o.env.Out(o.logalt);
  o.logbuf.clear();
  o.logalt.clear();
}

void outlog(Orvek& o, const std::string& a, const char* b) {
  if (o.logtap) return o.logtap(a, b);
  struct tm t = o.env.LocalTime(o.env.Now());
  if (!o.logfile.empty()) {
    if (!o.LOGF) {
      o.LOGF = 1;
      outlog(o, strf("Begin, Orvek v%s", kVersion), "\n+");
    }
    if (o.logbatch > 0) {
      o.logbuf += logline(t, a, b);
      o.logalt.append(b).append(" ").append(a).append("\n");
      if (o.logbuf.size() >= kLogBatchMax) flushlog(o);
      return;
    }
    // A line that cannot be written whole (a full disk) goes to the console as one whose
    // file cannot be opened does.
    if (AppendOrSay(o, logline(t, a, b))) return;
  }
  o.env.Out(std::string(b) + " " + a + "\n");
}

}  // namespace orvek
