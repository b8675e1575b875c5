#include "orvek/squish/squish.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

constexpr int64_t kMaxOffset = 0x7FFFFFFF;  // frame offsets are int32 on disk
// Unused bytes at a frame's end that a read of its message still reads through to take the
// next frame's header along.
constexpr int64_t kReadAheadSlack = 4096;
// Bytes a read of a message takes at least, for the messages behind it: the scan reads
// them next, mostly in the order they lie in the file.
constexpr int64_t kReadAhead = 16384;

bool ReadAt(Orvek& o, int fd, int64_t off, void* buf, size_t n) {
  return off >= 0 && ReadFullAt(o.env, fd, buf, n, static_cast<off_t>(off));
}

bool WriteAt(Orvek& o, int fd, int64_t off, const void* buf, size_t n) {
  SquishState& s = o.sq;
  // Bytes read ahead that the write changes (or may have, if it fails) are not used again.
  if (fd == s.SQMSG && !s.ahead.empty() &&
      off < s.aheadfrom + static_cast<int64_t>(s.ahead.size()) &&
      off + static_cast<int64_t>(n) > s.aheadfrom)
    s.ahead.clear();
  return off >= 0 && WriteFullAt(o.env, fd, buf, n, static_cast<off_t>(off));
}

bool IsOpen(const Orvek& o) { return o.sq.SQMSG >= 0 && o.sq.SQNDX >= 0; }

// The index lock (byte 0 of the index file) is taken by the first change of the base and
// kept across the ones after it, a pair of fcntl calls less per message: nobody else may
// change the base while the base-wide lock is held anyway. Closing the index file gives
// it back; so does a change that fails or is dropped. Not retried: another holder makes
// the change fail.
bool LockNdx(Orvek& o) {
  SquishState& s = o.sq;
  if (!s.ndxlocked) s.ndxlocked = o.env.Lock(s.SQNDX, 0, 1, 0) == 0;
  return s.ndxlocked;
}

void UnlockNdx(Orvek& o) {
  SquishState& s = o.sq;
  if (!s.ndxlocked) return;
  s.ndxlocked = false;
  o.env.Unlock(s.SQNDX, 0, 1);
}

// Drops the message being written: what of it is on disk lies past the data the base
// counts and is cut off; the index lock is given back.
void DropNew(Orvek& o) {
  SquishState& s = o.sq;
  if (!s.adding) return;
  s.adding = false;
  if (s.datalen > s.newstart) {
    o.env.Truncate(s.SQMSG, static_cast<off_t>(s.newstart));
    s.datalen = s.newstart;
    s.ahead.clear();
  }
  UnlockNdx(o);
}

// Bytes [at, at + n) of the data file, all inside the data the base holds: from the bytes
// read ahead when they lie there, else in one read that takes what follows them along, up
// to kReadAhead bytes, to be read ahead for the next message.
bool ReadData(Orvek& o, int64_t at, char* out, size_t n) {
  SquishState& s = o.sq;
  const int64_t end = at + static_cast<int64_t>(n);
  if (!s.ahead.empty() && at >= s.aheadfrom &&
      end <= s.aheadfrom + static_cast<int64_t>(s.ahead.size())) {
    std::memcpy(out, s.ahead.data() + (at - s.aheadfrom), n);
    return true;
  }
  const int64_t len = std::min(std::max(kReadAhead, static_cast<int64_t>(n)), s.datalen - at);
  if (static_cast<int64_t>(n) >= kReadAhead || len < static_cast<int64_t>(n))
    return ReadAt(o, s.SQMSG, at, out, n);
  s.ahead.resize(static_cast<size_t>(len));
  if (!ReadAt(o, s.SQMSG, at, s.ahead.data(), s.ahead.size())) {
    s.ahead.clear();
    return false;
  }
  s.aheadfrom = at;
  std::memcpy(out, s.ahead.data(), n);
  return true;
}

// Frame headers of this base: 28 bytes, or the larger size the base header states. A
// smaller stated size would make frames overlap, so 28 is the least ever used.
int64_t HdrSize(const Orvek& o) { return std::max<int64_t>(kFrameHdrSize, o.sq.SQHDR.sz_sqhdr); }

int64_t DataLen(const Orvek& o) { return o.sq.datalen; }

int64_t Count(const Orvek& o) { return static_cast<int64_t>(o.sq.SQHDR.num_msg); }

void Log(Orvek& o, const std::string& what) { outlog(o, what, "?"); }

bool ReadFrame(Orvek& o, int64_t off, msg_hdr& h) {
  if (off < 0 || off > kMaxOffset) return false;
  auto known = o.sq.frames.find(static_cast<int32_t>(off));
  if (known != o.sq.frames.end()) {
    h = known->second;
    return true;
  }
  unsigned char b[kFrameHdrSize];
  if (!ReadAt(o, o.sq.SQMSG, off, b, sizeof b)) return false;
  DecodeFrameHdr(b, h);
  o.sq.frames[static_cast<int32_t>(off)] = h;
  return true;
}

bool WriteFrame(Orvek& o, int64_t off, const msg_hdr& h) {
  if (off < 0 || off > kMaxOffset) return false;
  unsigned char b[kFrameHdrSize];
  EncodeFrameHdr(h, b);
  bool written = WriteAt(o, o.sq.SQMSG, off, b, sizeof b);
  // A failed write may have changed part of it: read it again when it is wanted.
  if (written)
    o.sq.frames[static_cast<int32_t>(off)] = h;
  else
    o.sq.frames.erase(static_cast<int32_t>(off));
  return written;
}

// A frame is used only when a whole frame header lies at `off` after the base header and
// inside the file, with the frame id and the type wanted: a link or an index record of a
// damaged base never sends a read or a write anywhere else.
bool GoodFrame(Orvek& o, int64_t off, uint16_t type, msg_hdr& h, int64_t filelen) {
  if (off < static_cast<int64_t>(kSqHdrSize) || off + HdrSize(o) > filelen) return false;
  return ReadFrame(o, off, h) && h.id == kFrameId && h.frame_type == type;
}

constexpr int64_t kStretchGap = 4096;     // bytes between two headers still read through
constexpr int64_t kStretchMax = 1 << 16;  // bytes read or written in one go at most

