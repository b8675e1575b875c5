#include "orvek/squish/squish.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "orvek/core/log.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

constexpr int64_t kMaxOffset = 0x7FFFFFFF;  // frame offsets are int32 on disk

bool ReadAt(Orvek& o, int fd, int64_t off, void* buf, size_t n) {
  if (off < 0 || o.env.Seek(fd, static_cast<off_t>(off), SEEK_SET) < 0) return false;
  return ReadFull(o.env, fd, buf, n);
}

bool WriteAt(Orvek& o, int fd, int64_t off, const void* buf, size_t n) {
  if (off < 0 || o.env.Seek(fd, static_cast<off_t>(off), SEEK_SET) < 0) return false;
  return WriteFull(o.env, fd, buf, n);
}

bool IsOpen(const Orvek& o) { return o.sq.SQMSG >= 0 && o.sq.SQNDX >= 0; }

// Frame headers of this base: 28 bytes, or the larger size the base header states. A
// smaller stated size would make frames overlap, so 28 is the least ever used.
int64_t HdrSize(const Orvek& o) { return std::max<int64_t>(kFrameHdrSize, o.sq.SQHDR.sz_sqhdr); }

// A frame header may be read or written at `off` only when it lies after the base header
// and wholly inside the data file; index records and chain links from a damaged base
// must never send a read or a write elsewhere.
bool FrameInFile(const Orvek& o, int64_t off, int64_t filelen) {
  return off >= static_cast<int64_t>(kSqHdrSize) && off + HdrSize(o) <= filelen;
}

int64_t DataLen(Orvek& o) { return o.env.FileSize(o.sq.SQMSG); }

int64_t Gap(const Orvek& o) { return o.sq.ndx_r - o.sq.ndx_w; }

// File record of index position num while compaction is held back.
int64_t PhysNdx(const Orvek& o, int64_t num) { return num < o.sq.ndx_w ? num : num + Gap(o); }

// Records of the index as every routine sees it.
int64_t NdxRecords(Orvek& o) {
  if (o.sq.ndx_defer) return o.sq.ndx_len;
  int64_t len = o.env.FileSize(o.sq.SQNDX);
  return len < 0 ? 0 : len / static_cast<int64_t>(kNdxSize);
}

bool ReadNdx(Orvek& o, int32_t num, sqndx& n) {
  n = sqndx{};
  if (num < 0 || num >= NdxRecords(o)) return false;  // empty slot
  int64_t p = o.sq.ndx_defer ? PhysNdx(o, num) : num;
  if (o.sq.ndx_defer && p >= o.sq.ndx_phys) return true;  // the zeros at the end
  unsigned char b[kNdxSize];
  if (!ReadAt(o, o.sq.SQNDX, p * static_cast<int64_t>(kNdxSize), b, sizeof b)) return false;
  DecodeNdx(b, n);
  return true;
}

bool WriteZeroNdx(Orvek& o, int64_t from, int64_t to) {
  if (to <= from) return true;
  std::vector<unsigned char> z(static_cast<size_t>(to - from) * kNdxSize, 0);
  return WriteAt(o, o.sq.SQNDX, from * static_cast<int64_t>(kNdxSize), z.data(), z.size());
}

