// Forwarded-area upkeep: confirmations from uplinks found in the netmail areas, and the
// removal of forwarded areas that nobody but their uplink reads any more.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "orvek/core/records.h"

namespace orvek {

// Asks for the message being examined to be disposed of: it is deleted (or marked received)
// with the run's handled requests once the configuration is saved, and stays otherwise.
// Calling it more than once does nothing more; it returns 0.
using killmsg_t = std::function<int16_t()>;

// Uplink-reply check for a netmail message not addressed to a robot name, offered by the
// scan while the forward queue is not empty.
void chkuplink(Orvek& o, fidomsg& msg, std::string& text, const killmsg_t& dispose);

// Step 8 of a run: forwarded areas marked for removal, passthru, and left with their
// uplink as only link are given up (the uplink asked to unlink them, the area killed).
void dropempty(Orvek& o);

}  // namespace orvek
