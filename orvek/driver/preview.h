// The preview of a run (-n): the whole run, on an overlay of the disk that keeps every
// change in memory, followed by a report of what it would have written.
#pragma once

#include <string>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "orvek/core/records.h"
#include "orvek/platform/env.h"

namespace orvek {

// What a run tells its preview besides what it wrote.
struct RunNotes {
  std::vector<leftalone_t> leftalone;  // the messages to the robot it leaves alone
};

// Runs `run` (the steps of a real run) with the same arguments on an overlay of `env`:
// nothing is written, created, renamed, removed or locked on the disk and no command is
// run. Then prints on standard output, in this order: each message the run would write,
// each message to the robot it leaves alone and why, each forward-queue record it would add or
// change, the rescan commands it would run, the log lines it would write, a unified diff of each
// configuration file it would rewrite, and the other files it would create, change or remove.
// Returns the run's exit code.
int preview(Env& env, int argc, char** argv, int (*run)(Env&, int, char**, RunNotes*));

// How the preview shows one message: a "-- label" line, the names, addresses, subject,
// date and attributes of the header, then the text, kludges made visible ("^A"), each
// line behind "| ".
std::string showmsg(const std::string& label, const fidomsg& m, const std::string& text);

}  // namespace orvek
