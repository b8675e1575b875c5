// The changes of an open Squish base planned as writes (sqio.h) in the order that keeps the
// base readable wherever the program stops: adding messages, removing them, and the second
// half of both a removal and a repair, which relinks the message chain and puts frames on
// the free chain. For the base routines of this folder only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvek/core/sqstate.h"
#include "orvek/squish/sqio.h"

namespace orvek {

// A message to be added: its message header, ids, and the bytes of its control
// information and text. The first `put` of those bytes are in its frame already (written
// ahead, past the data the base counts); `rest` are the others. A frame in the file whole
// already (`whole`, its frame header as `written`, its message header and `put` bytes
// behind it) gets its frame header written again only where it is to differ.
struct SqNewMsg {
  std::string_view xmsg;  // kXmsgSize bytes
  uint32_t uid = 0;
  uint32_t hash = 0;
  uint32_t clen = 0;
  uint64_t put = 0;
  std::string_view rest;
  bool whole = false;
  msg_hdr written;
};

// Messages added in one go, appended as new frames from `at` (the end of the data):
// (1) the frames, whole: frames back to back in one write (one written ahead in pieces gets
// its last piece and then its head), (2) their index records from position num_msg in one
// write, (3) the link from the last frame, (4) the base header that counts them. Until (4)
// nothing counts them; a failure undoes what was written. `hdr` gets the header that
// counts them, `recs` their index records, `frames` their frame headers.
struct SqAppend {
  sqhdr hdr;
  std::vector<sqndx> recs;
  std::vector<std::pair<int32_t, msg_hdr>> frames;
};
void PlanAppend(SquishIO o, int64_t at, const std::vector<SqNewMsg>& msgs, const msg_hdr& last,
                SqPlan& plan, SqAppend& out);

// The second half of a removal or of a chain repair: frames relinked, then frames put on
// the free chain after its last frame `tail` (0: none) in the order given, then the tail's
// link to them. Nothing points at the frames freed before that link, so the order of their
// own writes does not matter: frames back to back in the file get their headers in one
// write (up to kStretchMax bytes; see SqPlan::Frames).
struct SqChainChange {
  std::map<int32_t, std::pair<msg_hdr, msg_hdr>> relink;  // offset -> (as it is, as it becomes)
  std::vector<std::pair<int32_t, msg_hdr>> freed;         // offset, header as it is
  int32_t tail = 0;
  msg_hdr tailhdr;
};
void PlanChains(SquishIO o, const SqChainChange& c, SqPlan& plan, uint8_t line);

// A removed message: its index position and frame, and its frame header.
struct SqVictim {
  int64_t pos;
  int32_t off;
  msg_hdr h;
};
// A run of victims next to each other in the message chain, cut out whole: the frames
// before and after it (0: the header's chain end) are linked to each other.
struct SqRun {
  std::vector<size_t> members;  // indices into the victims, in chain order
  int32_t before = 0, after = 0;
};
// Groups the victims (in index order) into the runs they form in the message chain,
// following each one's links only to other victims that point back.
std::vector<SqRun> GroupRuns(const std::vector<SqVictim>& victims);

}  // namespace orvek
