// The Squish message base: a data file (<base>.SQD: base header, message and free frames)
// and an index file (<base>.SQI: one 12-byte record per message). One base is worked on at
// a time; its state is o.sq. Bases holding messages held back (SquishHoldMsg) stay open and
// locked meanwhile, set aside in o.sqaside while another is worked on. The layout, and how
// Orvek shares a base with other programs, are written up in docs/formats.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "orvek/core/log.h"
#include "orvek/core/sqstate.h"
#include "orvek/squish/sqformat.h"

namespace orvek {

// The bases and a log of their own, for a program or test that works on Squish bases
// without a run: it passes itself where the base routines ask for a SquishIO.
struct SquishBases {
  explicit SquishBases(Env& e) : env(e), log(e) {}
  operator SquishIO() { return {env, log, sq, sqaside}; }
  Env& env;
  RunLog log;
  SquishState sq;
  std::vector<SquishState> sqaside;
};

// A message named by its unique id and its frame together: what still names it after
// other messages came and went and positions changed.
struct sqmsgid {
  uint32_t umsgid = 0;
  int32_t frame = 0;
};
inline uint64_t SquishKey(uint32_t umsgid, int32_t frame) {
  return (static_cast<uint64_t>(umsgid) << 32) | static_cast<uint32_t>(frame);
}

// Opens <area>.SQD/.SQI (either case of the extension; never creates them), takes the
// base-wide lock, reads the base header, the index and the frames' headers and checks that
// they agree. What an interrupted run of Orvek leaves (empty or doubled index records
// inside the count, an unfinished message past it, frames left in the message chain that
// no record names or in no chain at all, links at a chain's end that lead nowhere) is
// repaired, with a "?" line saying what; what another writer is still adding is left to
// it; a base that is damaged otherwise is refused with a "?" line and not written to.
// 0 = open, 1 = cannot be opened, 2 = damaged (not open). A base set aside is taken back
// as it was, without reading it again: nobody else could change it meanwhile.
int OpenSquish(SquishIO o, const std::string& area);
// Whether another writer is adding a message to the open base: it has reserved the
// message's index record and not finished it. The base then takes no new message, and no
// message before that record is removed.
bool SquishBusy(SquishIO o);
// Closes both files, which also drops every lock this process holds on them. A message
// still being written is dropped; nothing of it was on disk. A base holding messages held
// back is set aside instead (SquishSetAside): closed, it could be written over behind them.
void CloseSquish(SquishIO o);
// Sets the open base aside, open and locked, with everything known of it; OpenSquish of the
// same base takes it back.
void SquishSetAside(SquishIO o);
// Closes every base, the open one and those set aside; messages held in them are given back.
void CloseSquishAll(SquishIO o);
// Whether a base is open or set aside (and so locked by this process).
bool SquishAnyOpen(SquishIO o);
// Message text of index position num: the kludge lines of its control information, one CR
// and the body; nothing for a position without a message or a frame that does not check
// out. *len gets msg_length + clen. o.sq.SQREPLY gets the message's unique id, which the
// messages written afterwards carry as the one they reply to.
std::optional<std::string> SquishReadMsg(SquishIO o, int32_t* len, fidomsg& msg, int32_t num);
// The id of the message at index position num; false when there is none.
bool SquishMsgId(SquishIO o, int32_t num, sqmsgid& id);
// True when the message at num can be removed: its frame and both its neighbours in the
// message chain (or the header's chain ends) check out and point at each other.
bool SquishCanKill(SquishIO o, int32_t num);
// Sets the bits of attr in the message's attribute. 0 = set, 1 = no message there,
// -1 = the write failed.
int SquishChangeAttr(SquishIO o, uint32_t attr, int32_t num);
// Messages in the base (the header's count, which the index agrees with once open).
int32_t SquishMaxMsg(SquishIO o);
uint32_t SquishHash(const std::string& f);
// Starts a message: takes the index lock (kept from an earlier change while the base
// stays open) and reserves its unique id (o.sq.newuid).
// 0 = started, 1 = the base is not open, cannot be locked or is busy (logged).
int SquishAddMsg(SquishIO o, const fidomsg& msg);
// Writes a piece of the message started by SquishAddMsg ahead of its end: `piece` takes
// bytes [at, at + size) of its control information and text, in its frame past the data
// the base counts. 0 = written; 1 = not written (logged): the message is dropped, and
// what of it had reached the disk is given back.
int SquishPutMsg(SquishIO o, uint64_t at, std::string_view piece);
// Writes the message started by SquishAddMsg: its control information (the first
// o.sq.SQCTRLLEN bytes) and text are the `put` bytes given to SquishPutMsg, then `data`.
// The frame is completed at the end of the data (end_frame), then its index record is written
// past the count, the link from the last frame, and last the base header that counts it:
// SquishHoldMsg and SquishCommit in one, together with any message held before it.
// 0 = written; 1 = not written (logged), and whatever part had reached the disk is given
// back, so the base is as it was.
int SquishEndMsg(SquishIO o, std::string_view data, uint64_t put = 0);
// Gives up the message started by SquishAddMsg: what of it SquishPutMsg had written is
// given back; the index lock is released.
void SquishDropMsg(SquishIO o);
// Holds the message started by SquishAddMsg back instead of counting it (arguments as for
// SquishEndMsg): its frame goes past the data the base counts, behind the messages held
// before it. A short frame waits in memory and goes into the file with others in one write
// (when those waiting grow large, or at the commit); a long one, written ahead in pieces,
// gets its last piece now and its head at the commit. Nothing counts held messages, and a
// kill leaves them past end_frame, where the next open cuts them off. The base stays open
// and locked until they are committed or given up. 0 = held; 1 = not (logged; dropped).
int SquishHoldMsg(SquishIO o, std::string_view data, uint64_t put = 0);
// Messages held in the open base.
size_t SquishHeld(SquishIO o);
// Counts the messages held in the open base, in one batch, in the order that keeps the
// base sound wherever the program stops: their frames (the ones waiting in memory in one
// write), their index records past the count in one write, the link from the last frame,
// then the base header that counts them all. 0 = committed (or nothing held); 1 = not
// (logged): the held messages are given back and the base is as it was.
int SquishCommit(SquishIO o);
// Gives back the messages held in the open base: the data file is cut back to where their
// frames begin.
void SquishDropHeld(SquishIO o);
// Removes message num. 0 = removed (or its frame is not a message frame), 1 = not
// removed (no message there, lock refused, links that do not check out).
int SquishKillMsg(SquishIO o, int32_t num);
// Removes the messages named, in one pass over the index. Result per id: 0 removed,
// 1 not in the base (any more), -1 refused (frame or links do not check out) or failed (the
// base then as it was), -2 left because another writer's message in progress lies behind
// it in the index (see SquishBusy).
std::vector<int> SquishKillMsgs(SquishIO o, const std::vector<sqmsgid>& ids);
// Sets attr bits in the messages named; results as for SquishKillMsgs.
std::vector<int> SquishChangeAttrs(SquishIO o, uint32_t attr, const std::vector<sqmsgid>& ids);

}  // namespace orvek
