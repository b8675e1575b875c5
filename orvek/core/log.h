// The activity log: one time-stamped line per event, appended to the log file when one is
// configured, else printed on the console.
#pragma once

#include <ctime>
#include <new>
#include <string>

#include "orvek/core/records.h"

namespace orvek {

void outlog(Orvek& o, const std::string& a, const char* b);

// A failure that the caller of the run must see: logged with "?" and said on standard
// error as well (cron mails what a job writes there).
void outfail(Orvek& o, const std::string& text);

// Out of memory: said on standard error, and the run fails.
void nomem(Orvek& o, const char* s);

// Appends the lines gathered by a LogBatch to the log file in one write; lines the file
// does not take whole go to the console.
void flushlog(Orvek& o);

// While one is open, log lines are gathered and appended together when the outermost one
// closes (or when they grow large): a request logs a line for each of its lines, and
// opening the file for each would cost more than the rest of the work.
class LogBatch {
 public:
  explicit LogBatch(Orvek& o) : o_(o) { ++o_.logbatch; }
  ~LogBatch() {
    if (--o_.logbatch != 0) return;
    try {
      flushlog(o_);
    } catch (const std::bad_alloc&) {
      // Memory ran out (perhaps what is unwinding through here): the lines are lost, as
      // they would be with the run that ends on it.
    }
  }
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

 private:
  Orvek& o_;
};

// While one is open, the log file stays open between appends: a scan appends once per
// request, and opening and closing the file each time would cost more than the write.
// Appends still go to the file's end (other programs may write to the same log).
class LogHold {
 public:
  explicit LogHold(Orvek& o) : o_(o) { ++o_.loghold; }
  ~LogHold();
  LogHold(const LogHold&) = delete;
  LogHold& operator=(const LogHold&) = delete;

 private:
  Orvek& o_;
};

// The line outlog appends to the log file: "%s %02d %s %02d:%02d:%02d ORVK %s\n" with the
// prefix, the time and the text, every line end written as CR LF.
std::string logline(const struct tm& t, const std::string& a, const char* b);

}  // namespace orvek
