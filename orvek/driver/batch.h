// The operator's batch operations from the command line, carried out before the netmail
// scan in the fixed order @KILL, @NOTIFY, @LIST, @DROP, @ADD.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "orvek/core/records.h"
#include "orvek/driver/cmdline.h"

namespace orvek {

// What @KILL leaves for the end of the run: the areas it marked killed and, for each node
// linked to any, those areas in argument order. A node is told of a kill only once the
// configuration without the area is saved.
struct killplan_t {
  struct area_t {
    const echoarea* area;
    std::string name;  // the word as given, in upper case
    bool incfg;        // the area has an EchoArea line ...
    bool inbbs;        // ... and a line in the AREAS.BBS-format file
  };
  std::vector<area_t> areas;
  std::vector<std::pair<const node*, std::vector<size_t>>> notices;  // nodes in list order
};

// Carries out the operations given in `b`; `msg` is the run's message record, in which the
// @ADD pseudo-request is built (o.cur.MSG points at it). Returns what @KILL leaves for killnotices.
killplan_t batchops(Orvek& o, const BatchArgs& b, fidomsg& msg);

// After the rewrite: reports every kill whose removal is not on disk ("?" in the log and on
// standard error): the area is still in the configuration, and no node is told otherwise.
// The result tells, per area of the plan, whether its removal is on disk (the files that
// held it saved).
std::vector<bool> killsaved(Orvek& o, const killplan_t& plan, bool cfgsaved, bool bbssaved);
// Sends the kill notices of the areas whose removal is on disk (`saved`, as killsaved gives
// it); the second form reports and sends.
void killnotices(Orvek& o, const killplan_t& plan, const std::vector<bool>& saved);
void killnotices(Orvek& o, const killplan_t& plan, bool cfgsaved, bool bbssaved);

}  // namespace orvek
