#include "orvek/core/log.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "orvek/core/address.h"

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
  AppendTwoDigits(line, t.tm_hour);
  line += ':';
  AppendTwoDigits(line, t.tm_min);
  line += ':';
  AppendTwoDigits(line, t.tm_sec);
  line += " ORVK ";
  AppendDos(line, a);
  line += "\r\n";
  return line;
}

void outlog(Orvek& o, const std::string& a, const char* b) {
  if (o.logtap) return o.logtap(a, b);
  struct tm t = o.env.LocalTime(o.env.Now());
  if (!o.logfile.empty()) {
    if (!o.LOGF) {
      o.LOGF = 1;
      outlog(o, strf("Begin, Orvek v%s", kVersion), "\n+");
    }
    int fd = o.env.Open(o.logfile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      const std::string line = logline(t, a, b);
      WriteFull(o.env, fd, line.data(), line.size());
      o.env.Close(fd);
      return;
    }
  }
  o.env.Out(std::string(b) + " " + a + "\n");
}

}  // namespace orvek
