/*
 * Positioned reads and writes of the open base's two files, with what is kept in memory held in
 * step. A write into the data file drops the bytes read ahead that it overlaps. Frame headers are
 * known in one of two places: offsets in the sorted `laid` list have a slot in `laidhdr` at the
 * same position, and every other offset lives in the `frames` map. ReadFrame, GoodFrame and
 * ReadHeaders answer from what is known before they read the file. An SqPlan collects writes
 * together with their undo bytes; ApplyPlan carries them out, and on a failure rolls back through
 * the failed write and forgets the headers involved.
 */
#include "orvek/squish/sqio.h"

#include <algorithm>
#include <new>

#include "orvek/core/log.h"
#include "orvek/platform/textfile.h"

namespace orvek {

// A negative offset fails before any read is made.
bool SqReadAt(SquishIO o, int fd, int64_t off, void* buf, size_t n) {
  return off >= 0 && ReadFullAt(o.env, fd, buf, n, static_cast<off_t>(off));
}

bool SqWriteAt(SquishIO o, int fd, int64_t off, const void* buf, size_t n) {
  SquishState& s = o.sq;
  // The write [off, off + n) is tested against the read-ahead span [aheadfrom, aheadfrom + size).
  // For example, 16384 bytes read ahead from 1000 end at 17384, so a 28-byte write at 17370 drops
  // them and one at 17384 does not. They are dropped before the write so that a partial failed
  // write leaves nothing stale.
  if (fd == s.SQMSG && !s.ahead.empty() &&
      off < s.aheadfrom + static_cast<int64_t>(s.ahead.size()) &&
      off + static_cast<int64_t>(n) > s.aheadfrom)
    s.ahead.clear();
  return off >= 0 && WriteFullAt(o.env, fd, buf, n, static_cast<off_t>(off));
}

void SqLog(SquishIO o, const std::string& what) { outlog(o.log, what, "?"); }

int64_t LaidIndex(SquishIO o, int32_t at) {
  const std::vector<int32_t>& laid = o.sq.laid;
  // `laid` must be sorted ascending for lower_bound; the position found also indexes `laidhdr`.
  auto it = std::lower_bound(laid.begin(), laid.end(), at);
  return it != laid.end() && *it == at ? it - laid.begin() : -1;
}

const msg_hdr* KnownFrame(SquishIO o, int32_t at) {
  const int64_t k = LaidIndex(o, at);
  // A laid offset is answered from `laidhdr` only and never from the map, so each offset has a
  // single entry.
  if (k >= 0) return &o.sq.laidhdr[static_cast<size_t>(k)];
  auto it = o.sq.frames.find(at);
  return it != o.sq.frames.end() ? &it->second : nullptr;
}

void KnowFrame(SquishIO o, int32_t at, const msg_hdr& h) {
  const int64_t k = LaidIndex(o, at);
  if (k >= 0)
    o.sq.laidhdr[static_cast<size_t>(k)] = h;
  else
    o.sq.frames[at] = h;
}

void ForgetFrame(SquishIO o, int32_t at) {
  const int64_t k = LaidIndex(o, at);
  // A header from the map is simply dropped, so the next ReadFrame reads the file again.
  if (k < 0) {
    o.sq.frames.erase(at);
    return;
  }
  // One of the frames laid out stays known: as the file holds it, or as no frame at all.
  msg_hdr& h = o.sq.laidhdr[static_cast<size_t>(k)];
  unsigned char b[kFrameHdrSize];
  if (SqReadAt(o, o.sq.SQMSG, at, b, sizeof b))
    DecodeFrameHdr(b, h);
  else
    h.id = 0;
}

bool ReadFrame(SquishIO o, int64_t off, msg_hdr& h) {
  // Checking against kMaxOffset keeps the int32 casts below exact.
  if (off < 0 || off > kMaxOffset) return false;
  if (const msg_hdr* known = KnownFrame(o, static_cast<int32_t>(off))) {
    h = *known;
    return true;
  }
  unsigned char b[kFrameHdrSize];
  if (!SqReadAt(o, o.sq.SQMSG, off, b, sizeof b)) return false;
  DecodeFrameHdr(b, h);
  // This line is reached only for an offset that is not laid out, because every laid offset is
  // known; so the map is the right store for it.
  o.sq.frames[static_cast<int32_t>(off)] = h;
  return true;
}

bool GoodFrame(SquishIO o, int64_t off, uint16_t type, msg_hdr& h, int64_t filelen) {
  // With a base header of 256 bytes and a header size of 28 in a file of 1000 bytes, offsets 256
  // through 972 pass and 973 fails. A header size above 28 raises the end bound accordingly.
  if (off < static_cast<int64_t>(kSqHdrSize) || off + HdrSize(o) > filelen) return false;
  return ReadFrame(o, off, h) && h.id == kFrameId && h.frame_type == type;
}

void ReadHeaders(SquishIO o, std::vector<int64_t> offs) {
  std::sort(offs.begin(), offs.end());
  // Duplicate offsets are read and stored only once.
  offs.erase(std::unique(offs.begin(), offs.end()), offs.end());
  const int64_t hs = kFrameHdrSize;
  std::string bytes;
  for (size_t i = 0, j; i < offs.size(); i = j) {
    // An offset joins the stretch while the gap after the previous header is at most kStretchGap
    // and the whole span stays within kStretchMax. For example, 256 and 1000 join (gap 716), while
    // 6000 starts a new stretch (gap 4972).
    for (j = i + 1; j < offs.size() && offs[j] - offs[j - 1] - hs <= kStretchGap &&
                    offs[j] + hs - offs[i] <= kStretchMax;
         ++j) {
    }
    // Headers known already are not read again; one alone is read when it is wanted.
    size_t unknown = 0;
    for (size_t k = i; k < j; ++k) unknown += !KnownFrame(o, static_cast<int32_t>(offs[k]));
    // A stretch with one unknown header or none is skipped; a lone header costs one read either
    // way.
    if (unknown < 2) continue;
    try {
      bytes.resize(static_cast<size_t>(offs[j - 1] + hs - offs[i]));
    } catch (const std::bad_alloc&) {
      continue;
    }
    // A stretch that cannot be read is passed over: its headers are read one by one.
    if (!SqReadAt(o, o.sq.SQMSG, offs[i], bytes.data(), bytes.size())) continue;
    for (size_t k = i; k < j; ++k) {
      msg_hdr h;
      DecodeFrameHdr(reinterpret_cast<const unsigned char*>(bytes.data()) + (offs[k] - offs[i]), h);
      // A header already known, possibly one just written, wins over the bytes of this read.
      if (!KnownFrame(o, static_cast<int32_t>(offs[k])))
        KnowFrame(o, static_cast<int32_t>(offs[k]), h);
    }
  }
}

const sqndx* Rec(SquishIO o, int64_t num) {
  // The header's count is checked against the records read as well, since the two may differ; a
  // record with offset 0 names no message.
  if (num < 0 || num >= Count(o) || num >= static_cast<int64_t>(o.sq.ndx.size())) return nullptr;
  const sqndx* r = &o.sq.ndx[static_cast<size_t>(num)];
  return r->offset != 0 ? r : nullptr;
}

bool PointsBack(SquishIO o, int32_t nb, int32_t self, bool before, int64_t filelen,
                const std::unordered_map<int32_t, size_t>* skip) {
  const sqhdr& H = o.sq.SQHDR;
  // A neighbour of 0 means self must be the header's chain end on that side.
  if (nb == 0) return (before ? H.begin_frame : H.last_frame) == self;
  // A neighbour that is itself being removed, or that belongs to no kept record, cannot be linked
  // to.
  if ((skip && skip->count(nb)) || !o.sq.indexed.count(nb)) return false;
  msg_hdr h;
  if (!GoodFrame(o, nb, 0, h, filelen)) return false;
  return (before ? h.next_frame : h.prev_frame) == self;
}

namespace {

std::string Bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string HeaderBytes(const sqhdr& h) {
  unsigned char b[kSqHdrSize];
  EncodeSqHdr(h, b);
  return Bytes(b, sizeof b);
}

std::string NdxBytes(const std::vector<sqndx>& recs) {
  std::string b(recs.size() * kNdxSize, '\0');
  for (size_t i = 0; i < recs.size(); ++i)
    EncodeNdx(recs[i], reinterpret_cast<unsigned char*>(b.data()) + i * kNdxSize);
  return b;
}

}  // namespace

// The same text always gets the same number, so writes share one failure line.
uint8_t SqPlan::Line(std::string text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<uint8_t>(i);
  lines.push_back(std::move(text));
  return static_cast<uint8_t>(lines.size() - 1);
}

void SqPlan::Frame(int32_t at, const msg_hdr& now, const msg_hdr& was, uint8_t line) {
  Frames({{at, now}}, {was}, line);
}

void SqPlan::Frames(std::vector<std::pair<int32_t, msg_hdr>> frames, std::vector<msg_hdr> was,
                    uint8_t line) {
  SqWrite w;
  // `frames` must not be empty: the write's offset is its first frame, and `was[i]` undoes
  // `frames[i]`.
  w.off = frames.front().first;
  w.line = line;
  w.frames = std::move(frames);
  w.was = std::move(was);
  writes.push_back(std::move(w));
}

void SqPlan::Header(const sqhdr& now, const sqhdr& was, uint8_t line) {
  SqWrite w;
  // The write goes to offset 0 of the data file; `old` keeps all 256 bytes of `was` for the undo.
  w.bytes = HeaderBytes(now);
  w.old = HeaderBytes(was);
  w.line = line;
  writes.push_back(std::move(w));
}

void SqPlan::Index(int64_t from, const std::vector<sqndx>& now, const std::vector<sqndx>& was,
                   int64_t records, uint8_t line) {
  SqWrite w;
  w.index = true;
  w.off = from * static_cast<int64_t>(kNdxSize);
  w.bytes = NdxBytes(now);
  w.old = NdxBytes(was);
  // The write reaches past the records in the file, so its undo cuts the file back. For example,
  // from 5 with 4 records against 8 in the file ends at 9, giving cut = 96.
  if (from + static_cast<int64_t>(now.size()) > records)
    w.cut = records * static_cast<int64_t>(kNdxSize);
  w.line = line;
  writes.push_back(std::move(w));
}

namespace {

// Puts frame headers in place: one alone in a write of its own; several in one write of
// the bytes they lie in, read just before (the bytes between them are put back as they
// are), or, when those cannot be read, each in a write of its own.
bool WriteHeaders(SquishIO o, const std::vector<std::pair<int32_t, msg_hdr>>& frames) {
  SquishState& s = o.sq;
  unsigned char b[kFrameHdrSize];
  const int64_t from = frames.front().first, to = frames.back().first + kFrameHdrSize;
  // A single header needs no read of the bytes around it.
  if (frames.size() > 1) {
    bool read = false;
    try {
      s.scratch.resize(static_cast<size_t>(to - from));
      read = SqReadAt(o, s.SQMSG, from, s.scratch.data(), s.scratch.size());
    } catch (const std::bad_alloc&) {
    }
    if (read) {
      auto* p = reinterpret_cast<unsigned char*>(s.scratch.data());
      for (const auto& [at, h] : frames) EncodeFrameHdr(h, p + (at - from));
      // The bytes between the headers go back exactly as they were just read.
      return SqWriteAt(o, s.SQMSG, from, p, s.scratch.size());
    }
  }
  for (const auto& [at, h] : frames) {
    EncodeFrameHdr(h, b);
    // A failure here leaves the earlier headers written; ApplyPlan's undo puts back `was` for all
    // of them.
    if (!SqWriteAt(o, s.SQMSG, at, b, sizeof b)) return false;
  }
  return true;
}

}  // namespace

bool ApplyPlan(SquishIO o, const SqPlan& plan) {
  SquishState& s = o.sq;
  size_t done = 0;
  for (; done < plan.writes.size(); ++done) {
    const SqWrite& w = plan.writes[done];
    // An empty `bytes` with frames marks a write of headers only.
    const bool written =
        w.bytes.empty() && !w.frames.empty()
            ? WriteHeaders(o, w.frames)
            : SqWriteAt(o, w.index ? s.SQNDX : s.SQMSG, w.off, w.bytes.data(), w.bytes.size());
    if (!written) break;
    for (const auto& [at, h] : w.frames) KnowFrame(o, at, h);
    // Only data-file writes move the data length.
    if (!w.index) s.datalen = std::max(s.datalen, w.off + static_cast<int64_t>(w.bytes.size()));
  }
  if (done == plan.writes.size()) return true;
  // The failed write may have changed part of its bytes: it is undone with the others.
  unsigned char b[kFrameHdrSize];
  // The loop starts at `done` itself, the failed write, and goes down to 0. Failures during the
  // undo are not checked.
  for (size_t k = done + 1; k-- > 0;) {
    const SqWrite& w = plan.writes[k];
    const int fd = w.index ? s.SQNDX : s.SQMSG;
    if (!w.old.empty()) SqWriteAt(o, fd, w.off, w.old.data(), w.old.size());
    for (size_t i = 0; i < w.was.size(); ++i) {
      EncodeFrameHdr(w.was[i], b);
      SqWriteAt(o, s.SQMSG, w.frames[i].first, b, sizeof b);
    }
    if (w.cut >= 0) o.env.Truncate(fd, static_cast<off_t>(w.cut));
  }
  s.ahead.clear();
  // After truncation the data length is taken from the file; if its size cannot be had, the old
  // value stays.
  const off_t len = o.env.FileSize(s.SQMSG);
  if (len >= 0) s.datalen = len;
  // What the undo put back, or did not, is read again when it is wanted.
  for (size_t k = 0; k <= done; ++k)
    for (const auto& [at, h] : plan.writes[k].frames) ForgetFrame(o, at);
  // `done` is below the number of writes here, so the failed write's line exists.
  SqLog(o, plan.lines[plan.writes[done].line]);
  return false;
}

}  // namespace orvek
