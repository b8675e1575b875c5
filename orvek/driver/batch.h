// The operator's batch operations from the command line, carried out before the netmail
// scan in the fixed order @KILL, @NOTIFY, @LIST, @DROP, @ADD.
#pragma once

#include "orvek/core/records.h"
#include "orvek/driver/cmdline.h"

namespace orvek {

// Carries out the operations given in `b`; `msg` is the run's message record, in which the
// kill notices and the @ADD pseudo-request are built (o.MSG points at it).
void batchops(Orvek& o, const BatchArgs& b, fidomsg& msg);

}  // namespace orvek
