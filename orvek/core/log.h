// The activity log: one time-stamped line per event, appended to the log file when one is
// configured, else printed on the console.
#pragma once

#include <ctime>
#include <string>

#include "orvek/core/records.h"

namespace orvek {

void outlog(Orvek& o, const std::string& a, const char* b);

// The line outlog appends to the log file: "%s %02d %s %02d:%02d:%02d ORVK %s\n" with the
// prefix, the time and the text, every line end written as CR LF.
std::string logline(const struct tm& t, const std::string& a, const char* b);

}  // namespace orvek
