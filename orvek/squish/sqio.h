// Reads and writes of the open Squish base (o.sq), for the base routines of this folder
// only: positioned file access that keeps the bytes read ahead and the frame headers known
// in step with what is written, the checks a frame passes before a link to it is used,
// and the plan of writes that every change of a base is made of, with its undo log.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvek/core/sqstate.h"
#include "orvek/squish/sqformat.h"

namespace orvek {

inline constexpr int64_t kMaxOffset = 0x7FFFFFFF;  // frame offsets are int32 on disk
inline constexpr int64_t kStretchGap = 4096;       // bytes between two headers still read through
inline constexpr int64_t kStretchMax = 1 << 16;    // bytes read or written in one go at most

bool SqReadAt(SquishIO o, int fd, int64_t off, void* buf, size_t n);
// A write drops the bytes read ahead that it changes (or may have, if it fails).
bool SqWriteAt(SquishIO o, int fd, int64_t off, const void* buf, size_t n);
void SqLog(SquishIO o, const std::string& what);

// Frame headers of this base: 28 bytes, or the larger size the base header states. A
// smaller stated size would make frames overlap, so 28 is the least ever used.
inline int64_t HdrSize(SquishIO o) {
  return o.sq.SQHDR.sz_sqhdr > kFrameHdrSize ? o.sq.SQHDR.sz_sqhdr : int64_t{kFrameHdrSize};
}
inline int64_t DataLen(SquishIO o) { return o.sq.datalen; }
inline int64_t Count(SquishIO o) { return static_cast<int64_t>(o.sq.SQHDR.num_msg); }

// Frame headers known (o.sq.laid, o.sq.frames): the one at `at` or null; one learnt or
// written; one that may differ from the file now (read again, or taken for no frame).
const msg_hdr* KnownFrame(SquishIO o, int32_t at);
void KnowFrame(SquishIO o, int32_t at, const msg_hdr& h);
void ForgetFrame(SquishIO o, int32_t at);
// The position of `at` among the frames found back to back when the base was opened, or -1.
int64_t LaidIndex(SquishIO o, int32_t at);
// The frame header at `off`, from those known or read (and then known).
bool ReadFrame(SquishIO o, int64_t off, msg_hdr& h);
// A frame is used only when a whole frame header lies at `off` after the base header and
// inside the file, with the frame id and the type wanted: a link or an index record of a
// damaged base never sends a read or a write anywhere else.
bool GoodFrame(SquishIO o, int64_t off, uint16_t type, msg_hdr& h, int64_t filelen);
// Reads the frame headers at `offs` (each with a whole header after the base header and
// inside the file) in few reads, the ones close together in one stretch of the file.
void ReadHeaders(SquishIO o, std::vector<int64_t> offs);
// The record at index position num when it is one of the messages, else null.
const sqndx* Rec(SquishIO o, int64_t num);
// Whether the frame at `nb`, the chain neighbour of `self` before it (before = true) or
// after it, is a message in the index that points back at self; 0 stands for the header's
// chain end. `skip` holds frames that cannot be neighbours (the ones being removed).
bool PointsBack(SquishIO o, int32_t nb, int32_t self, bool before, int64_t filelen,
                const std::unordered_map<int32_t, size_t>* skip = nullptr);

// One write of a change, with what undoes it: the bytes that were there are put back and,
// for a write that grew the file, the file is cut back to its length before. A write of
// frame headers only (`bytes` empty) puts `frames` in place, several in one write with the
// bytes between them as the file holds them just before; its undo puts back `was`.
struct SqWrite {
  bool index = false;  // the index file, else the data file
  int64_t off = 0;
  std::string bytes;
  std::string old;   // the bytes there before (those of them inside the file)
  int64_t cut = -1;  // the file's length before, when the write may grow it
  uint8_t line = 0;  // the plan's line that says this write failed
  std::vector<std::pair<int32_t, msg_hdr>> frames;  // the frame headers it writes
  std::vector<msg_hdr> was;                         // a write of headers only: theirs before
};

// A change of the base as its writes in the order that keeps the base readable whenever
// the program stops between two of them. The same plan serves adding messages, removing
// them and repairing a base.
struct SqPlan {
  std::vector<SqWrite> writes;
  std::vector<std::string> lines;

  uint8_t Line(std::string text);
  // The frame header at `at` goes from `was` to `now`.
  void Frame(int32_t at, const msg_hdr& now, const msg_hdr& was, uint8_t line);
  // Frame headers lying close together (the first at `frames[0]`, all within kStretchMax
  // bytes) go from `was` to `frames` in one write.
  void Frames(std::vector<std::pair<int32_t, msg_hdr>> frames, std::vector<msg_hdr> was,
              uint8_t line);
  // The base header goes from `was` to `now`.
  void Header(const sqhdr& now, const sqhdr& was, uint8_t line);
  // Index records [from, from + now.size()) become `now`; `was` holds the ones there
  // before (fewer when the file is shorter), `records` the records in the file.
  void Index(int64_t from, const std::vector<sqndx>& now, const std::vector<sqndx>& was,
             int64_t records, uint8_t line);
};

// Carries out the plan's writes in order; the headers written become the known ones. When
// a write fails, it and every write before it are undone, last first, so that the base is
// as it was; the failure is logged and the result is false.
bool ApplyPlan(SquishIO o, const SqPlan& plan);

}  // namespace orvek