// Reads the frame headers at `offs` (each with a whole header after the base header and
// inside the file) in few reads, the ones close together in one stretch of the file.
// Headers known already stay as they are. A stretch that cannot be read is passed over:
// its headers are read one by one when they are wanted.
void ReadHeaders(Orvek& o, std::vector<int64_t> offs) {
  std::sort(offs.begin(), offs.end());
  offs.erase(std::unique(offs.begin(), offs.end()), offs.end());
  const int64_t hs = kFrameHdrSize;
  std::string bytes;
  for (size_t i = 0, j; i < offs.size(); i = j) {
    for (j = i + 1; j < offs.size() && offs[j] - offs[j - 1] - hs <= kStretchGap &&
                    offs[j] + hs - offs[i] <= kStretchMax;
         ++j) {
    }
    if (j == i + 1) continue;  // alone: read when wanted, as before
    try {
      bytes.resize(static_cast<size_t>(offs[j - 1] + hs - offs[i]));
    } catch (const std::bad_alloc&) {
      continue;
    }
    if (!ReadAt(o, o.sq.SQMSG, offs[i], bytes.data(), bytes.size())) continue;
    for (size_t k = i; k < j; ++k) {
      msg_hdr h;
      DecodeFrameHdr(reinterpret_cast<const unsigned char*>(bytes.data()) + (offs[k] - offs[i]), h);
      o.sq.frames.emplace(static_cast<int32_t>(offs[k]), h);
    }
  }
}

// Offset of the message header (XMSG) of a message frame at `off` whose stated length lies
// wholly inside the file, or -1.
int64_t MsgData(Orvek& o, int64_t off, msg_hdr& h) {
  int64_t filelen = DataLen(o);
  if (!GoodFrame(o, off, 0, h, filelen) || h.msg_length < kXmsgSize) return -1;
  int64_t data = off + HdrSize(o);
  if (static_cast<int64_t>(h.msg_length) > filelen - data) return -1;
  return data;
}

bool WriteSqHdr(Orvek& o) {
  unsigned char b[kSqHdrSize];
  EncodeSqHdr(o.sq.SQHDR, b);
  return WriteAt(o, o.sq.SQMSG, 0, b, sizeof b);
}

// Index records [from, from + recs.size()) in one write.
bool WriteNdx(Orvek& o, int64_t from, const std::vector<sqndx>& recs) {
  if (recs.empty()) return true;
  std::vector<unsigned char> b(recs.size() * kNdxSize);
  for (size_t i = 0; i < recs.size(); ++i) EncodeNdx(recs[i], b.data() + i * kNdxSize);
  return WriteAt(o, o.sq.SQNDX, from * static_cast<int64_t>(kNdxSize), b.data(), b.size());
}

// The record at index position num when it is one of the messages, else null.
const sqndx* Rec(const Orvek& o, int64_t num) {
  if (num < 0 || num >= Count(o) || num >= static_cast<int64_t>(o.sq.ndx.size())) return nullptr;
  const sqndx* r = &o.sq.ndx[static_cast<size_t>(num)];
  return r->offset != 0 ? r : nullptr;
}

// Whether the frame at `nb`, the chain neighbour of `self` before it (before = true) or
// after it, is a message that points back at self; 0 stands for the header's chain end.
// `skip` holds frames that cannot be neighbours (the ones being removed).
bool PointsBack(Orvek& o, int32_t nb, int32_t self, bool before, int64_t filelen,
                const std::unordered_map<int32_t, size_t>* skip = nullptr) {
  const sqhdr& H = o.sq.SQHDR;
  if (nb == 0) return (before ? H.begin_frame : H.last_frame) == self;
  if ((skip && skip->count(nb)) || !o.sq.indexed.count(nb)) return false;
  msg_hdr h;
  if (!GoodFrame(o, nb, 0, h, filelen)) return false;
  return (before ? h.next_frame : h.prev_frame) == self;
}

// Opens path + the upper-case extension, else + the lower-case one (the name other
// Squish-format software on POSIX gives the files). Never creates a file.
int OpenBaseFile(Orvek& o, const std::string& area, const char* upper, const char* lower,
                 bool* used_upper) {
  *used_upper = true;
  int fd = o.env.Open(area + upper, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    *used_upper = false;
    fd = o.env.Open(area + lower, O_RDWR);
  }
  return fd;
}

// Whether `other` names a file other than fd's (not the same file under a second name,
// as a case-blind file system shows it). Asked before the base-wide lock is taken: closing
// a second descriptor of a file gives up every lock the process holds on it.
bool OtherFile(Orvek& o, int fd, const std::string& other) {
  FileInfo a, b;
  int ofd = o.env.Open(other, O_RDONLY | O_NONBLOCK);
  if (ofd < 0) return false;
  bool same = o.env.Stat(fd, a) && o.env.Stat(ofd, b) && a.dev == b.dev && a.ino == b.ino;
  o.env.Close(ofd);
  return !same;
}

// With both <base>.SQD and <base>.sqd present, what is in the one not used is never seen:
// say so, once per run and base.
void NoteBothCases(Orvek& o, const std::string& area, const char* upper, const char* lower) {
  std::string used = area + upper, other = area + lower;
  if (!o.sq.noted.insert(other).second) return;
  Log(o, "Both " + used + " and " + other + " exist, using " + used);
}

