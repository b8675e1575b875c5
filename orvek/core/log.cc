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
bool Append(RunLog& lg, const std::string& text, int& err) {
  int fd = lg.logfd;
  if (fd < 0) {
    fd = lg.env.Open(lg.logfile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
      err = errno;
      return false;
    }
    if (lg.loghold > 0) lg.logfd = fd;
  }
  size_t done = 0;
  bool written = true;
  while (done < text.size()) {
    const ssize_t r = lg.env.Write(fd, text.data() + done, text.size() - done);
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
    const off_t at = lg.env.Seek(fd, 0, SEEK_CUR);
    if (at >= static_cast<off_t>(done) && lg.env.FileSize(fd) == at)
      lg.env.Truncate(fd, at - static_cast<off_t>(done));
  }
  // (A close that fails after a whole write is not taken for lost lines: they would be
  // shown twice.)
  if (fd != lg.logfd) lg.env.Close(fd);
  return written;
}

constexpr size_t kLogBatchMax = 64 * 1024;

// Lines the log file refused go to standard output; the first time in a run, standard
// error says so (a script that sends standard output away would not see them otherwise).
bool AppendOrSay(RunLog& lg, const std::string& text) {
  int err = 0;
  if (Append(lg, text, err)) return true;
  if (!lg.logrefused) {
    lg.logrefused = true;
    lg.env.Err(strf("Could not write log file '%s' (%s): log lines go to standard output\n",
                   lg.logfile.c_str(), std::strerror(err)));
  }
  return false;
}

}  // namespace

void outfail(RunLog& lg, const std::string& text) {
  outlog(lg, text, "?");
  lg.env.Err(text + "\n");
}

void nomem(Orvek& o, const char* s) {
  // There is no meaningful "free heap" figure on a virtual-memory system; 0 is reported.
  o.env.Err(strf("Out of memory - %ld free  [%s]\n", 0L, s));
  o.outcome.RET = 1;
}

LogHold::~LogHold() {
  if (--log_.loghold != 0 || log_.logfd < 0) return;
  log_.env.Close(log_.logfd);
  log_.logfd = -1;
}

void flushlog(RunLog& lg) {
  if (lg.logbuf.empty()) return;
  if (!AppendOrSay(lg, lg.logbuf)) lg.env.Out(lg.logalt);
  lg.logbuf.clear();
  lg.logalt.clear();
}

void outlog(RunLog& lg, const std::string& a, const char* b) {
  if (lg.logtap) return lg.logtap(a, b);
  struct tm t = lg.env.LocalTime(lg.env.Now());
  if (!lg.logfile.empty()) {
    if (!lg.LOGF) {
      lg.LOGF = 1;
      outlog(lg, strf("Begin, Orvek v%s", kVersion), "\n+");
    }
    if (lg.logbatch > 0) {
      lg.logbuf += logline(t, a, b);
      lg.logalt.append(b).append(" ").append(a).append("\n");
      if (lg.logbuf.size() >= kLogBatchMax) flushlog(lg);
      return;
    }
    // A line that cannot be written whole (a full disk) goes to the console as one whose
    // file cannot be opened does.
    if (AppendOrSay(lg, logline(t, a, b))) return;
  }
  lg.env.Out(std::string(b) + " " + a + "\n");
}

}  // namespace orvek
