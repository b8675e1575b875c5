#include "orvek/core/log.h"

#include <fcntl.h>

#include <cstdio>

#include "orvek/core/address.h"

namespace orvek {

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
      // A line that cannot be written whole (a full disk) goes to the console as one whose
      // file cannot be opened does; what reached the file of it is cut off again, unless
      // another program has appended behind it meanwhile.
      const off_t before = o.env.FileSize(fd);
      bool written = WriteFull(o.env, fd, dos.data(), dos.size());
      if (!written && before >= 0) {
        const off_t now = o.env.FileSize(fd);
        if (now > before && now - before < static_cast<off_t>(dos.size()))
          o.env.Truncate(fd, before);
      }
      // (A close that fails after a whole write is not taken for a lost line: the line would
      // be shown twice.)
      o.env.Close(fd);
      if (written) return;
    }
  }
  o.env.Out(std::string(b) + " " + a + "\n");
}

}  // namespace orvek