// Checks what every later write relies on, and repairs what an interrupted writer leaves:
// see OpenSquish. 0 = usable, 2 = damaged.
int CheckBase(Orvek& o) {
  SquishState& s = o.sq;
  sqhdr& H = s.SQHDR;
  auto damaged = [&](const char* why) {
    Log(o, strf("Squish netmail area '%s' damaged (%s), left alone", s.path.c_str(), why));
    return 2;
  };
  int64_t filelen = DataLen(o);
  off_t ilen = o.env.FileSize(s.SQNDX);
  if (filelen < static_cast<int64_t>(kSqHdrSize) || ilen < 0) return damaged("unreadable");
  size_t n = static_cast<size_t>(ilen) / kNdxSize;
  std::vector<unsigned char> raw;
  try {
    raw.resize(n * kNdxSize);
    s.ndx.assign(n, sqndx{});
  } catch (const std::bad_alloc&) {
    return damaged("index too large");
  }
  if (!ReadAt(o, s.SQNDX, 0, raw.data(), raw.size())) return damaged("index unreadable");
  for (size_t i = 0; i < n; ++i) DecodeNdx(raw.data() + i * kNdxSize, s.ndx[i]);

  // The chain ends that adds and kills write through.
  msg_hdr last, lastfree, h;
  if ((H.begin_frame == 0) != (H.last_frame == 0)) return damaged("begin_frame, last_frame");
  if (H.begin_frame && !GoodFrame(o, H.begin_frame, 0, h, filelen))
    return damaged("bad begin_frame");
  if (H.last_frame && !GoodFrame(o, H.last_frame, 0, last, filelen))
    return damaged("bad last_frame");
  if ((H.free_frame == 0) != (H.last_free_frame == 0))
    return damaged("free_frame, last_free_frame");
  if (H.free_frame && !GoodFrame(o, H.free_frame, 1, h, filelen)) return damaged("bad free_frame");
  if (H.last_free_frame && !GoodFrame(o, H.last_free_frame, 1, lastfree, filelen))
    return damaged("bad last_free_frame");

  // Past the count every record is empty: the next add writes there. The one exception is
  // a message being added when its writer was interrupted, which points at or past the
  // end of the data the header counts.
  const int64_t C = Count(o);
  bool unfinished = false;
  for (int64_t i = C; i < static_cast<int64_t>(n); ++i) {
    if (s.ndx[static_cast<size_t>(i)].offset == 0) continue;
    if (i == C && s.ndx[static_cast<size_t>(i)].offset >= H.end_frame)
      unfinished = true;
    else
      return damaged("num_msg below the index records in use");
  }
  // Inside the count: every record a message, each frame once.
  std::vector<sqndx> kept;
  kept.reserve(std::min<size_t>(n, static_cast<size_t>(C)));
  std::unordered_set<int32_t> seen;
  int64_t empties = 0, doubles = 0, first = -1;
  const int64_t inside = std::min<int64_t>(C, static_cast<int64_t>(n));
  for (int64_t i = 0; i < inside; ++i) {
    const sqndx& r = s.ndx[static_cast<size_t>(i)];
    bool empty = r.offset == 0;
    if (!empty && seen.insert(r.offset).second) {
      kept.push_back(r);
      continue;
    }
    ++(empty ? empties : doubles);
    if (first < 0) first = i;
  }
  // A count beyond the index file: the records it counts there are missing.
  if (C > inside) {
    empties += C - inside;
    if (first < 0) first = inside;
  }
  // New messages take the header's uid: it must lie above every unique id in use.
  uint32_t top = 0;
  for (const sqndx& r : kept) top = std::max(top, r.umsgid);
  bool raise_uid = !kept.empty() && H.uid <= top && top != UINT32_MAX;
  // A link out of a chain's end that no message answers is an interrupted writer's.
  bool cut_last = H.last_frame && last.next_frame != 0;
  if (cut_last && seen.count(last.next_frame)) return damaged("bad last_frame");
  bool cut_free = H.last_free_frame && lastfree.next_frame != 0;

  if (first >= 0 || unfinished || cut_last || cut_free || raise_uid) {
    // The index first, then the counts: stopped in between, the base holds empty records
    // at the end of its count, which this repair removes again.
    int64_t from = first >= 0 ? first : C;
    if ((first >= 0 || unfinished) && from < static_cast<int64_t>(n)) {
      std::vector<sqndx> tail(
          kept.begin() + std::min<int64_t>(from, static_cast<int64_t>(kept.size())), kept.end());
      tail.resize(n - static_cast<size_t>(from));
      if (!WriteNdx(o, from, tail)) return damaged("index cannot be repaired");
      std::copy(tail.begin(), tail.end(), s.ndx.begin() + from);
    }
    std::vector<std::string> what;
    if (raise_uid) H.uid = top + 1;
    if (first >= 0) {
      uint32_t removed = static_cast<uint32_t>(C - static_cast<int64_t>(kept.size()));
      H.num_msg = static_cast<uint32_t>(kept.size());
      H.high_msg = H.high_msg > removed ? H.high_msg - removed : 0;
    }
    if ((first >= 0 || raise_uid) && !WriteSqHdr(o)) return damaged("header cannot be repaired");
    if (first >= 0) {
      auto records = [](int64_t k, const char* kind) {
        return strf("%lld %s index record%s removed", static_cast<long long>(k), kind,
                    k == 1 ? "" : "s");
      };
      if (empties) what.push_back(records(empties, "empty"));
      if (doubles) what.push_back(records(doubles, "doubled"));
    }
    if (raise_uid) what.push_back("uid raised above the unique ids in use");
    if (unfinished) what.push_back("an unfinished message removed");
    if (cut_last) {
      last.next_frame = 0;
      if (!WriteFrame(o, H.last_frame, last)) return damaged("last_frame cannot be repaired");
    }
    if (cut_free) {
      lastfree.next_frame = 0;
      if (!WriteFrame(o, H.last_free_frame, lastfree))
        return damaged("last_free_frame cannot be repaired");
    }
    if (cut_last || cut_free) what.push_back("a dangling chain link cleared");
    std::string line = "Squish netmail area '" + s.path + "' repaired:";
    for (size_t i = 0; i < what.size(); ++i) line += (i ? ", " : " ") + what[i];
    Log(o, line);
  }
  s.indexed = std::move(seen);  // the frames of exactly the records kept
  return 0;
}

void CloseFiles(Orvek& o) {
  if (o.sq.SQNDX >= 0) o.env.Close(o.sq.SQNDX);
  if (o.sq.SQMSG >= 0) o.env.Close(o.sq.SQMSG);
  o.sq.SQNDX = -1;
  o.sq.SQMSG = -1;
  o.sq.adding = false;
  o.sq.ndxlocked = false;  // the close gave it back
  o.sq.ndx.clear();
  o.sq.indexed.clear();
  o.sq.frames.clear();
  o.sq.ahead.clear();
  o.sq.datalen = 0;
  o.sq.path.clear();
}

// The kludge lines of a control information field of clen bytes, as other writers store
// it: a kludge starts at 0x01 and ends at a CR, a NUL, the next 0x01 or the field's end
// (some writers leave out the closing NUL, some pad with more). Bytes outside a kludge
// belong to none and are left out.
std::string ControlLines(const char* c, size_t clen) {
  std::string out;
  size_t i = 0;
  while (i < clen) {
    if (c[i] != '\x01') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < clen && c[j] != '\r' && c[j] != '\0' && c[j] != '\x01') ++j;
    out.append(c + i, j - i);
    i = j;
  }
  return out;
}

}  // namespace

