// Finding the configured node that has an address without walking the node list: a hub
// with thousands of nodes answers each request at the same cost as one with ten.
#pragma once

#include <vector>

#include "orvek/core/records.h"

namespace orvek {

// The first node in list order one of whose addresses equals `addr` (zone ignored with
// NOZONE), default entries left out; null when none.
node* nodebyaddr(Orvek& o, const fidonode& addr);

// The default entries (first address zone 0xFFFF), in list order.
const std::vector<node*>& defaultnodes(Orvek& o);

}  // namespace orvek
