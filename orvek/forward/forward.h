// Requests for areas the system does not carry, passed on to an uplink that offers them in
// one of its forward lists, and remembered in the forward-queue file.
#pragma once

#include <cstdint>
#include <string>

#include "orvek/core/queuefile.h"
#include "orvek/core/records.h"

namespace orvek {

// What a forward list offers: the uplink, its forward setting and the description from the
// list line.
struct foffer {
  node* uplink = nullptr;
  aforward_t* fwd = nullptr;
  std::string desc;
};

// Whether a request for `area` can be carried whole from forward to confirmation: the
// queue record holds the tag whole, and no area, and no other pending request, shares the
// part of it an area name holds (the area created could not be told from that one).
// Checked before anything is queued; findfarea forwards nothing else.
bool forwardable(Orvek& o, const std::string& area);

// The request line that asks to link `area`: the tag itself, or "+" and the tag when the
// tag alone would be read otherwise (a line beginning with "-" unlinks, "%" is a command,
// "+" is taken off, a line beginning with a blank, a control or a byte above "z" is
// skipped).
std::string linkline(const std::string& area);

// Looks `area` up in every uplink's forward lists (node order, then list order); true and
// *offer filled (when given) for the first line offering it. Lists that cannot be opened
// are logged and passed over. Records and sends nothing.
bool lookfarea(Orvek& o, const std::string& area, foffer* offer);

// Looks `area` up as lookfarea does and, for the first offer, sends the request to the
// uplink's area manager (its text: linkline(area) and "---") unless the area is already
// pending in the forward-queue file, and then writes a queue record for the request `req`
// (its sender, robot name and addresses; null: none) into that file (under the file's lock, at the
// first deleted record that still is one, else after the last whole record). The record follows the
// request: with o.deferred.holdmsgs it is written once the request is in its netmail area (a step
// of o.deferred.aftersave, carrying o.deferred.work), and it counts as pending from the start
// (queplan), so later requests of the run see it. An area that is not forwardable is not looked up.
// A downlink that already has a pending record for the area gets no second one (its request
// stands). A request that cannot be written gets no record and the next list is tried. 1 when
// recorded or to be (or already recorded for this downlink); 0 when no list offers the area or none
// of the offers could be sent. The queue file is read once per run (core/queuefile.h) and forward
// lists once each.
int findfarea(Orvek& o, const std::string& area, const fidomsg* req);

// A message to an uplink's area manager (one asking to link or unlink areas): to `dest`
// from the forward setting's own address, with its password as subject, the node's flags,
// no REPLY kludge, `body` as text and no tear line. While a message of the Squish base is
// being written it is held back (sendheld). False when it could not be written whole.
[[nodiscard]] bool sendupreq(Orvek& o, node& up, aforward_t& fw, const fidonode& dest,
                             const std::string& body);

// Sends the requests to uplinks that findfarea had to hold back because a message of the
// Squish base was still being written; nothing while one still is.
void sendheld(Orvek& o);

}  // namespace orvek