void EncodeSqHdr(const sqhdr& h, unsigned char* p) {
  Put16(p + 0, h.len);
  Put16(p + 2, h.fluff1);
  Put32(p + 4, h.num_msg);
  Put32(p + 8, h.high_msg);
  Put32(p + 12, h.skip_msg);
  Put32(p + 16, h.high_water);
  Put32(p + 20, h.uid);
  std::memcpy(p + 24, h.base, 80);
  Put32(p + 104, static_cast<uint32_t>(h.begin_frame));
  Put32(p + 108, static_cast<uint32_t>(h.last_frame));
  Put32(p + 112, static_cast<uint32_t>(h.free_frame));
  Put32(p + 116, static_cast<uint32_t>(h.last_free_frame));
  Put32(p + 120, static_cast<uint32_t>(h.end_frame));
  Put32(p + 124, h.max_msg);
  Put16(p + 128, h.keep_days);
  Put16(p + 130, h.sz_sqhdr);
  std::memcpy(p + 132, h.fluff2, 124);
}

void DecodeSqHdr(const unsigned char* p, sqhdr& h) {
  h.len = Get16(p + 0);
  h.fluff1 = Get16(p + 2);
  h.num_msg = Get32(p + 4);
  h.high_msg = Get32(p + 8);
  h.skip_msg = Get32(p + 12);
  h.high_water = Get32(p + 16);
  h.uid = Get32(p + 20);
  std::memcpy(h.base, p + 24, 80);
  h.begin_frame = static_cast<int32_t>(Get32(p + 104));
  h.last_frame = static_cast<int32_t>(Get32(p + 108));
  h.free_frame = static_cast<int32_t>(Get32(p + 112));
  h.last_free_frame = static_cast<int32_t>(Get32(p + 116));
  h.end_frame = static_cast<int32_t>(Get32(p + 120));
  h.max_msg = Get32(p + 124);
  h.keep_days = Get16(p + 128);
  h.sz_sqhdr = Get16(p + 130);
  std::memcpy(h.fluff2, p + 132, 124);
}

void EncodeFrameHdr(const msg_hdr& h, unsigned char* p) {
  Put32(p + 0, h.id);
  Put32(p + 4, static_cast<uint32_t>(h.next_frame));
  Put32(p + 8, static_cast<uint32_t>(h.prev_frame));
  Put32(p + 12, h.frame_length);
  Put32(p + 16, h.msg_length);
  Put32(p + 20, h.clen);
  Put16(p + 24, h.frame_type);
  Put16(p + 26, h.fluff);
}

void DecodeFrameHdr(const unsigned char* p, msg_hdr& h) {
  h.id = Get32(p + 0);
  h.next_frame = static_cast<int32_t>(Get32(p + 4));
  h.prev_frame = static_cast<int32_t>(Get32(p + 8));
  h.frame_length = Get32(p + 12);
  h.msg_length = Get32(p + 16);
  h.clen = Get32(p + 20);
  h.frame_type = Get16(p + 24);
  h.fluff = Get16(p + 26);
}

void EncodeNdx(const sqndx& n, unsigned char* p) {
  Put32(p + 0, static_cast<uint32_t>(n.offset));
  Put32(p + 4, n.umsgid);
  Put32(p + 8, n.hash);
}

void DecodeNdx(const unsigned char* p, sqndx& n) {
  n.offset = static_cast<int32_t>(Get32(p + 0));
  n.umsgid = Get32(p + 4);
  n.hash = Get32(p + 8);
}

int OpenSquish(Orvek& o, const std::string& area) {
  CloseSquish(o);
  bool sqd_upper = false, sqi_upper = false;
  int sqd = OpenBaseFile(o, area, ".SQD", ".sqd", &sqd_upper);
  int sqi = sqd < 0 ? -1 : OpenBaseFile(o, area, ".SQI", ".sqi", &sqi_upper);
  const bool sqd_both = sqd >= 0 && sqd_upper && OtherFile(o, sqd, area + ".sqd");
  const bool sqi_both = sqi >= 0 && sqi_upper && OtherFile(o, sqi, area + ".sqi");
  unsigned char b[kSqHdrSize];
  // The byte-0 lock of the data file is the base-wide lock of every Squish-format writer
  // on POSIX. It stands in for the DOS deny-write open: held until the base is closed, it
  // keeps the others from changing the base behind the header and index kept in memory.
  if (sqd < 0 || sqi < 0 || o.env.Lock(sqd, 0, 1, o.sq.lockwait) != 0 ||
      !ReadAt(o, sqd, 0, b, sizeof b)) {
    if (sqi >= 0) o.env.Close(sqi);
    if (sqd >= 0) o.env.Close(sqd);  // also drops the lock if it was taken
    return 1;
  }
  o.sq.SQMSG = sqd;
  o.sq.SQNDX = sqi;
  o.sq.path = area;
  o.sq.adding = false;
  o.sq.datalen = o.env.FileSize(sqd);
  o.sq.frames.clear();
  DecodeSqHdr(b, o.sq.SQHDR);
  if (sqd_both) NoteBothCases(o, area, ".SQD", ".sqd");
  if (sqi_both) NoteBothCases(o, area, ".SQI", ".sqi");
  if (CheckBase(o) != 0) {
    CloseFiles(o);
    return 2;
  }
  return 0;
}

void CloseSquish(Orvek& o) {
  if (IsOpen(o)) DropNew(o);
  CloseFiles(o);
}

