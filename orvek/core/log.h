// The activity log: one time-stamped line per event, appended to the log file when one is
// configured, else printed on the console.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

// Logs `a` with prefix `b`. Lines for the log file are collected and written in one piece
// by flushlog, when enough have gathered, and when the run state is released; a console
// line is printed at once.
void outlog(Orvek& o, const std::string& a, const char* b);

// Writes the collected log lines. A caller that must know the log is on disk (the end of
// a message, before running an outside program) calls it.
void flushlog(Orvek& o);

// Writes what is collected and closes the log file.
void closelog(Orvek& o);

}  // namespace orvek
