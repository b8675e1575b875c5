#include "orvek/squish/sqcheck.h"

#include <algorithm>
#include <unordered_map>

#include "orvek/core/records.h"
#include "orvek/platform/text.h"

namespace orvek {

bool ReadLayout(SquishIO o) {
  SquishState& s = o.sq;
  s.laid.clear();
  s.laidhdr.clear();
  const int64_t end = s.SQHDR.end_frame, hs = HdrSize(o), filelen = DataLen(o);
  std::string& piece = s.scratch;
  piece.clear();
  int64_t at = 0;  // where the piece was read from
  int64_t off = kSqHdrSize;
  while (off < end) {
    if (off + hs > filelen || off > kMaxOffset) return false;
    if (off < at ||
        off + static_cast<int64_t>(kFrameHdrSize) > at + static_cast<int64_t>(piece.size())) {
      // The headers of the frames behind come with it, up to kStretchMax bytes; a long
      // frame is passed over by the next read.
      const int64_t len =
          std::max<int64_t>(kFrameHdrSize, std::min(kStretchMax, std::min(end, filelen) - off));
      piece.resize(static_cast<size_t>(len));
      if (!SqReadAt(o, s.SQMSG, off, piece.data(), piece.size())) return false;
      at = off;
    }
    msg_hdr h;
    DecodeFrameHdr(reinterpret_cast<const unsigned char*>(piece.data()) + (off - at), h);
    if (h.id != kFrameId) return false;
    s.laid.push_back(static_cast<int32_t>(off));
    s.laidhdr.push_back(h);
    const int64_t next = off + hs + int64_t{h.frame_length};
    if (next > end) return false;
    off = next;
  }
  return off == end;
}

namespace {

// The chains of a base that no other writer is busy with, walked forward from the header
// as a reader of the base walks them: the message chain is to hold exactly the indexed
// frames, in index order, and the free chain every other frame. Judged only when both
// walks make sense; otherwise just a link out of a chain's last frame that leads nowhere is
// cleared, as before.
void DiagnoseChains(SquishIO o, bool laid_out, const std::vector<int32_t>& msgs,
                    const msg_hdr& last, const msg_hdr& lastfree, SqDiagnosis& d) {
  const sqhdr& H = o.sq.SQHDR;
  const int64_t filelen = DataLen(o), end = H.end_frame;
  // Frames met on either walk: marks beside the frames laid out, a set for others.
  std::vector<char> mark(o.sq.laid.size(), 0);
  std::unordered_set<int32_t> others;
  auto meet = [&](int32_t at) {
    const int64_t k = LaidIndex(o, at);
    if (k < 0) return others.insert(at).second;
    if (mark[static_cast<size_t>(k)]) return false;
    mark[static_cast<size_t>(k)] = 1;
    return true;
  };
  // The frames of a chain from `first` on, as long as each is a whole frame of the type
  // before end_frame, met for the first time.
  auto walk = [&](int32_t first, uint16_t type, std::vector<int32_t>& out) {
    for (int64_t at = first; at != 0;) {
      msg_hdr f;
      if (at >= end || !GoodFrame(o, at, type, f, filelen) || !meet(static_cast<int32_t>(at)))
        return;
      out.push_back(static_cast<int32_t>(at));
      at = f.next_frame;
    }
  };
  std::vector<int32_t> chain, frees, unnamed;
  walk(H.begin_frame, 0, chain);
  walk(H.free_frame, 1, frees);
  // Otherwise only a link out of a chain's last frame that leads on to no frame is cleared.
  auto fallback = [&] {
    d.change = SqChainChange{};
    d.ends = H;
    d.dangling = false;
    for (auto [at, h] : {std::pair{H.last_frame, last}, {H.last_free_frame, lastfree}}) {
      if (!at || h.next_frame == 0) continue;
      msg_hdr now = h;
      now.next_frame = 0;
      d.change.relink[at] = {h, now};
      d.dangling = true;
    }
  };

  // The message chain must hold the indexed frames in index order; frames between them that
  // no record names are reclaimed, if each is a whole frame of its own and not one lying in
  // another's bytes (it may be reused). The free chain must pass its last frame.
  bool understood = true;
  size_t j = 0;
  for (int32_t at : chain) {
    if (!d.indexed.count(at))
      unnamed.push_back(at);
    else if (j < msgs.size() && msgs[j] == at)
      ++j;
    else
      understood = false;
  }
  auto laid = [&](int32_t at) { return LaidIndex(o, at) >= 0; };
  understood = understood && j == msgs.size() &&
               (H.last_free_frame == 0 ||
                std::find(frees.begin(), frees.end(), H.last_free_frame) != frees.end()) &&
               (unnamed.empty() || (laid_out && std::all_of(unnamed.begin(), unnamed.end(), laid)));
  if (!understood) return fallback();

  // Frames reclaimed: those taken out of the message chain, and those in no chain.
  std::vector<int32_t> freed = unnamed;
  if (laid_out)
    for (size_t k = 0; k < mark.size(); ++k)
      if (!mark[k]) freed.push_back(o.sq.laid[k]);
  const std::unordered_set<int32_t> reclaimed(freed.begin(), freed.end());

  // The links as they are to be. A link that differs must lead to a frame being reclaimed
  // (what an interrupted removal leaves), or be the link out of a chain's last frame to
  // nowhere; any other is damage this repair does not know.
  bool known = true;
  size_t cleared = 0;  // links out of a chain's last frame to nowhere
  auto relink = [&](const std::vector<int32_t>& v, size_t i) {
    msg_hdr h;
    ReadFrame(o, v[i], h);  // known since the walk
    const int32_t prev = i ? v[i - 1] : 0, next = i + 1 < v.size() ? v[i + 1] : 0;
    if (h.prev_frame == prev && h.next_frame == next) return;
    if (h.prev_frame != prev && !reclaimed.count(h.prev_frame)) known = false;
    if (h.next_frame != next && !reclaimed.count(h.next_frame)) {
      if (i + 1 < v.size()) known = false;
      cleared += h.prev_frame == prev;
      d.dangling = true;
    }
    msg_hdr now = h;
    now.prev_frame = prev;
    now.next_frame = next;
    d.change.relink[v[i]] = {h, now};
  };
  for (size_t i = 0; i < msgs.size(); ++i) relink(msgs, i);
  for (size_t i = 0; i < frees.size(); ++i) relink(frees, i);
  sqhdr& e = d.ends;
  e.begin_frame = msgs.empty() ? 0 : msgs.front();
  e.last_frame = msgs.empty() ? 0 : msgs.back();
  e.free_frame = !frees.empty() ? frees.front() : freed.empty() ? 0 : freed.front();
  e.last_free_frame = !freed.empty() ? freed.back() : frees.empty() ? 0 : frees.back();
  for (auto [now, was] : {std::pair{e.begin_frame, H.begin_frame}, {e.last_frame, H.last_frame}})
    if (now != was && !reclaimed.count(was)) known = false;
  if (!known) return fallback();

  for (int32_t at : freed) {
    msg_hdr h;
    ReadFrame(o, at, h);
    d.change.freed.emplace_back(at, h);
  }
  if (!frees.empty()) {
    d.change.tail = frees.back();
    ReadFrame(o, d.change.tail, d.change.tailhdr);
  }
  d.taken_out = static_cast<int64_t>(unnamed.size());
  d.lost = static_cast<int64_t>(freed.size() - unnamed.size());
  // Links set right besides: the header's end of the free chain when the chain runs on
  // past it, the links around frames reclaimed.
  const bool ends = e.begin_frame != H.begin_frame || e.last_frame != H.last_frame ||
                    e.free_frame != H.free_frame || e.last_free_frame != H.last_free_frame;
  d.mended = freed.empty() && (ends || d.change.relink.size() > cleared);

  // Every frame in use lies before end_frame: new frames go there, and what lies past it
  // is what a writer stopped before counting its message left.
  if (laid_out && end <= filelen) {
    d.dataend = end;
    d.cut = filelen > end;
  }
}

std::string Records(int64_t k, const char* kind) {
  return strf("%lld %s index record%s removed", static_cast<long long>(k), kind, k == 1 ? "" : "s");
}

std::string Frames(int64_t k, const char* what) {
  return strf("%lld frame%s %s", static_cast<long long>(k), k == 1 ? "" : "s", what);
}

}  // namespace

SqDiagnosis Diagnose(SquishIO o, bool laid_out) {
  SqDiagnosis d;
  SquishState& s = o.sq;
  const sqhdr& H = s.SQHDR;
  const int64_t filelen = DataLen(o);
  const int64_t n = static_cast<int64_t>(s.ndx.size()), C = Count(o);
  d.count = H.num_msg;
  d.high = H.high_msg;
  d.uid = H.uid;
  d.ends = H;
  d.dataend = filelen;
  auto damaged = [&](const char* why) {
    d.damaged = why;
    return d;
  };

  // The chain ends that adds and removals write through.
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
  // what Orvek was adding when it was stopped: the records of a batch of messages, right
  // behind the count, each pointing at or past the end of the data the header counts.
  for (int64_t i = C, batch = C; i < n; ++i) {
    const int32_t at = s.ndx[static_cast<size_t>(i)].offset;
    if (at == 0) continue;
    if (i == batch && at >= H.end_frame) {
      d.unfinished = true;
      ++batch;
    } else {
      return damaged("num_msg below the index records in use");
    }
  }

  // Inside the count: every record a message, each frame once. A record without a frame
  // that is not all zeros is left where it is: one naming a unique id is a message another
  // writer is adding.
  std::vector<sqndx> kept;
  kept.reserve(static_cast<size_t>(std::min(n, C)));
  int64_t first = -1;  // the first record to go
  const int64_t inside = std::min(C, n);
  for (int64_t i = 0; i < inside; ++i) {
    const sqndx& r = s.ndx[static_cast<size_t>(i)];
    if (r.offset != 0) {
      if (d.indexed.insert(r.offset).second) {
        kept.push_back(r);
        continue;
      }
      ++d.doubles;
    } else if (WhollyEmpty(r)) {
      ++d.empties;
    } else {
      if (InProgress(r)) d.inprogress = i;
      kept.push_back(r);
      continue;
    }
    if (first < 0) first = i;
  }
  // A count beyond the index file: the records it counts there are missing.
  if (C > inside) {
    d.empties += C - inside;
    if (first < 0) first = inside;
  }
  // New messages take the header's uid: it must lie above every unique id in use.
  uint32_t top = 0;
  bool named = false;
  for (const sqndx& r : kept)
    if (r.offset != 0 || InProgress(r)) {
      top = std::max(top, r.umsgid);
      named = true;
    }
  d.raise_uid = named && H.uid <= top && top != UINT32_MAX;
  if (d.raise_uid) d.uid = top + 1;
  // The last frame must be the last message.
  if (H.last_frame && last.next_frame != 0 && d.indexed.count(last.next_frame))
    return damaged("bad last_frame");

  // The records behind the first that goes move down, which a message in progress must
  // not: its writer puts its record where it reserved it. Until it is done the index is
  // left as it is.
  const bool compact = first >= 0 && d.inprogress < first;
  if (!compact) d.empties = d.doubles = 0;
  if (compact || d.unfinished) {
    d.from = compact ? first : C;
    if (d.from < n) {
      d.ndx.assign(kept.begin() + std::min<int64_t>(d.from, static_cast<int64_t>(kept.size())),
                   kept.end());
      d.ndx.resize(static_cast<size_t>(n - d.from));
    } else {
      d.from = -1;
    }
  }
  if (compact) {
    const uint32_t removed = static_cast<uint32_t>(C - static_cast<int64_t>(kept.size()));
    d.count = static_cast<uint32_t>(kept.size());
    d.high = H.high_msg > removed ? H.high_msg - removed : 0;
  }

  // The chains, only while nobody else is adding a message: its frame may be placed and
  // linked already, with no record naming it yet.
  if (d.inprogress < 0) {
    std::vector<int32_t> msgs;
    msgs.reserve(kept.size());
    for (const sqndx& r : kept)
      if (r.offset != 0) msgs.push_back(r.offset);
    DiagnoseChains(o, laid_out, msgs, last, lastfree, d);
  }
  return d;
}

bool SqDiagnosis::Repairs() const { return !What().empty(); }

std::vector<std::string> SqDiagnosis::What() const {
  std::vector<std::string> what;
  if (empties) what.push_back(Records(empties, "empty"));
  if (doubles) what.push_back(Records(doubles, "doubled"));
  if (raise_uid) what.push_back("uid raised above the unique ids in use");
  if (unfinished || cut) what.push_back("an unfinished message removed");
  if (taken_out) what.push_back(Frames(taken_out, "taken out of the message chain"));
  if (lost) what.push_back(Frames(lost, "in no chain put on the free chain"));
  if (dangling) what.push_back("a dangling chain link cleared");
  if (mended) what.push_back("chain links mended");
  return what;
}

void PlanRepair(SquishIO o, const SqDiagnosis& d, SqPlan& plan, sqhdr& after) {
  const SquishState& s = o.sq;
  const sqhdr& H = s.SQHDR;
  auto line = [&](const char* what) {
    return plan.Line(strf("Squish netmail area '%s' damaged (%s cannot be repaired), left alone",
                          s.path.c_str(), what));
  };
  // 1. The index first, then the counts: stopped in between, the base holds empty records
  // at the end of its count, which the next repair removes again.
  const int64_t n = static_cast<int64_t>(s.ndx.size());
  if (d.from >= 0)
    plan.Index(d.from, d.ndx, std::vector<sqndx>(s.ndx.begin() + d.from, s.ndx.end()), n,
               line("index"));
  // 2. The counts, the uid and the message chain's ends.
  sqhdr counted = H;
  counted.num_msg = d.count;
  counted.high_msg = d.high;
  counted.uid = d.uid;
  counted.begin_frame = d.ends.begin_frame;
  counted.last_frame = d.ends.last_frame;
  if (counted.num_msg != H.num_msg || counted.high_msg != H.high_msg || counted.uid != H.uid ||
      counted.begin_frame != H.begin_frame || counted.last_frame != H.last_frame)
    plan.Header(counted, H, line("header"));
  // 3. to 5. The frames relinked and freed.
  const uint8_t chains = line("frame chains");
  PlanChains(o, d.change, plan, chains);
  // 6. The free chain's ends.
  after = counted;
  after.free_frame = d.ends.free_frame;
  after.last_free_frame = d.ends.last_free_frame;
  if (after.free_frame != counted.free_frame || after.last_free_frame != counted.last_free_frame)
    plan.Header(after, counted, chains);
}

}  // namespace orvek
