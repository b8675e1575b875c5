// The command line of orvek: the banner, the usage text, the options and the operator's
// batch operations with their arguments.
#pragma once

#include <string>
#include <vector>

#include "orvek/core/records.h"

namespace orvek {

// The batch operations asked for on the command line, with their arguments. An operation
// whose arguments ran out at the end of the line is remembered as incomplete and is never
// carried out on a missing argument.
struct BatchArgs {
  struct Op {
    bool given = false;
    bool complete = false;
    std::vector<std::string> args;
  };
  Op add, drop, list, kill;
  bool notify = false;
  std::vector<std::string> notify_nodes;
};

enum class Parse { Run, Usage0, Unknown1, NoConfig2 };
// The exit code of a command line that ends the run before it starts (0 after -?, 1 for an
// unknown option, 2 without a configuration file); -1 when the run goes on.
inline int earlyexit(Parse p) {
  switch (p) {
    case Parse::Usage0:
      return 0;
    case Parse::Unknown1:
      return 1;
    case Parse::NoConfig2:
      return 2;
    case Parse::Run:
      break;
  }
  return -1;
}

// What the command line asks for: a run, a preview of one (-n: the whole run, nothing
// written), or a check of the configuration (-t: read it, run nothing).
enum class Mode { Run, Preview, Check };

// The mode, with the arguments examined as ParseArgs examines them: the arguments of a
// batch operation are no options, and -? or an unknown option ends the examination (the
// run then reports it). -t wins over -n.
Mode RunMode(int argc, char** argv);

// Examines the arguments from left to right: options into o, batch operations into b, the
// configuration file into o.cfg.squishcfg. The usage cases print their texts.
Parse ParseArgs(Orvek& o, int argc, char** argv, BatchArgs& b);

void hdr(Env& env);     // the banner, on standard error
void hdrmsg(Env& env);  // banner and usage text, on standard error

}  // namespace orvek
