// One complete run of the area manager: command line, configuration, batch operations,
// netmail scan, upkeep, rewrite, then the save point (the run's messages put in place, what
// records them, rescans, the disposal of the requests handled); returns the exit code.
#pragma once

#include "orvek/platform/env.h"

namespace orvek {

int RunOrvek(Env& env, int argc, char** argv);

}  // namespace orvek
