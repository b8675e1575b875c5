// The netmail scan (step 7 of a run): every netmail area in order, every message in it;
// requests to the robot at an own address go to the request interpreter and are then
// disposed of, other messages are offered to the uplink-reply check while forwarded
// requests are pending.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvek/core/records.h"
#include "orvek/driver/upkeep.h"
#include "orvek/request/domsg.h"

namespace orvek {

// Where the scan of the current area stands.
struct findrec {
  std::string name;                // *.MSG: the file name; Squish: the position as text
  std::vector<std::string> names;  // *.MSG: the files found when the search started, in
                                   // ascending number order
  size_t at = 0;
  int32_t left = 0;  // Squish: examinations still to make
};

// Who a message is handed to: the request interpreter and the uplink-reply check. Tests
// and the benchmark put their own in; a run uses the defaults.
struct scanhooks {
  std::function<int(Orvek&, fidomsg&, std::string&, std::string)> request = domsg;
  std::function<void(Orvek&, fidomsg&, std::string&, const killmsg_t&)> uplink = chkuplink;
};

// Scans nets[0 .. maxnets-1]; `msg` is the run's message record, which MSG points at
// while a request is carried out and which keeps the last header read. Messages the run
// wrote itself are never examined. A handled message (a request answered, an uplink's
// reply taken) is not touched here: it is put on o.deferred.disposals, and stays where it is when
// a message written on its behalf could not be written. Each message examined is a piece
// of work of its own (o.deferred.work, set while it is handled; its disposal carries it). A Squish
// base that takes messages held for the save point is set aside, still locked, after its
// scan (squish/squish.h); the others are closed. The rescans asked for wait on o.deferred.rescans.
void scan(Orvek& o, fidomsg& msg, const scanhooks& h = scanhooks());
// The same with a record of the scan's own; MSG is given back its earlier value.
void scan(Orvek& o);

// Disposes of the handled messages on o.deferred.disposals, once what the run changed is saved:
// deleted (removed from their Squish base in one batch per base, through the base still
// open from the run's replies when there is one), or marked received
// with NOKILL. A message that is no longer there is passed over; one that was replaced
// since it was read, or cannot be deleted or marked, is logged with "?". The list is
// emptied.
void dispose(Orvek& o);

// Disposes at once of a message of nets[CURNET]: b is the *.MSG path, num the Squish
// index position. Deleted (or removed from the base), or marked received with NOKILL.
// Returns 0, or the result of the removal (for a *.MSG file -1 when it failed).
int16_t kill(Orvek& o, const std::string& b, int32_t num);
// Moves to the next message of the current area; -1 when there is none.
int16_t next(Orvek& o, findrec& fb, int32_t& num);

// Reads the kludges of a message text into msg (INTL, TOPT, FMPT only for a *.MSG
// message, with or without a colon after the name) and the MSGID value into o.cur.MSGID.
// Returns the name of the first of INTL, TOPT and FMPT whose value is there but is no
// address or number, else null.
const char* readkludges(Orvek& o, fidomsg& msg, std::string_view text, bool msgarea);

// Opens nets[CURNET] as a Squish base for messages written outside the scan; a base that
// cannot be opened is logged and the area becomes a *.MSG directory for the rest of the
// run. A damaged base stays closed (and receives nothing). 0 = ready, 1 = not.
int opencurnet(Orvek& o);
void closecurnet(Orvek& o);

}  // namespace orvek