std::optional<std::string> SquishReadMsg(Orvek& o, int32_t* len, fidomsg& msg, int32_t num) {
  if (len) *len = 0;
  if (!IsOpen(o)) return std::nullopt;
  const sqndx* r = Rec(o, num);
  if (!r) return std::nullopt;
  msg_hdr h;
  int64_t at = MsgData(o, r->offset, h);
  if (at < 0) return std::nullopt;
  // The next frame's header, when it lies right behind this frame, comes with the same
  // read: the removal check asks for it next, and the scan reads the message after it.
  const int64_t next = h.next_frame, slack = int64_t{h.frame_length} - h.msg_length;
  const bool along = next == at + int64_t{h.frame_length} && slack >= 0 &&
                     slack <= kReadAheadSlack && next + HdrSize(o) <= DataLen(o) &&
                     next <= kMaxOffset && !o.sq.frames.count(static_cast<int32_t>(next));
  std::string buf;
  try {
    buf.resize(h.msg_length + (along ? static_cast<size_t>(slack) + kFrameHdrSize : 0));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!ReadData(o, at, buf.data(), buf.size())) return std::nullopt;
  if (along) {
    msg_hdr nh;
    DecodeFrameHdr(reinterpret_cast<const unsigned char*>(buf.data()) + buf.size() - kFrameHdrSize,
                   nh);
    o.sq.frames[static_cast<int32_t>(next)] = nh;
  }
  const auto* x = reinterpret_cast<const unsigned char*>(buf.data());
  size_t datalen = h.msg_length - kXmsgSize;
  size_t clen = std::min<size_t>(h.clen, datalen);
  const char* data = buf.data() + kXmsgSize;
  // The kludge lines, one CR in place of the control information's end, and the text
  // from its own place, up to its first NUL (it is a C string to everything that reads
  // it).
  std::string text;
  if (h.clen != 0) text = ControlLines(data, clen) + "\r";
  text += UpToNul(std::string(data + clen, datalen - clen));

  msg.from = GetText(x + 4, 36);
  msg.to = GetText(x + 40, 36);
  msg.subject = GetText(x + 76, 72);
  msg.date = GetText(x + 218, 20);
  msg.origzone = Get16(x + 148);
  msg.orignet = Get16(x + 150);
  msg.orignode = Get16(x + 152);
  msg.origpoint = Get16(x + 154);
  msg.destzone = Get16(x + 156);
  msg.destnet = Get16(x + 158);
  msg.destnode = Get16(x + 160);
  msg.destpoint = Get16(x + 162);
  msg.attribute = static_cast<int16_t>(Get32(x + 0) & 0xFFFF);
  msg.replyto = static_cast<int16_t>(Get32(x + 174) & 0xFFFF);
  msg.timesread = 0;
  msg.cost = 0;
  msg.nextreply = 0;
  if (len) *len = static_cast<int32_t>(h.msg_length + h.clen);
  o.sq.SQREPLY = num + 1;
  return text;
}

bool SquishMsgId(Orvek& o, int32_t num, sqmsgid& id) {
  const sqndx* r = IsOpen(o) ? Rec(o, num) : nullptr;
  if (!r) return false;
  id = sqmsgid{r->umsgid, r->offset};
  return true;
}

bool SquishCanKill(Orvek& o, int32_t num) {
  const sqndx* r = IsOpen(o) ? Rec(o, num) : nullptr;
  if (!r) return false;
  int64_t filelen = DataLen(o);
  msg_hdr h;
  return GoodFrame(o, r->offset, 0, h, filelen) &&
         PointsBack(o, h.prev_frame, r->offset, true, filelen) &&
         PointsBack(o, h.next_frame, r->offset, false, filelen);
}

int SquishChangeAttr(Orvek& o, uint32_t attr, int32_t num) {
  sqmsgid id;
  if (!SquishMsgId(o, num, id)) return 1;
  return SquishChangeAttrs(o, attr, {id})[0];
}

std::vector<int> SquishChangeAttrs(Orvek& o, uint32_t attr, const std::vector<sqmsgid>& ids) {
  std::vector<int> res(ids.size(), 1);
  if (!IsOpen(o)) {
    std::fill(res.begin(), res.end(), -1);
    return res;
  }
  std::unordered_map<uint64_t, size_t> want;
  for (size_t k = 0; k < ids.size(); ++k) want.emplace(SquishKey(ids[k].umsgid, ids[k].frame), k);
  for (int64_t p = 0; p < Count(o) && !want.empty(); ++p) {
    const sqndx* r = Rec(o, p);
    auto it = r ? want.find(SquishKey(r->umsgid, r->offset)) : want.end();
    if (it == want.end()) continue;
    size_t k = it->second;
    want.erase(it);
    msg_hdr h;
    int64_t at = MsgData(o, r->offset, h);
    unsigned char a[4];
    // Only the attribute word changes; bits are only ever added.
    if (at < 0 || !ReadAt(o, o.sq.SQMSG, at, a, sizeof a)) {
      res[k] = -1;
      continue;
    }
    Put32(a, Get32(a) | attr);
    res[k] = WriteAt(o, o.sq.SQMSG, at, a, sizeof a) ? 0 : -1;
  }
  return res;
}

int32_t SquishMaxMsg(Orvek& o) {
  if (!IsOpen(o)) return 0;
  return static_cast<int32_t>(std::min<int64_t>(Count(o), kMaxOffset));
}

uint32_t SquishHash(const std::string& f) {
  uint32_t hash = 0;
  for (unsigned char x : f) {
    if (x == 0) break;
    uint32_t v = x >= 'A' && x <= 'Z' ? x + 32u : x == 0xFF ? 0xFFFFFFFFu : x;
    hash = (hash << 4) + v;
    uint32_t g = hash & 0xF0000000u;
    if (g != 0) hash = hash | (g >> 24) | g;
  }
  return hash & 0x7FFFFFFFu;
}

