// The reply writer: the only way messages are written. The same calls produce a *.MSG
// file in a directory area or a new message of a Squish base, in nets[CURNET].
//
// A message is collected in memory and written out a buffer at a time (one write per
// kFlushAt bytes, the rest when it is closed by endmsg or closemsg), where no other
// program takes it for a message yet: a *.MSG file is written under a temporary name in
// the area directory and then linked to its <n>.MSG name (<n>.msg with LowerCaseMsg; the
// numbers only grow and never wrap), so that other programs scanning
// the directory never see it incomplete; a Squish message goes past the data the base
// counts until its end counts it. In a run (o.deferred.holdmsgs) that last step waits for the save
// point, for every message at once (CommitHeld, below). A message that cannot be written
// whole leaves nothing behind (the *.MSG file is deleted again; a Squish base gets back
// what it had), is counted in o.outcome.msgfailures and is logged with "?" saying what failed. A
// caller tells whether its message was written whole by the result of endmsg/closemsg (or
// by o.outcome.msgfailures), and logs its "Message sent" line only then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvek/core/records.h"

namespace orvek {

// Bytes collected before a message is written out further.
inline constexpr size_t kFlushAt = size_t{1} << 16;

// What has been put into a message: the bytes not yet written out, and how many were.
struct msgtext {
  std::string pending;
  uint64_t out = 0;
  bool failed = false;  // writing out failed: the message is lost, which its close reports
};

// An open (or failed) outgoing message. A message that could not be opened swallows every
// later call made for it. Copies are handles of the same message.
struct msgfile {
  int fd = -1;          // *.MSG: the temporary file, -1 for a Squish message or when not open
  bool squish = false;  // written into the open Squish base
  bool open = false;
  nets_t* area = nullptr;  // the area it goes into
  std::string path;        // *.MSG: the file it becomes
  std::string tmp;         // *.MSG: the temporary file it is written into
  uint64_t started = 0;    // Squish: which message of the base it is
  // What has been put into it. A message without a file behind it (fd -1, not Squish)
  // keeps everything in `pending` for its caller.
  std::shared_ptr<msgtext> buf;
};

// Fills the header (names and subject when given, date, attribute = flags) and opens the
// message: takes the next *.MSG number and creates the temporary file, or starts the
// message in the Squish base. flags: the caller's flag word with the two top bits cleared. A
// message that cannot be opened is logged and counted as not written.
msgfile initmsg(Orvek& o, fidomsg& msgout, const char* to, const char* from, const char* sub,
                uint16_t flags);
// Writes the 190-byte header to a *.MSG file (nothing for a Squish message).
void writehdr(Orvek& o, const msgfile& f, const fidomsg& msgout);
// The kludge lines. flags: the full flag word, IMM and DIRECT bits included. replyto: the
// MSGID of the message answered (its REPLY kludge); empty for a message that answers none.
void fmsg(Orvek& o, const msgfile& f, uint16_t flags, const fidomsg& msgout,
          std::string_view replyto);
void msgput(Orvek& o, std::string_view a, const msgfile& f);
// printf-style; the formatted text is written whole, however long.
void msgputs(Orvek& o, const msgfile& f, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Tear line, origin line or footer file, then closemsg. True when the message is on disk
// whole; false when it was not (never opened, or its writing failed: nothing is left).
bool endmsg(Orvek& o, msgfile& f, const fidomsg& msgout);
// Closes the message, writing it; the result as for endmsg.
bool closemsg(Orvek& o, msgfile& f);
// Bytes put into the message so far (0 for one that is not open).
uint64_t msgsize(const msgfile& f);
// Gives the message up: nothing of it reaches the disk (a request that is left for the next
// run is answered then). Not counted as a failure.
void dropmsg(Orvek& o, msgfile& f);

// Held messages. With o.deferred.holdmsgs set, a message closed whole is held back on
// o.deferred.outgoing instead of being put in place: a *.MSG file stays under its temporary name, a
// Squish message goes past the data its base counts (SquishHoldMsg), and the base stays open and
// locked. Only one of these two ends them.
//
// Puts them in place, area by area: the *.MSG files take their names in the order they
// were written; each base counts its messages in one batch and is then set aside, still
// open, for the removal of the requests answered. A message that does not get there is
// logged ("? N messages for netmail area X not written" after what failed); the result is
// the pieces of work (o.deferred.work) of such messages.
std::unordered_set<uint32_t> CommitHeld(Orvek& o);
// Gives them up: the temporary files are removed, each base gets back what it had. Logged
// per area, on standard error too: "N messages for netmail area X not written" + `why`.
void DropHeld(Orvek& o, const std::string& why);

}  // namespace orvek
