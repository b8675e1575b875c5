// The request interpreter: carries out one request message addressed to the robot.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

// msg: the request's header (addresses completed); text: its message text; onum: its
// number for the console ("12.MSG", "7", "AutoForward"). Returns 0 for an unknown sender,
// else 1.
int domsg(Orvek& o, fidomsg& msg, std::string& text, std::string onum);

}  // namespace orvek
