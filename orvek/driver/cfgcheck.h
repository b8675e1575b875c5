// The check of the configuration (-t): the configuration files read as a run reads them,
// nothing else run, and every problem found printed as one line "file:line: text".
#pragma once

#include "orvek/platform/env.h"

namespace orvek {

// Reads the Squish configuration file, the extra file of -c, the AREAS.BBS-format file
// and the language files as a run does (on an overlay of `env`: nothing is written, not
// even the log), looks at the forward lists, help and footer files they name, and prints
// on standard output every problem in file order, then a summary line. Links to addresses
// that no Node entry names are listed as information. Returns 0 when there is no problem,
// 1 when there is any (and the usage codes of the command line when it ends early).
int cfgcheck(Env& env, int argc, char** argv);

}  // namespace orvek
