// The reply writer: the only way messages are written. The same calls produce a *.MSG
// file in a directory area or a new message of a Squish base, in nets[CURNET].
#pragma once

#include <cstdint>
#include <string>

#include "orvek/core/records.h"

namespace orvek {

// An open (or failed) outgoing message. A message that could not be opened swallows every
// later call made for it. A message that cannot be opened and every write that does not go
// through add 1 to o.msgfailures, so a caller can tell whether its message reached the disk.
struct msgfile {
  int fd = -1;          // the *.MSG file, -1 for a Squish message or when not open
  bool squish = false;  // written into the open Squish base
  bool open = false;
};

// Fills the header (names and subject when given, date, attribute = flags) and opens the
// message. flags: the caller's flag word with the two top bits cleared.
msgfile initmsg(Orvek& o, fidomsg& msgout, const char* to, const char* from, const char* sub,
                uint16_t flags);
// Writes the 190-byte header to a *.MSG file (nothing for a Squish message).
void writehdr(Orvek& o, const msgfile& f, const fidomsg& msgout);
// The kludge lines. flags: the full flag word, IMM and DIRECT bits included.
void fmsg(Orvek& o, const msgfile& f, uint16_t flags, const fidomsg& msgout);
void msgput(Orvek& o, const std::string& a, const msgfile& f);
// printf-style; the formatted text is written whole, however long.
void msgputs(Orvek& o, const msgfile& f, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Tear line, origin line or footer file, then closes the message.
void endmsg(Orvek& o, msgfile& f, const fidomsg& msgout);
void closemsg(Orvek& o, msgfile& f);

}  // namespace orvek
