// The activity log: one time-stamped line per event, appended to the log file when one is
// configured, else printed on the console.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

void outlog(Orvek& o, const std::string& a, const char* b);

}  // namespace orvek
