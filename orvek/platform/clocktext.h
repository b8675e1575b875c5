// The clock as text: the figures of a date or a time of day, written by hand because every
// log line and every message written carries them.
#pragma once

#include <ctime>
#include <string>

namespace orvek {

// "%02d" of v appended to `out`.
void AppendTwoDigits(std::string& out, int v);
// "%02d:%02d:%02d" of the time of day appended to `out`.
void AppendClock(std::string& out, const struct tm& t);

}  // namespace orvek
