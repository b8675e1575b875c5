// State of the one open Squish base, kept in the run state; the base routines and record
// codecs are squish/squish.h.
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
  // Index compaction held back while the base is locked (see SquishKillMsg): file records
  // [ndx_w, ndx_r) are a zeroed gap; index position i is file record i below the gap and
  // i + gap above it; past the file's records the index reads as zeros up to ndx_len.
  bool ndx_defer = false;  // false: every kill compacts at once (index of odd length)
  int64_t ndx_w = 0;
  int64_t ndx_r = 0;
  int64_t ndx_len = 0;      // records of the index as the routines see it
  int64_t ndx_phys = 0;     // records in the file
  bool hdr_padded = false;  // a base header with the gap counted in went to disk
};

}  // namespace orvek
