// State of the one open Squish base. The record codecs and routines live beside it.
#pragma once

#include <cstdint>

namespace orvek {

struct sqhdr {
  uint16_t len = 0;
  uint16_t fluff1 = 0;
  uint32_t num_msg = 0;
  uint32_t high_msg = 0;
  uint32_t skip_msg = 0;
  uint32_t high_water = 0;
  uint32_t uid = 0;
  unsigned char base[80] = {};
  int32_t begin_frame = 0;
  int32_t last_frame = 0;
  int32_t free_frame = 0;
  int32_t last_free_frame = 0;
  int32_t end_frame = 0;
  uint32_t max_msg = 0;
  uint16_t keep_days = 0;
  uint16_t sz_sqhdr = 0;
  unsigned char fluff2[124] = {};
};

struct SquishState {
  int SQMSG = -1;  // open data file, -1 when no base is open
  int SQNDX = -1;  // open index file
  sqhdr SQHDR;
  int32_t SQPOS = 0;
  int32_t SQCTRLLEN = 0;
  int32_t SQREPLY = 0;
  // Seconds OpenSquish waits for the base-wide lock (byte 0 of the data file) that other
  // Squish-format software on the system may hold for a moment.
  int lockwait = 5;
  // Messages actually removed since the base was opened: the scan compares it to know
  // whether the position it examined now holds the next message.
  uint32_t kills = 0;
  bool adding = false;  // between SquishAddMsg and SquishEndMsg
};

}  // namespace orvek