int SquishAddMsg(Orvek& o, const fidomsg& msg) {
  SquishState& s = o.sq;
  if (!IsOpen(o)) return 1;
  if (s.adding) {  // a base takes one new message at a time
    Log(o, "Squish netmail area '" + s.path + "' busy with another message, message not written");
    return 1;
  }

  time_t now = o.env.Now();
  struct tm t = o.env.LocalTime(now);
  std::string xs(kXmsgSize, '\0');
  auto* x = reinterpret_cast<unsigned char*>(xs.data());
  Put32(x + 0, static_cast<uint16_t>(msg.attribute));
  PutText(x + 4, 36, msg.from);
  PutText(x + 40, 36, msg.to);
  PutText(x + 76, 72, msg.subject);
  Put16(x + 148, msg.origzone);
  Put16(x + 150, msg.orignet);
  Put16(x + 152, msg.orignode);
  Put16(x + 154, msg.origpoint);
  Put16(x + 156, msg.destzone);
  Put16(x + 158, msg.destnet);
  Put16(x + 160, msg.destnode);
  Put16(x + 162, msg.destpoint);
  Put16(x + 164, static_cast<uint16_t>((t.tm_mday & 31) | (((t.tm_mon + 1) & 15) << 5) |
                                       (((t.tm_year - 80) & 127) << 9)));
  Put16(x + 166, static_cast<uint16_t>(((t.tm_sec / 2) & 31) | ((t.tm_min & 63) << 5) |
                                       ((t.tm_hour & 31) << 11)));
  Put16(x + 172, static_cast<uint16_t>(o.env.UtcOffsetMinutes(now)));
  Put32(x + 174, static_cast<uint32_t>(s.SQREPLY));
  PutText(x + 218, 20, msg.date);

  // The base-wide lock (byte 0 of the data file) has been held since OpenSquish; taking it
  // again is a no-op on POSIX and releasing it would give the base away, so only the
  // index byte is locked here.
  if (!LockNdx(o)) {
    Log(o, "Could not lock Squish netmail area '" + s.path + "', message not written");
    return 1;
  }
  s.newxmsg = std::move(xs);
  s.newstart = DataLen(o);
  s.newuid = s.SQHDR.uid;
  s.newhash = SquishHash(msg.to);
  s.SQCTRLLEN = 0;
  s.adding = true;
  ++s.started;
  return 0;
}

int SquishPutMsg(Orvek& o, uint64_t at, std::string_view piece) {
  SquishState& s = o.sq;
  if (!IsOpen(o) || !s.adding) return 1;
  const uint64_t off = static_cast<uint64_t>(s.newstart + HdrSize(o)) + kXmsgSize + at;
  if (off + piece.size() > static_cast<uint64_t>(kMaxOffset) ||
      !WriteAt(o, s.SQMSG, static_cast<int64_t>(off), piece.data(), piece.size())) {
    s.datalen = std::max<int64_t>(s.datalen, static_cast<int64_t>(off));  // cut it all
    Log(o, "Couldn't write into the squish netmail >msg_hdr");
    DropNew(o);
    return 1;
  }
  s.datalen = std::max<int64_t>(s.datalen, static_cast<int64_t>(off + piece.size()));
  return 0;
}

int SquishEndMsg(Orvek& o, std::string_view data, uint64_t put) {
  SquishState& s = o.sq;
  if (!IsOpen(o) || !s.adding) return 1;
  sqhdr& H = s.SQHDR;
  const sqhdr before = H;
  const int64_t end = s.newstart;
  const int64_t hs = HdrSize(o);
  const int64_t C = Count(o);
  const uint64_t text = put + data.size();
  const uint64_t mlen = kXmsgSize + text;
  auto give_up = [&](const std::string& line) {
    Log(o, line);
    DropNew(o);
    return 1;
  };
  // The new frame is linked after the last one: that frame must be what the header says.
  msg_hdr last;
  if (end < static_cast<int64_t>(kSqHdrSize) || C > static_cast<int64_t>(s.ndx.size()) ||
      static_cast<uint64_t>(end + hs) + mlen > static_cast<uint64_t>(kMaxOffset) ||
      (H.last_frame && (!GoodFrame(o, H.last_frame, 0, last, end) || last.next_frame != 0)))
    return give_up("Squish netmail area '" + s.path + "' damaged, message not written");

  // Each step is undone when a later one fails, so that a message either is in the base
  // whole or has left nothing the header counts.
  auto undo_frame = [&] {
    o.env.Truncate(s.SQMSG, static_cast<off_t>(end));
    s.datalen = end;
    s.ahead.clear();
  };
  const bool grows = C == static_cast<int64_t>(s.ndx.size());
  auto undo_ndx = [&] {
    if (grows)
      o.env.Truncate(s.SQNDX, static_cast<off_t>(C * static_cast<int64_t>(kNdxSize)));
    else
      WriteNdx(o, C, {sqndx{}});
  };
  auto undo_link = [&] {
    if (!H.last_frame) return;
    last.next_frame = 0;
    WriteFrame(o, H.last_frame, last);
  };

  // 1. The frame, whole, at the end of the data file: past what the header counts. A
  // message written in pieces gets its last piece, then its headers in front.
  msg_hdr f;
  f.prev_frame = H.last_frame;
  f.frame_length = f.msg_length = static_cast<uint32_t>(mlen);
  f.clen = static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(std::max(0, s.SQCTRLLEN)), text));
  std::string& frame = s.frame;                 // its room is kept for the next message
  frame.assign(static_cast<size_t>(hs), '\0');  // zero pad past 28 bytes
  EncodeFrameHdr(f, reinterpret_cast<unsigned char*>(frame.data()));
  frame += s.newxmsg;
  const int64_t rest = end + static_cast<int64_t>(frame.size() + put);
  if (put == 0) frame.append(data.data(), data.size());
  if ((put != 0 && !WriteAt(o, s.SQMSG, rest, data.data(), data.size())) ||
      !WriteAt(o, s.SQMSG, end, frame.data(), frame.size())) {
    undo_frame();
    return give_up("Couldn't write into the squish netmail >msg_hdr");
  }
  const int64_t frame_end = end + hs + static_cast<int64_t>(mlen);
  s.datalen = std::max(s.datalen, frame_end);
  // 2. Its index record, past the count.
  sqndx rec{static_cast<int32_t>(end), s.newuid, s.newhash};
  if (!WriteNdx(o, C, {rec})) {
    undo_ndx();
    undo_frame();
    return give_up("Couldn't write into the squish netmail >ndx_hdr");
  }
  // 3. The link from the last frame.
  if (H.last_frame) {
    last.next_frame = static_cast<int32_t>(end);
    if (!WriteFrame(o, H.last_frame, last)) {
      undo_link();
      undo_ndx();
      undo_frame();
      return give_up("Couldn't write into the squish netmail >msg hdr");
    }
  }
  // 4. The header, which counts the message from here on.
  s.SQPOS = static_cast<int32_t>(end);
  H.last_frame = s.SQPOS;
  if (H.begin_frame == 0) H.begin_frame = s.SQPOS;
  H.num_msg++;
  H.high_msg++;
  H.uid = s.newuid + 1;
  H.end_frame = static_cast<int32_t>(frame_end);
  if (!WriteSqHdr(o)) {
    H = before;
    WriteSqHdr(o);
    undo_link();
    undo_ndx();
    undo_frame();
    return give_up("Couldn't write into the squish netmail >sq hdr");
  }
  if (grows)
    s.ndx.push_back(rec);
  else
    s.ndx[static_cast<size_t>(C)] = rec;
  s.indexed.insert(rec.offset);
  s.frames[rec.offset] = f;
  s.adding = false;  // the index lock stays for the next message
  return 0;
}

