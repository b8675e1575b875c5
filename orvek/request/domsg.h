// The request interpreter: carries out one request message addressed to the robot.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

// msg: the request's header (addresses completed); text: its message text; onum: its
// number for the console ("12.MSG", "7", "AutoForward"). Returns 0 for an unknown sender,
// else 1.
int domsg(Orvek& o, fidomsg& msg, std::string& text, std::string onum);

// Runs the rescans that requests asked for (o.deferred.rescans), in order, each after writing its
// own list of areas into the rescan list file. Nothing while a Squish base is open: the
// rescan program usually writes into it and must find it unlocked.
void runrescans(Orvek& o);

}  // namespace orvek
