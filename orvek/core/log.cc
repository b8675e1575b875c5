#include "orvek/core/log.h"

#include <fcntl.h>

#include <cstdio>

#include "orvek/core/address.h"

namespace orvek {

void outlog(Orvek& o, const std::string& a, const char* b) {
  struct tm t = o.env.LocalTime(o.env.Now());
  if (!o.logfile.empty()) {
    if (!o.LOGF) {
      o.LOGF = 1;
      outlog(o, strf("Begin, Orvek v%s", kVersion), "\n+");
    }
    int fd = o.env.Open(o.logfile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      std::string line = strf("%s %02d %s %02d:%02d:%02d ORVK ", b, t.tm_mday, mon[t.tm_mon % 12],
                              t.tm_hour, t.tm_min, t.tm_sec);
      line += a;
      line += '\n';
      // A text file: every line end is written as CR LF.
      std::string dos;
      dos.reserve(line.size() + 4);
      for (char c : line) {
        if (c == '\n') dos += '\r';
        dos += c;
      }
      WriteFull(o.env, fd, dos.data(), dos.size());
      o.env.Close(fd);
      return;
    }
  }
  o.env.Out(std::string(b) + " " + a + "\n");
}

}  // namespace orvek