void SquishDropMsg(Orvek& o) {
  if (!o.sq.adding) return;
  if (IsOpen(o))
    DropNew(o);
  else
    o.sq.adding = false;
}

int SquishKillMsg(Orvek& o, int32_t num) {
  sqmsgid id;
  if (!IsOpen(o) || o.sq.adding || !SquishMsgId(o, num, id)) return 1;
  msg_hdr h;
  if (GoodFrame(o, id.frame, 1, h, DataLen(o))) return 0;  // a free frame: nothing to do
  return SquishKillMsgs(o, {id})[0] == 0 ? 0 : 1;
}

// Removal in one batch: the index is compacted in one write, then the header counts the
// messages that are left; only then are the removed frames taken out of the message chain
// and put on the free chain. At every step the index and the counts agree, but for the
// moment between the index write and the header write, when the count still takes in
// the emptied records at its end; OpenSquish removes them if that moment is interrupted.
// A write that fails undoes the ones before it: the base is left as it was.
std::vector<int> SquishKillMsgs(Orvek& o, const std::vector<sqmsgid>& ids) {
  std::vector<int> res(ids.size(), 1);
  SquishState& s = o.sq;
  if (ids.empty()) return res;
  if (!IsOpen(o) || s.adding || !LockNdx(o)) {
    std::fill(res.begin(), res.end(), -1);
    return res;
  }
  sqhdr& H = s.SQHDR;
  const int64_t C = Count(o);
  const int64_t filelen = DataLen(o);

  // The messages named, in index order, with their frame headers.
  struct Victim {
    int64_t pos;
    int32_t off;
    msg_hdr h;
    size_t id;
  };
  std::unordered_map<uint64_t, size_t> want;
  for (size_t k = 0; k < ids.size(); ++k) want.emplace(SquishKey(ids[k].umsgid, ids[k].frame), k);
  std::vector<Victim> found, vs;
  std::unordered_map<int32_t, size_t> byoff;
  for (int64_t p = 0; p < C && !want.empty(); ++p) {
    const sqndx* r = Rec(o, p);
    auto it = r ? want.find(SquishKey(r->umsgid, r->offset)) : want.end();
    if (it == want.end()) continue;
    found.push_back(Victim{p, r->offset, {}, it->second});
    want.erase(it);
  }
  // Their headers in few reads (one per stretch of the file they lie in, not one each).
  std::vector<int64_t> offs;
  offs.reserve(found.size());
  for (const Victim& v : found)
    if (v.off >= static_cast<int64_t>(kSqHdrSize) && v.off + HdrSize(o) <= filelen)
      offs.push_back(v.off);
  ReadHeaders(o, std::move(offs));
  for (Victim& v : found) {
    if (!GoodFrame(o, v.off, 0, v.h, filelen)) {
      res[v.id] = -1;
      continue;
    }
    byoff[v.off] = vs.size();
    vs.push_back(v);
  }
  // The free chain they go on must end where the header says.
  msg_hdr lastfree;
  if (H.last_free_frame &&
      (!GoodFrame(o, H.last_free_frame, 1, lastfree, filelen) || lastfree.next_frame != 0)) {
    for (const Victim& v : vs) res[v.id] = -1;
    vs.clear();
  }

  // Runs of victims next to each other in the message chain, each cut out whole: the
  // messages around it (or the header's chain ends) must point at it, and are then
  // linked to each other. A run whose links do not agree stays as it is.
  struct Run {
    int32_t before, after;
  };
  std::vector<Run> runs;
  std::vector<char> placed(vs.size(), 0), taken(vs.size(), 0);
  for (size_t i = 0; i < vs.size(); ++i) {
    if (placed[i]) continue;
    size_t a = i;
    for (size_t steps = 0; steps < vs.size(); ++steps) {
      auto it = byoff.find(vs[a].h.prev_frame);
      if (vs[a].h.prev_frame == 0 || it == byoff.end() || placed[it->second] ||
          vs[it->second].h.next_frame != vs[a].off)
        break;
      a = it->second;
    }
    std::vector<size_t> members;
    for (size_t c = a;;) {
      placed[c] = 1;
      members.push_back(c);
      auto it = byoff.find(vs[c].h.next_frame);
      if (vs[c].h.next_frame == 0 || it == byoff.end() || placed[it->second] ||
          vs[it->second].h.prev_frame != vs[c].off)
        break;
      c = it->second;
    }
    Run r{vs[members.front()].h.prev_frame, vs[members.back()].h.next_frame};
    bool ok = PointsBack(o, r.before, vs[members.front()].off, true, filelen, &byoff) &&
              PointsBack(o, r.after, vs[members.back()].off, false, filelen, &byoff);
    for (size_t m : members) {
      taken[m] = ok;
      if (!ok) res[vs[m].id] = -1;
    }
    if (ok) runs.push_back(r);
  }
  std::vector<size_t> gone;  // victims removed, in index order
  for (size_t i = 0; i < vs.size(); ++i)
    if (taken[i]) gone.push_back(i);
  if (gone.empty()) {
    UnlockNdx(o);
    return res;
  }

  // The frames around each run, read before anything is written: each is written once
  // with every change it takes (one message between two runs takes two).
  std::map<int32_t, std::pair<msg_hdr, msg_hdr>> around;  // offset -> (as read, as written)
  for (const Run& r : runs)
    for (int32_t at : {r.before, r.after}) {
      msg_hdr h;
      if (at == 0 || around.count(at)) continue;
      if (!ReadFrame(o, at, h)) {
        for (size_t g : gone) res[vs[g].id] = -1;
        Log(o, "Could not read the frame chains of Squish netmail area '" + s.path + "'");
        UnlockNdx(o);
        return res;
      }
      around[at] = {h, h};
    }
  for (const Run& r : runs) {
    if (r.before) around[r.before].second.next_frame = r.after;
    if (r.after) around[r.after].second.prev_frame = r.before;
  }

  // Every write is undone, last first, when a later one fails: the base is then as it was
  // and the messages stay, to be removed by a later run.
  std::vector<std::function<void()>> undo;
  const sqhdr saved = H;
  auto fail_all = [&](const std::string& line) {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
    H = saved;
    Log(o, line);
    for (size_t g : gone) res[vs[g].id] = -1;
    UnlockNdx(o);
    return res;
  };
  auto frame = [&](int32_t at, const msg_hdr& now, const msg_hdr& was) {
    undo.push_back([&o, at, was] { WriteFrame(o, at, was); });
    return WriteFrame(o, at, now);
  };

  // 1. The index: the records after the first removed one move down in one write; the
  // records emptied at the end of the count become zeros.
  const int64_t from = vs[gone.front()].pos;
  std::vector<sqndx> old(s.ndx.begin() + from, s.ndx.begin() + C), now;
  now.reserve(old.size());
  for (size_t g = 0, p = static_cast<size_t>(from); p < static_cast<size_t>(C); ++p) {
    if (g < gone.size() && vs[gone[g]].pos == static_cast<int64_t>(p)) {
      ++g;
      continue;
    }
    now.push_back(s.ndx[p]);
  }
  now.resize(old.size());
  undo.push_back([&o, from, &old] { WriteNdx(o, from, old); });
  if (!WriteNdx(o, from, now))
    return fail_all("Could not write the index of Squish netmail area '" + s.path + "'");
  // 2. The header: the counts and the message chain's ends.
  uint32_t k = static_cast<uint32_t>(gone.size());
  H.num_msg -= k;
  H.high_msg = H.high_msg > k ? H.high_msg - k : 0;
  for (const Run& r : runs) {
    if (r.before == 0) H.begin_frame = r.after;
    if (r.after == 0) H.last_frame = r.before;
  }
  undo.push_back([&o, saved] {
    o.sq.SQHDR = saved;
    WriteSqHdr(o);
  });
  if (!WriteSqHdr(o)) return fail_all("Couldn't write into the squish netmail >sq hdr");

  // 3. The messages around each run point at each other.
  const std::string chains =
      "Could not write the frame chains of Squish netmail area '" + s.path + "'";
  for (const auto& [at, h] : around)
    if (!frame(at, h.second, h.first)) return fail_all(chains);
  // 4. The removed frames become free frames, chained in index order behind the last free
  // frame (their lengths are kept), 5. which then points at them, 6. and the header.
  // Frames back to back in the file get their headers in one write (up to kStretchMax
  // bytes), which puts back the message bytes between them as they are read just before;
  // the order of these writes does not matter, as nothing points at the frames before 5.
  const int32_t tail = H.last_free_frame;
  struct Freed {
    int64_t off, end;  // the frame, and where the next one would start
    msg_hdr now, was;
  };
  std::vector<Freed> freed;
  freed.reserve(gone.size());
  for (size_t j = 0; j < gone.size(); ++j) {
    const Victim& v = vs[gone[j]];
    msg_hdr h = v.h;
    h.frame_type = 1;
    h.prev_frame = j ? vs[gone[j - 1]].off : tail;
    h.next_frame = j + 1 < gone.size() ? vs[gone[j + 1]].off : 0;
    freed.push_back(Freed{v.off, v.off + HdrSize(o) + int64_t{v.h.frame_length}, h, v.h});
  }
  std::sort(freed.begin(), freed.end(),
            [](const Freed& a, const Freed& b) { return a.off < b.off; });
  // Frames of steps 3 and 5 stay out of a joined write, should a damaged base put one
  // inside another frame's bytes.
  auto written_elsewhere = [&](int64_t from, int64_t to) {
    auto it = around.lower_bound(static_cast<int32_t>(from));
    return (it != around.end() && it->first < to) || (tail >= from && tail < to);
  };
  std::string bytes;
  for (size_t i = 0, j; i < freed.size(); i = j) {
    const int64_t from = freed[i].off;
    for (j = i + 1; j < freed.size() && freed[j].off == freed[j - 1].end &&
                    freed[j].off + static_cast<int64_t>(kFrameHdrSize) - from <= kStretchMax;
         ++j) {
    }
    const int64_t to = freed[j - 1].off + kFrameHdrSize;
    bool joined = j > i + 1 && !written_elsewhere(from, to);
    if (joined) {
      try {
        bytes.resize(static_cast<size_t>(to - from));
        joined = ReadAt(o, s.SQMSG, from, bytes.data(), bytes.size());
      } catch (const std::bad_alloc&) {
        joined = false;
      }
    }
    if (!joined) {  // this one alone
      j = i + 1;
      if (!frame(static_cast<int32_t>(freed[i].off), freed[i].now, freed[i].was))
        return fail_all(chains);
      continue;
    }
    auto* b = reinterpret_cast<unsigned char*>(bytes.data());
    for (size_t k = i; k < j; ++k) {
      EncodeFrameHdr(freed[k].now, b + (freed[k].off - from));
      undo.push_back([&o, at = static_cast<int32_t>(freed[k].off), was = freed[k].was] {
        WriteFrame(o, at, was);
      });
    }
    bool ok = WriteAt(o, s.SQMSG, from, b, bytes.size());
    for (size_t k = i; k < j; ++k) {
      if (ok)
        s.frames[static_cast<int32_t>(freed[k].off)] = freed[k].now;
      else
        s.frames.erase(static_cast<int32_t>(freed[k].off));
    }
    if (!ok) return fail_all(chains);
  }
  if (tail) {
    msg_hdr h = lastfree;
    h.next_frame = vs[gone.front()].off;
    if (!frame(tail, h, lastfree)) return fail_all(chains);
  }
  if (H.free_frame == 0) H.free_frame = vs[gone.front()].off;
  H.last_free_frame = vs[gone.back()].off;
  if (!WriteSqHdr(o)) return fail_all(chains);

  std::copy(now.begin(), now.end(), s.ndx.begin() + from);
  for (size_t g : gone) {
    s.indexed.erase(vs[g].off);
    res[vs[g].id] = 0;
  }
  return res;  // the index lock stays until the base is closed
}

}  // namespace orvek
