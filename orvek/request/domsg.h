// The request interpreter: carries out one request message addressed to the robot.
#pragma once

#include <string>
#include <string_view>

#include "orvek/core/records.h"

namespace orvek {

// msg: the request's header (addresses completed); text: its message text; onum: its
// number for the console ("12.MSG", "7", "AutoForward"). Returns 0 for an unknown sender,
// else 1.
int domsg(Orvek& o, fidomsg& msg, std::string& text, std::string onum);

// What carrying out a request came to.
struct RequestResult {
  int known = 0;  // domsg's result: 0 for an unknown sender, else 1
  // Everything written or recorded on its behalf got there: its replies, requests to
  // uplinks, queue records, rescan lists. Otherwise the request is to stay for the next run.
  bool whole = false;
};

// domsg for a request that answers `replyto` (a MSGID; empty: its replies carry no REPLY
// kludge), saying what came of it. domsg answers the MSGID at hand (o.cur.MSGID).
[[nodiscard]] RequestResult CarryOut(Orvek& o, fidomsg& msg, std::string& text, std::string onum,
                                     std::string_view replyto);

// Runs the rescans that requests asked for (o.deferred.rescans), in order, each after writing its
// own list of areas into the rescan list file. Nothing while a Squish base is open: the
// rescan program usually writes into it and must find it unlocked.
void runrescans(Orvek& o);

}  // namespace orvek