// Moves file records [from, from + count) to `to` in one block.
bool MoveNdx(Orvek& o, int64_t from, int64_t count, int64_t to) {
  if (count <= 0 || from == to) return true;
  std::vector<unsigned char> buf;
  try {
    buf.resize(static_cast<size_t>(count) * kNdxSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ReadAt(o, o.sq.SQNDX, from * static_cast<int64_t>(kNdxSize), buf.data(), buf.size()) &&
         WriteAt(o, o.sq.SQNDX, to * static_cast<int64_t>(kNdxSize), buf.data(), buf.size());
}

bool ReadFrame(Orvek& o, int64_t off, msg_hdr& h) {
  unsigned char b[kFrameHdrSize];
  if (!ReadAt(o, o.sq.SQMSG, off, b, sizeof b)) return false;
  DecodeFrameHdr(b, h);
  return true;
}

bool WriteFrame(Orvek& o, int64_t off, const msg_hdr& h) {
  unsigned char b[kFrameHdrSize];
  EncodeFrameHdr(h, b);
  return WriteAt(o, o.sq.SQMSG, off, b, sizeof b);
}

bool WriteSqHdr(Orvek& o) {
  unsigned char b[kSqHdrSize];
  sqhdr h = o.sq.SQHDR;
  // While the index has a gap, the counts on disk take it in, so that a writer who finds
  // the base after a crash appends behind the last record instead of over it (the gap
  // reads as empty slots). CloseSquish writes the true counts.
  if (o.sq.ndx_defer && Gap(o) > 0) {
    h.num_msg += static_cast<uint32_t>(Gap(o));
    h.high_msg += static_cast<uint32_t>(Gap(o));
    o.sq.hdr_padded = true;
  }
  EncodeSqHdr(h, b);
  return WriteAt(o, o.sq.SQMSG, 0, b, sizeof b);
}

// Closes the gap that kills left in the index: the records above it move down in one
// block, the rest up to the index length becomes zeros and the file is cut to that length.
// The file is then exactly what compacting at every kill would have made of it.
// Each step records what it achieved, so after a failed write the mapping still matches
// the file and the counts on disk still take the gap in.
bool FlushNdx(Orvek& o) {
  SquishState& s = o.sq;
  if (!s.ndx_defer) return true;
  if (Gap(o) > 0) {
    int64_t above = s.ndx_phys - s.ndx_r;
    if (!MoveNdx(o, s.ndx_r, above, s.ndx_w)) return false;
    s.ndx_w += above;  // everything above the gap is below it now
    s.ndx_r = s.ndx_phys;
    if (!WriteZeroNdx(o, s.ndx_w, s.ndx_len)) return false;
    s.ndx_w = s.ndx_r = 0;
  }
  bool cut = true;
  if (s.ndx_phys > s.ndx_len) {
    cut = o.env.Truncate(s.SQNDX, static_cast<off_t>(s.ndx_len * kNdxSize)) == 0;
    if (cut)
      s.ndx_phys = s.ndx_len;
    else
      WriteZeroNdx(o, s.ndx_len, s.ndx_phys);  // no stale record past the end at least
  }
  // The gap is shut, so the true counts go to disk even when the file could not be cut:
  // the zeros left past its end are empty slots, not messages.
  if (s.hdr_padded) WriteSqHdr(o);
  s.hdr_padded = false;
  return cut;
}

// Index record num -> the offset of a message frame whose header lies in the file.
// Returns the offset, 0 for an empty slot, -1 for a record pointing outside the file.
int64_t FrameOf(Orvek& o, int32_t num, msg_hdr& h) {
  sqndx n;
  if (!ReadNdx(o, num, n) || n.offset == 0) return 0;
  if (!FrameInFile(o, n.offset, DataLen(o))) return -1;
  if (!ReadFrame(o, n.offset, h)) return -1;
  return n.offset;
}

// Index record num -> the offset of the message header (XMSG) of a message frame whose
// stated length lies wholly inside the data file, or -1. A frame that reads as no message
// is neither read nor changed: with a short or oversized length the bytes taken for its
// header may belong to something else.
int64_t XmsgOf(Orvek& o, int32_t num, msg_hdr& h) {
  int64_t off = FrameOf(o, num, h);
  if (off <= 0 || h.frame_type != 0 || h.msg_length < kXmsgSize) return -1;
  int64_t data = off + HdrSize(o);
  if (static_cast<int64_t>(h.msg_length) > DataLen(o) - data) return -1;
  return data;
}

// Opens path + the upper-case extension, else + the lower-case one (the name other
// Squish-format software on POSIX gives the files). Never creates a file.
int OpenBaseFile(Orvek& o, const std::string& area, const char* upper, const char* lower) {
  int fd = o.env.Open(area + upper, O_RDWR);
  if (fd < 0 && errno == ENOENT) fd = o.env.Open(area + lower, O_RDWR);
  return fd;
}

// Read-modify-write of a neighbour's link field; skipped for a link that does not lead to
// a frame header inside the file (a damaged chain is never followed out of the file).
void Relink(Orvek& o, int64_t off, int64_t self, bool set_next, int32_t value, bool log) {
  if (off == self || !FrameInFile(o, off, DataLen(o))) return;
  msg_hdr h;
  if (!ReadFrame(o, off, h)) return;
  if (set_next)
    h.next_frame = value;
  else
    h.prev_frame = value;
  if (!WriteFrame(o, off, h) && log)
    outlog(o, "Couldn't write into the squish netmail >msg hdr", "?");
}

// Takes index position num out of the index. Compacting at once would move the whole
// tail for every kill, and a scan that removes its requests one after another would move
// it once per request. Instead only the records between the gap and num move down, num
// joins the gap, and the gap is closed when the base is closed: each record moves about
// once per scan. The gap is zeroed as it grows, so at any moment every message still has
// exactly one record and none points at a free frame.
void KillNdx(Orvek& o, int32_t num) {
  SquishState& s = o.sq;
  // A position below the gap (never during a scan, which moves forward) needs the gap
  // closed first; if that fails the record stays, as when a move fails.
  if (num < s.ndx_w && !FlushNdx(o) && Gap(o) > 0) return;
  int64_t p = PhysNdx(o, num);
  int64_t keep = p - s.ndx_r;  // records between the gap and num
  if (Gap(o) > 0 && !MoveNdx(o, s.ndx_r, keep, s.ndx_w)) return;
  int64_t w = s.ndx_w + keep;
  WriteZeroNdx(o, std::max(w, s.ndx_r), p + 1);
  s.ndx_w = w;
  s.ndx_r = p + 1;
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
  int sqd = OpenBaseFile(o, area, ".SQD", ".sqd");
  int sqi = sqd < 0 ? -1 : OpenBaseFile(o, area, ".SQI", ".sqi");
  unsigned char b[kSqHdrSize];
  // The byte-0 lock of the data file is the base-wide lock of every Squish-format writer
  // on POSIX. It stands in for the DOS deny-write open: held until the base is closed, it
  // keeps the others from changing the base behind the header kept in memory.
  if (sqd < 0 || sqi < 0 || o.env.Lock(sqd, 0, 1, o.sq.lockwait) != 0 ||
      !ReadAt(o, sqd, 0, b, sizeof b)) {
    if (sqi >= 0) o.env.Close(sqi);
    if (sqd >= 0) o.env.Close(sqd);  // also drops the lock if it was taken
    return 1;
  }
  o.sq.SQMSG = sqd;
  o.sq.SQNDX = sqi;
  DecodeSqHdr(b, o.sq.SQHDR);
  o.sq.kills = 0;
  o.sq.adding = false;
  off_t ndxlen = o.env.FileSize(sqi);
  o.sq.ndx_defer = ndxlen >= 0 && ndxlen % static_cast<off_t>(kNdxSize) == 0;
  o.sq.ndx_w = o.sq.ndx_r = 0;
  o.sq.ndx_len = o.sq.ndx_phys = ndxlen / static_cast<off_t>(kNdxSize);
  o.sq.hdr_padded = false;
  return 0;
}

void CloseSquish(Orvek& o) {
  if (o.sq.adding && IsOpen(o)) SquishEndMsg(o);  // never leave a frame without lengths
  // The index is put right before the files close, which gives up the base-wide lock.
  if (IsOpen(o)) FlushNdx(o);
  o.sq.ndx_defer = false;
  if (o.sq.SQNDX >= 0) o.env.Close(o.sq.SQNDX);
  if (o.sq.SQMSG >= 0) o.env.Close(o.sq.SQMSG);
  o.sq.SQNDX = -1;
  o.sq.SQMSG = -1;
  o.sq.adding = false;
}

std::optional<std::string> SquishReadMsg(Orvek& o, int32_t* len, fidomsg& msg, int32_t num) {
  if (len) *len = 0;
  if (!IsOpen(o)) return std::nullopt;
  msg_hdr h;
  int64_t data = XmsgOf(o, num, h);
  if (data < 0) return std::nullopt;
  size_t datalen = h.msg_length - kXmsgSize;
  unsigned char x[kXmsgSize];
  std::string buf;
  try {
    buf.resize(datalen);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!ReadAt(o, o.sq.SQMSG, data, x, sizeof x) ||
      !ReadFull(o.env, o.sq.SQMSG, buf.data(), datalen))
    return std::nullopt;
  // The NUL that ends the control information becomes the CR before the body.
  if (h.clen != 0 && h.clen - 1 < datalen) buf[h.clen - 1] = '\r';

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
  // The text is a C string to everything that reads it: it ends at its first NUL.
  return UpToNul(buf);
}

void SquishChangeAttr(Orvek& o, uint32_t attr, int32_t num) {
  if (!IsOpen(o)) return;
  msg_hdr h;
  int64_t pos = XmsgOf(o, num, h);
  if (pos < 0) return;
  unsigned char x[kXmsgSize];
  if (!ReadAt(o, o.sq.SQMSG, pos, x, sizeof x)) return;
  // Only the attribute word changes; every other byte is written back as read.
  Put32(x, Get32(x) | attr);
  WriteAt(o, o.sq.SQMSG, pos, x, sizeof x);
}

int32_t SquishMaxMsg(Orvek& o) {
  if (!IsOpen(o)) return 0;
  return static_cast<int32_t>(std::min<int64_t>(NdxRecords(o), kMaxOffset));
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
  if (!IsOpen(o) || o.sq.adding) return 1;
  sqhdr& H = o.sq.SQHDR;

  time_t now = o.env.Now();
  struct tm t = o.env.LocalTime(now);
  unsigned char x[kXmsgSize] = {};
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
  Put32(x + 174, static_cast<uint32_t>(o.sq.SQREPLY));
  PutText(x + 218, 20, msg.date);

  // The base-wide lock (byte 0 of the data file) has been held since OpenSquish; taking it
  // again is a no-op on POSIX and releasing it would give the base away, so only the
  // index byte is locked here.
  if (o.env.Lock(o.sq.SQNDX, 0, 1, 0) != 0) return 1;

  int64_t end = DataLen(o);
  int64_t ndxpos = static_cast<int64_t>(H.num_msg) * kNdxSize;
  int64_t ndxlen =
      o.sq.ndx_defer ? o.sq.ndx_len * static_cast<int64_t>(kNdxSize) : o.env.FileSize(o.sq.SQNDX);
  int64_t hs = HdrSize(o);
  // A message count beyond the index, or a data file too long for int32 offsets, would
  // put the new records where no reader finds them: the base is damaged, add nothing.
  if (end < static_cast<int64_t>(kSqHdrSize) || ndxlen < 0 || ndxpos > ndxlen ||
      end + hs + static_cast<int64_t>(kXmsgSize) > kMaxOffset) {
    outlog(o, "Squish netmail area damaged, message not written", "?");
    o.env.Unlock(o.sq.SQNDX, 0, 1);
    return 1;
  }

  sqndx n;
  n.offset = static_cast<int32_t>(end);
  n.umsgid = H.uid++;
  n.hash = SquishHash(msg.to);
  unsigned char nb[kNdxSize];
  EncodeNdx(n, nb);
  bool written;
  if (o.sq.ndx_defer) {
    // Past the file's records (the gap pushes the end out) the zeros before it are written.
    int64_t a = H.num_msg;
    int64_t p = PhysNdx(o, a);
    written = WriteZeroNdx(o, o.sq.ndx_phys, p) &&
              WriteAt(o, o.sq.SQNDX, p * static_cast<int64_t>(kNdxSize), nb, sizeof nb);
    if (written) {
      o.sq.ndx_phys = std::max(o.sq.ndx_phys, p + 1);
      o.sq.ndx_len = std::max(o.sq.ndx_len, a + 1);
    }
  } else {
    written = WriteAt(o, o.sq.SQNDX, ndxpos, nb, sizeof nb);
  }
  if (!written) outlog(o, "Couldn't write into the squish netmail >ndx_hdr", "?");

  o.sq.SQPOS = static_cast<int32_t>(end);
  msg_hdr f;
  f.prev_frame = H.last_frame;
  std::vector<unsigned char> fb(static_cast<size_t>(hs), 0);  // zero pad past 28 bytes
  EncodeFrameHdr(f, fb.data());
  if (!WriteAt(o, o.sq.SQMSG, end, fb.data(), fb.size()))
    outlog(o, "Couldn't write into the squish netmail >msg_hdr", "?");
  if (!WriteFull(o.env, o.sq.SQMSG, x, sizeof x))
    outlog(o, "Couldn't write into the squish netmail >xmsg", "?");
  o.sq.SQCTRLLEN = 0;

  if (H.last_frame != 0) Relink(o, H.last_frame, o.sq.SQPOS, true, o.sq.SQPOS, true);
  H.last_frame = o.sq.SQPOS;
  if (H.begin_frame == 0) H.begin_frame = o.sq.SQPOS;
  H.num_msg++;
  H.high_msg++;

  o.env.Seek(o.sq.SQMSG, 0, SEEK_END);
  o.sq.adding = true;
  return 0;
}

int SquishEndMsg(Orvek& o) {
  if (!IsOpen(o) || !o.sq.adding) return 0;
  o.sq.adding = false;
  msg_hdr f;
  int64_t hs = HdrSize(o);
  if (!ReadFrame(o, o.sq.SQPOS, f)) {
    f = msg_hdr{};
    f.prev_frame = 0;
  }
  int64_t len = DataLen(o) - o.sq.SQPOS - hs;
  if (len < 0) len = 0;
  f.clen = static_cast<uint32_t>(o.sq.SQCTRLLEN);
  f.msg_length = static_cast<uint32_t>(len);
  f.frame_length = f.msg_length;
  if (!WriteFrame(o, o.sq.SQPOS, f))
    outlog(o, "Couldn't write into the squish netmail >msg hdr", "?");
  o.sq.SQHDR.end_frame = static_cast<int32_t>(o.sq.SQPOS + hs + len);
  if (!WriteSqHdr(o)) outlog(o, "Couldn't write into the squish netmail >sq hdr", "?");
  o.env.Unlock(o.sq.SQNDX, 0, 1);  // the base-wide lock on the data file stays
  return 0;
}

int SquishKillMsg(Orvek& o, int32_t num) {
  if (!IsOpen(o) || o.sq.adding) return 1;
  if (o.env.Lock(o.sq.SQNDX, 0, 1, 0) != 0) return 1;
  msg_hdr f;
  int64_t self = FrameOf(o, num, f);
  if (self <= 0) {  // empty slot, or a record pointing outside the data file
    o.env.Unlock(o.sq.SQNDX, 0, 1);
    return 1;
  }
  if (f.frame_type != 0) {
    o.env.Unlock(o.sq.SQNDX, 0, 1);
    return 0;
  }
  sqhdr& H = o.sq.SQHDR;

  // Out of the message chain. No routine ever walks a chain, so a looping or dangling
  // chain cannot hang the run; a link that leaves the file is simply not written.
  if (f.prev_frame != 0)
    Relink(o, f.prev_frame, self, true, f.next_frame, false);
  else
    H.begin_frame = f.next_frame;
  if (f.next_frame != 0)
    Relink(o, f.next_frame, self, false, f.prev_frame, false);
  else
    H.last_frame = f.prev_frame;

  // Onto the end of the free chain.
  int32_t last_free = H.last_free_frame;
  if (H.free_frame == 0) H.free_frame = static_cast<int32_t>(self);
  f.prev_frame = last_free;
  f.next_frame = 0;
  f.frame_type = 1;
  WriteFrame(o, self, f);
  if (last_free != 0) Relink(o, last_free, self, true, static_cast<int32_t>(self), false);
  H.last_free_frame = static_cast<int32_t>(self);

  if (H.num_msg > 0) H.num_msg--;
  if (H.high_msg > 0) H.high_msg--;

  if (o.sq.ndx_defer) {
    KillNdx(o, num);
    WriteSqHdr(o);
    o.sq.kills++;
    o.env.Unlock(o.sq.SQNDX, 0, 1);
    return 0;
  }
  WriteSqHdr(o);

  // Close the gap: the tail moves down one record in one block, the last record is zeroed
  // and the file keeps its length.
  int64_t records = o.env.FileSize(o.sq.SQNDX) / static_cast<int64_t>(kNdxSize);
  // Zeroing the last record without the move would lose the message that stood there.
  if (num < records && MoveNdx(o, static_cast<int64_t>(num) + 1, records - 1 - num, num))
    WriteZeroNdx(o, records - 1, records);
  o.sq.kills++;
  o.env.Unlock(o.sq.SQNDX, 0, 1);
  return 0;
}

}  // namespace orvek
