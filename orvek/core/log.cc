#include "orvek/core/log.h"

#include <fcntl.h>

#include <cstdio>

#include "orvek/core/address.h"

namespace orvek {

namespace {

// Lines gathered beyond this are written without waiting for a flush.
constexpr size_t kLogBuffer = 16384;

// The log file, opened for appending on first use and kept open while its name stays the
// same. False when it cannot be opened (the caller prints to the console instead).
bool OpenLog(Orvek& o) {
  if (o.logfd >= 0 && o.logopen == o.logfile.str()) return true;
  closelog(o);
  o.logfd = o.env.Open(o.logfile, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (o.logfd < 0) return false;
  o.logopen = o.logfile.str();
  return true;
}

// Appends `text` with every line end written as CR LF: the log is a text file.
void AppendDos(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

}  // namespace

void outlog(Orvek& o, const std::string& a, const char* b) {
  struct tm t = o.env.LocalTime(o.env.Now());
  if (!o.logfile.empty()) {
    if (!o.LOGF) {
      o.LOGF = 1;
      outlog(o, strf("Begin, Orvek v%s", kVersion), "\n+");
    }
    if (OpenLog(o)) {
      AppendDos(o.logbuf, strf("%s %02d %s %02d:%02d:%02d ORVK ", b, t.tm_mday, mon[t.tm_mon % 12],
                               t.tm_hour, t.tm_min, t.tm_sec));
      AppendDos(o.logbuf, a);
      o.logbuf += "\r\n";
      if (o.logbuf.size() >= kLogBuffer) flushlog(o);
      return;
    }
  }
  o.env.Out(std::string(b) + " " + a + "\n");
}

void flushlog(Orvek& o) {
  if (o.logbuf.empty()) return;
  // A log that cannot take its lines loses them, as a line written at once would be lost.
  if (o.logfd >= 0) WriteFull(o.env, o.logfd, o.logbuf.data(), o.logbuf.size());
  o.logbuf.clear();
}

void closelog(Orvek& o) {
  flushlog(o);
  if (o.logfd >= 0) o.env.Close(o.logfd);
  o.logfd = -1;
  o.logopen.clear();
}

}  // namespace orvek
