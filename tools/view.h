// The message viewer's reading and checking: stored *.MSG files and Squish bases turned
// into text, and a Squish base's structure (header, frame chains, index) checked. Works on
// the files' bytes; the program orvekview reads the files and prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvek/core/records.h"

namespace orvek::tools {

// One message as the viewer shows it.
struct ShownMsg {
  std::string id;  // the file name, or "#n" for message n of a Squish base
  std::string from, to, subject, date;
  fidonode orig, dest;  // after INTL, FMPT and TOPT for a *.MSG
  uint32_t attr = 0;
  std::vector<std::string> kludges;  // the control lines before the text, without 0x01
  std::string text;                  // the rest, as stored (CR line ends)
  std::string msgid, reply;          // values of the MSGID and REPLY kludges, if any
};

// A stored message. False, with the reason, when the bytes cannot be a stored message.
bool ReadStored(const std::string& id, const std::string& bytes, ShownMsg& m, std::string& why);

struct SquishView {
  std::vector<std::string> problems;  // empty: the structure is sound
  std::vector<ShownMsg> msgs;         // every message the index leads to, in index order
  uint32_t num_msg = 0;
  uint32_t free_frames = 0;
  uint32_t index_records = 0;
};

// Reads and checks a base given the bytes of its .SQD and .SQI files.
SquishView ReadSquish(const std::string& sqd, const std::string& sqi);

// The message as text: header fields, kludges made visible (0x01 shown as ^A), the text.
std::string FormatFull(const ShownMsg& m);
// One line of tab-separated fields: id, from, origin, to, destination, subject,
// attribute, MSGID, REPLY.
std::string FormatLine(const ShownMsg& m);

}  // namespace orvek::tools
