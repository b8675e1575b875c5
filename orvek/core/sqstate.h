// State of the one open Squish base, kept in the run state; the base routines and record
// codecs are squish/squish.h and squish/sqformat.h.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvek {

class Env;
struct RunLog;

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

inline constexpr uint32_t kFrameId = 0xAFAE4453;

// The header of a frame of the data file.
struct msg_hdr {
  uint32_t id = kFrameId;
  int32_t next_frame = 0;
  int32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t clen = 0;
  uint16_t frame_type = 0;  // 0 message, 1 free
  uint16_t fluff = 0;
};

// One index record: the frame of message number i + 1, its unique id and the hash of its
// addressee.
struct sqndx {
  int32_t offset = 0;  // 0 = no message
  uint32_t umsgid = 0;
  uint32_t hash = 0;
};

// A message held back in the open base (squish/squish.h, SquishHoldMsg): its frame lies
// past the data the base counts, whole in the file or still in SquishState::heldbuf, and
// nothing counts it until the held messages are committed together.
struct sqheld {
  int64_t start = 0;  // its frame
  uint64_t len = 0;   // message data: message header, control information and text
  std::string xmsg;   // its message header, while it is not in the file or heldbuf
  uint32_t uid = 0;
  uint32_t hash = 0;
  uint32_t clen = 0;
  // Where its bytes are: all in the file, its frame header as `hdr` (`whole`); all in
  // heldbuf; or its control information and text in the file and its frame header and
  // message header still to be written (a long message written in pieces).
  enum Where : uint8_t { kWhole, kBuffered, kHeadless } where = kBuffered;
  msg_hdr hdr;       // the frame header as written or buffered
  size_t bufat = 0;  // kBuffered: where its frame lies in heldbuf
};

struct SquishState {
  int SQMSG = -1;  // open data file, -1 when no base is open
  int SQNDX = -1;  // open index file
  sqhdr SQHDR;
  int32_t SQPOS = 0;
  int32_t SQCTRLLEN = 0;
  int32_t SQREPLY = 0;  // the unique id of the message read last: new messages reply to it
  // Seconds OpenSquish waits for the base-wide lock (byte 0 of the data file) that other
  // Squish-format software on the system may hold for a moment.
  int lockwait = 5;
  std::string path;                   // the open base, without extension
  uint64_t datadev = 0, dataino = 0;  // its data file
  // The whole records of the index file, read when the base is opened and kept in step
  // with every change; positions [0, SQHDR.num_msg) are the messages.
  std::vector<sqndx> ndx;
  // Frame offsets of the messages in the index: a chain link is followed only to one.
  std::unordered_set<int32_t> indexed;
  // While the base is open and locked nobody else changes it: its length and the frame
  // headers read or written so far are known without asking the files again.
  int64_t datalen = 0;
  // Where a new frame goes: end_frame when every frame in use lies before it, else the
  // file's end.
  int64_t dataend = 0;
  // The last index position holding a message that another writer has reserved and not
  // finished (-1: none). While there is one, the base takes no new message and no record
  // before it moves.
  int64_t inprogress = -1;
  // Frame headers known without asking the file again: those of the frames found back to
  // back from the base header to end_frame when the base was opened (offsets ascending,
  // headers kept in step with what is written), and others read or written since.
  std::vector<int32_t> laid;
  std::vector<msg_hdr> laidhdr;
  std::unordered_map<int32_t, msg_hdr> frames;
  std::string scratch;  // room for the bytes around frame headers written together
  // Bytes of the data file from aheadfrom on, read along with a message for the ones
  // after it; a write into them drops them.
  int64_t aheadfrom = 0;
  std::string ahead;
  // Whether this process holds the index lock (byte 0 of the index file): taken by the
  // first add or removal, kept until the base is closed or a change fails or is dropped.
  bool ndxlocked = false;
  // The message being written (between SquishAddMsg and SquishEndMsg): its pieces may lie
  // past the data the base counts; SquishEndMsg completes and counts the frame, and a
  // message given up has them cut off again.
  bool adding = false;
  uint32_t newuid = 0;          // its unique id, the header's uid when it was started
  uint64_t started = 0;         // messages started so far: names the one being written
  std::string newxmsg;          // its message header
  uint32_t newhash = 0;         // hash of its addressee
  int64_t newstart = 0;         // where its frame goes: the end of the data file
  std::string frame;            // its frame header and message header, composed
  std::set<std::string> noted;  // bases whose second name case has been reported
  // Messages held back, in the order written: their frames lie back to back from dataend
  // on. The frames of the short ones wait in heldbuf to go into the file together; the base
  // stays open and locked until they are committed or given up.
  std::vector<sqheld> held;
  std::string heldbuf;
  // Bytes of held frames kept in memory before they are written into the file together.
  size_t heldbufmax = size_t{1} << 18;
};

// What the base routines (squish/) work with: the system, the log, the base worked on and
// the bases set aside. Passed by value: it only refers to them. A run gives its own
// (Orvek converts to one); a program or test that works on bases needs no more than these.
struct SquishIO {
  Env& env;
  RunLog& log;
  SquishState& sq;
  std::vector<SquishState>& sqaside;
};

}  // namespace orvek
