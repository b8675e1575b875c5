// Netmail messages described as text, and written as stored *.MSG files or into a Squish
// base with orvek's own base routines. The example hub's netmail areas are made from such a
// description (examples/netmail.txt), and tests build their requests with the same code.
//
// A description is a sequence of blocks; lines beginning with ';' are comments:
//
//   file netmail/3.MSG             a *.MSG file (or: squish sqmail/netmail, a Squish base)
//   from Bob Node, 2:280/5         name, address
//   to AreaMgr, 2:280/1
//   subject SECRET -Q
//   date 05 Mar 93  09:00:00       optional
//   attr 0x0001                    optional, default 0x0001 (private, as tossed in)
//   kludge MSGID: 2:280/5 12345678 any number, in order (no INTL, FMPT, TOPT: see below)
//   note <text>                    free text for readers of the description (the demo)
//   alone <text>                   why the area manager leaves the message where it is
//   text                           the body follows, one line per line, up to a line "."
//   +SYSOP.CHAT
//   .
//
// A *.MSG file gets INTL when the two zones differ, FMPT and TOPT when a point is not 0, as
// every FidoNet editor writes them; a Squish message carries its addresses in its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvek/core/records.h"

namespace orvek::tools {

struct MsgSpec {
  std::string file;    // *.MSG path, or empty
  std::string squish;  // Squish base path without extension, or empty
  std::string from, to, subject;
  std::string date = "05 Mar 93  09:00:00";
  fidonode orig, dest;
  uint16_t attr = 0x0001;
  std::vector<std::string> kludges;  // without the 0x01
  std::vector<std::string> body;     // lines without their CR
  std::string note, alone;
  int line = 0;  // where the block begins in the description
};

// Parses a description. On a mistake returns false with `error` naming the line.
bool ParseMsgSpecs(const std::string& text, std::vector<MsgSpec>& out, std::string& error);

// The bytes of a stored message: 190-byte header, kludges, body, closing NUL.
std::string StoredMsg(const MsgSpec& m);

// Writes one message of a description into its area below `dir`: a *.MSG file (never
// over an existing one) or a new message at the end of a Squish base, which is created
// empty when it does not exist. False with `error` when it cannot be written.
bool WriteMsgSpec(Env& env, const std::string& dir, const MsgSpec& m, std::string& error);

}  // namespace orvek::tools
