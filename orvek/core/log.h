// The activity log: one time-stamped line per event, appended to the log file when one is
// configured, else printed on the console.
#pragma once

#include <ctime>
#include <functional>
#include <new>
#include <string>

#include "orvek/core/field.h"
#include "orvek/platform/env.h"

namespace orvek {

// What the log works with: the system, the file, and the lines on their way to it. A run
// holds one (Orvek::log) and passes it wherever a log is asked for.
struct RunLog {
  explicit RunLog(Env& e) : env(e) {}
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  Env& env;
  Field<80> logfile;
  // The run's first line ("Begin, ...") has been logged.
  char LOGF = 0;
  // When set, every line outlog is given goes here instead of the log file or the console
  // (the configuration check collects the reader's reports this way).
  std::function<void(const std::string& text, const char* prefix)> logtap;
  // Log lines gathered while a LogBatch is open: the file's lines, and the same lines as
  // the console shows them should the file refuse them.
  int logbatch = 0;
  std::string logbuf, logalt;
  // The log file kept open while a LogHold is; -1 when it is not.
  int loghold = 0;
  int logfd = -1;
  // The log file refused a line in this run (said once on standard error).
  bool logrefused = false;
};

void outlog(RunLog& lg, const std::string& a, const char* b);

// A failure that the caller of the run must see: logged with "?" and said on standard
// error as well (cron mails what a job writes there).
void outfail(RunLog& lg, const std::string& text);

// Out of memory: said on standard error, and the run fails.
struct Orvek;
void nomem(Orvek& o, const char* s);

// Appends the lines gathered by a LogBatch to the log file in one write; lines the file
// does not take whole go to the console.
void flushlog(RunLog& lg);

// While one is open, log lines are gathered and appended together when the outermost one
// closes (or when they grow large): a request logs a line for each of its lines, and
// opening the file for each would cost more than the rest of the work.
class LogBatch {
 public:
  explicit LogBatch(RunLog& lg) : log_(lg) { ++log_.logbatch; }
  ~LogBatch() {
    if (--log_.logbatch != 0) return;
    try {
      flushlog(log_);
    } catch (const std::bad_alloc&) {
      // Memory ran out (perhaps what is unwinding through here): the lines are lost, as
      // they would be with the run that ends on it.
    }
  }
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

 private:
  RunLog& log_;
};

// While one is open, the log file stays open between appends: a scan appends once per
// request, and opening and closing the file each time would cost more than the write.
// Appends still go to the file's end (other programs may write to the same log).
class LogHold {
 public:
  explicit LogHold(RunLog& lg) : log_(lg) { ++log_.loghold; }
  ~LogHold();
  LogHold(const LogHold&) = delete;
  LogHold& operator=(const LogHold&) = delete;

 private:
  RunLog& log_;
};

// The line outlog appends to the log file: "%s %02d %s %02d:%02d:%02d ORVK %s\n" with the
// prefix, the time and the text, every line end written as CR LF.
std::string logline(const struct tm& t, const std::string& a, const char* b);

}  // namespace orvek
