// The check of a Squish base when it is opened: a diagnosis that reads the base header, the
// index and the frames but writes nothing, and says whether the base is damaged past what
// Orvek writes through, or what to repair; then the repair, as a plan of writes. For the
// base routines of this folder only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvek/core/sqstate.h"
#include "orvek/squish/sqchange.h"

namespace orvek {

// Reads the headers of the frames that lie back to back from the end of the base header to
// end_frame, as every Squish writer lays them out, into o.sq.laid and o.sq.laidhdr. True
// when the walk reached end_frame exactly; otherwise the layout is not known and no frame
// is taken for one in no chain.
bool ReadLayout(SquishIO o);

struct SqDiagnosis {
  // The base is damaged where later writes would go through: left alone, for this reason.
  const char* damaged = nullptr;

  // The index: from position `from` on (-1: unchanged) its records become `ndx`, and the
  // counts `count` and `high`. Empty records inside the count go (`empties`, records
  // counted past the end of the index file among them), so do records doubling another
  // (`doubles`); the record of a message whose writer stopped before counting it is cleared
  // (`unfinished`).
  int64_t from = -1;
  std::vector<sqndx> ndx;
  uint32_t count = 0, high = 0;
  int64_t empties = 0, doubles = 0;
  bool unfinished = false;
  bool raise_uid = false;
  uint32_t uid = 0;
  // The last index position holding another writer's message in progress (-1: none).
  // While there is one, nothing that could be part of it is touched.
  int64_t inprogress = -1;

  // The chains, when both are understood: the message chain is to run through exactly the
  // indexed frames in index order, and the free chain to take every other frame as well.
  sqhdr ends;  // the header with the chain ends as they are to be
  SqChainChange change;
  int64_t taken_out = 0;  // frames in the message chain that no index record names
  int64_t lost = 0;       // frames in no chain
  bool dangling = false;  // a chain's last frame links on to no frame: the link is cleared
  bool mended = false;    // other links that did not agree are set right
  // Bytes past end_frame that no frame in use reaches: an unfinished message's.
  bool cut = false;

  int64_t dataend = 0;                  // where new frames go: end_frame when it can be trusted
  std::unordered_set<int32_t> indexed;  // the frames of the messages in the index

  bool Repairs() const;
  // What the repair does, for its log line.
  std::vector<std::string> What() const;
};

// Judges the open base (o.sq: its header and index read) without writing anything.
SqDiagnosis Diagnose(SquishIO o, bool laid_out);

// The repair as writes, in this order: the index, the header with the counts and the
// message chain's ends, the frames relinked, the frames put on the free chain and the link
// to them, the header with the free chain's ends. `after` gets the header as repaired.
void PlanRepair(SquishIO o, const SqDiagnosis& d, SqPlan& plan, sqhdr& after);

}  // namespace orvek
