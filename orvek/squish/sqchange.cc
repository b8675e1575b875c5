/*
 * Plans the writes that add messages to a Squish base and the writes that relink and free frames
 * after a removal or repair. It also groups removed messages into runs of the message chain.
 * PlanAppend works out each new frame's offset from `at`, then hands the SqPlan the frame data,
 * the index records, the old last frame's link and finally the base header, so nothing counts the
 * new messages before that last write. PlanChains hands over the relinks first, then the freed
 * frames' headers (joined where they lie back to back), then the free chain tail's link to them.
 * GroupRuns only reads the victims and returns the runs.
 */
#include "orvek/squish/sqchange.h"

#include <algorithm>
#include <unordered_map>

namespace orvek {

namespace {

// True when all eight frame header fields agree, so a frame already in the file whole gets its
// header rewritten only when the planned one differs.
bool SameFrame(const msg_hdr& a, const msg_hdr& b) {
  return a.id == b.id && a.next_frame == b.next_frame && a.prev_frame == b.prev_frame &&
         a.frame_length == b.frame_length && a.msg_length == b.msg_length && a.clen == b.clen &&
         a.frame_type == b.frame_type && a.fluff == b.fluff;
}

}  // namespace

void PlanAppend(SquishIO o, int64_t at, const std::vector<SqNewMsg>& msgs, const msg_hdr& last,
                SqPlan& plan, SqAppend& out) {
  const sqhdr& H = o.sq.SQHDR;
  const int64_t hs = HdrSize(o), C = Count(o);
  const size_t n = msgs.size();
  // start[k] is where message k's frame goes and start[n] is the new end of the data, since each
  // frame is hs header bytes plus the message header plus all its bytes. For example, at=1000 and
  // hs=28 put the second frame at 1028+kXmsgSize+put+rest.size() of the first.
  std::vector<int64_t> start(n + 1, at);
  for (size_t k = 0; k < n; ++k)
    start[k + 1] =
        start[k] + hs + static_cast<int64_t>(kXmsgSize + msgs[k].put + msgs[k].rest.size());

  // 1. The frames, past what the header counts: one write for frames back to back, a
  // message written ahead in pieces its last piece and then its head. Undone by cutting the
  // data file back to where they start.
  const uint8_t frame_line = plan.Line("Couldn't write into the squish netmail >msg_hdr");
  // Every data write carries cut=at, so a failed write can truncate the data file back to where
  // the new frames begin; `frames` names the frame headers the bytes contain.
  auto data = [&](int64_t off, std::string bytes, std::vector<std::pair<int32_t, msg_hdr>> frames) {
    SqWrite w;
    w.off = off;
    w.bytes = std::move(bytes);
    w.cut = at;
    w.line = frame_line;
    w.frames = std::move(frames);
    plan.writes.push_back(std::move(w));
  };
  std::string joined;
  std::vector<std::pair<int32_t, msg_hdr>> joined_frames;
  int64_t joined_at = at;
  size_t joined_size = 0;
  // Only messages that go into the joined buffer count here (nothing written ahead, not whole), so
  // one reserve holds the whole buffer.
  for (size_t k = 0; k < n; ++k) {
    if (msgs[k].put == 0 && !msgs[k].whole)
      joined_size += static_cast<size_t>(start[k + 1] - start[k]);
  }
  joined.reserve(joined_size);
  // Emits the frames gathered so far as one write and starts over. It is called before any message
  // that breaks the back to back run.
  auto flush_joined = [&] {
    if (!joined.empty()) data(joined_at, std::move(joined), std::move(joined_frames));
    joined.clear();
    joined_frames.clear();
  };
  for (size_t k = 0; k < n; ++k) {
    const SqNewMsg& m = msgs[k];
    msg_hdr f;
    // The first new frame links back to the base's current last frame (0 on an empty chain), and
    // the last new frame links on to nothing.
    f.prev_frame = k ? static_cast<int32_t>(start[k - 1]) : H.last_frame;
    f.next_frame = k + 1 < n ? static_cast<int32_t>(start[k + 1]) : 0;
    // frame_length equals msg_length: the new frames carry no slack.
    f.frame_length = f.msg_length = static_cast<uint32_t>(kXmsgSize + m.put + m.rest.size());
    f.clen = m.clen;
    out.frames.emplace_back(static_cast<int32_t>(start[k]), f);
    // A whole frame needs no data write. Flushing first keeps the joined frames before it in their
    // own write.
    if (m.whole) {
      flush_joined();
      if (!SameFrame(f, m.written))
        plan.Frame(static_cast<int32_t>(start[k]), f, m.written, frame_line);
      continue;
    }
    // The frame header, zero padded past 28 bytes, and the message header.
    if (m.put == 0 && joined.empty()) joined_at = start[k];
    std::string own;
    // Messages written in one piece build their head inside the joined buffer; one written ahead
    // builds it in `own`.
    std::string& head = m.put == 0 ? joined : own;
    const size_t h0 = head.size();
    head.resize(h0 + static_cast<size_t>(hs), '\0');
    EncodeFrameHdr(f, reinterpret_cast<unsigned char*>(head.data() + h0));
    head.append(m.xmsg.data(), m.xmsg.size());
    if (m.put == 0) {
      joined.append(m.rest.data(), m.rest.size());
      joined_frames.push_back(out.frames.back());
      continue;
    }
    flush_joined();
    // The remaining bytes go right after the frame header, the message header and the `put` bytes
    // already in the file.
    if (!m.rest.empty())
      data(start[k] + hs + static_cast<int64_t>(kXmsgSize + m.put), std::string(m.rest), {});
    data(start[k], std::move(own), {out.frames.back()});
  }
  flush_joined();

  // 2. Their index records, past the count.
  out.recs.clear();
  for (size_t k = 0; k < n; ++k)
    out.recs.push_back(sqndx{static_cast<int32_t>(start[k]), msgs[k].uid, msgs[k].hash});
  const std::vector<sqndx>& ndx = o.sq.ndx;
  // `was` holds the records now at positions C to C+n that the new ones overwrite, clipped to the
  // index's size. It is empty when the index ends at C.
  const size_t had = std::min(ndx.size(), static_cast<size_t>(C) + n);
  std::vector<sqndx> was(ndx.begin() + std::min<int64_t>(C, static_cast<int64_t>(ndx.size())),
                         ndx.begin() + static_cast<int64_t>(had));
  plan.Index(C, out.recs, was, static_cast<int64_t>(ndx.size()),
             plan.Line("Couldn't write into the squish netmail >ndx_hdr"));

  // 3. The link from the last frame.
  if (H.last_frame) {
    // Only next_frame changes on the old last frame, and it now points at the first new frame.
    msg_hdr now = last;
    now.next_frame = static_cast<int32_t>(start[0]);
    plan.Frame(H.last_frame, now, last,
               plan.Line("Couldn't write into the squish netmail >msg hdr"));
  }

  // 4. The header, which counts them from here on.
  out.hdr = H;
  // begin_frame changes only when the chain was empty. The counts grow by n: num_msg 5 with 3 new
  // messages becomes 8, and uid becomes one past the last new message's uid.
  out.hdr.last_frame = static_cast<int32_t>(start[n - 1]);
  if (out.hdr.begin_frame == 0) out.hdr.begin_frame = static_cast<int32_t>(start[0]);
  out.hdr.num_msg += static_cast<uint32_t>(n);
  out.hdr.high_msg += static_cast<uint32_t>(n);
  out.hdr.uid = msgs.back().uid + 1;
  out.hdr.end_frame = static_cast<int32_t>(start[n]);
  plan.Header(out.hdr, H, plan.Line("Couldn't write into the squish netmail >sq hdr"));
}

void PlanChains(SquishIO o, const SqChainChange& c, SqPlan& plan, uint8_t line) {
  // relink maps each offset to (as it is, as it becomes), so the second header is the one written.
  for (const auto& [at, h] : c.relink) plan.Frame(at, h.second, h.first, line);
  if (c.freed.empty()) return;

  struct Freed {
    int64_t off, end;  // the frame, and where the next one would start
    msg_hdr now, was;
  };
  const int64_t hs = HdrSize(o);
  std::vector<Freed> freed;
  freed.reserve(c.freed.size());
  for (size_t j = 0; j < c.freed.size(); ++j) {
    const auto& [off, was] = c.freed[j];
    // Type 1 marks a free frame. The freed frames are chained in the given order: with tail 500
    // and frames 900 then 300, 900 links back to 500 and on to 300, and 300 links back to 900 and
    // on to 0.
    msg_hdr now = was;  // the lengths are kept
    now.frame_type = 1;
    now.prev_frame = j ? c.freed[j - 1].first : c.tail;
    now.next_frame = j + 1 < c.freed.size() ? c.freed[j + 1].first : 0;
    // end is where a frame laid right behind this one would start, so equal off and end values
    // mark neighbours in the file.
    freed.push_back(Freed{off, off + hs + int64_t{was.frame_length}, now, was});
  }
  // Sorting by offset changes only which headers share a write, because the links were set above
  // in the given order.
  std::sort(freed.begin(), freed.end(),
            [](const Freed& a, const Freed& b) { return a.off < b.off; });
  // Frames relinked or linked on stay out of a joined write, should a damaged base put one
  // inside another frame's bytes.
  auto written_elsewhere = [&](int64_t from, int64_t to) {
    // lower_bound finds the first relinked offset at or above `from`; if it lies below `to`, that
    // frame's header falls inside the range. The tail's link is checked the same way.
    auto it = c.relink.lower_bound(static_cast<int32_t>(from));
    return (it != c.relink.end() && it->first < to) || (c.tail >= from && c.tail < to);
  };
  for (size_t i = 0, j; i < freed.size(); i = j) {
    const int64_t from = freed[i].off;
    // The run grows while each frame starts where the one before ends and the span through the
    // last frame's header stays within kStretchMax. Frames at 1000 (end 1200) and 1200 make one
    // write from 1000 to 1200+kFrameHdrSize.
    for (j = i + 1; j < freed.size() && freed[j].off == freed[j - 1].end &&
                    freed[j].off + static_cast<int64_t>(kFrameHdrSize) - from <= kStretchMax;
         ++j) {
    }
    if (written_elsewhere(from, freed[j - 1].off + kFrameHdrSize)) j = i + 1;  // this one alone
    std::vector<std::pair<int32_t, msg_hdr>> now;
    std::vector<msg_hdr> was;
    for (size_t k = i; k < j; ++k) {
      now.emplace_back(static_cast<int32_t>(freed[k].off), freed[k].now);
      was.push_back(freed[k].was);
    }
    plan.Frames(std::move(now), std::move(was), line);
  }
  // The tail's link is written last. If the tail was relinked above, it starts from its relinked
  // header, so that write is not undone.
  if (c.tail) {
    auto re = c.relink.find(c.tail);
    const msg_hdr was = re != c.relink.end() ? re->second.second : c.tailhdr;
    msg_hdr now = was;
    now.next_frame = c.freed.front().first;
    plan.Frame(c.tail, now, was, line);
  }
}

std::vector<SqRun> GroupRuns(const std::vector<SqVictim>& vs) {
  std::unordered_map<int32_t, size_t> byoff;
  // emplace keeps the first victim at an offset when two share one.
  for (size_t i = 0; i < vs.size(); ++i) byoff.emplace(vs[i].off, i);
  // The victim whose frame is at `off` and that links back to `from` (forward) or on to
  // it (backward), not placed in a run yet; -1 if none.
  std::vector<char> placed(vs.size(), 0);
  // Only an unplaced victim at a nonzero offset whose link matches counts. This stops the forward
  // walk on any cycle.
  auto neighbour = [&](int32_t off, int32_t self, bool forward) -> int64_t {
    auto it = off ? byoff.find(off) : byoff.end();
    if (it == byoff.end() || placed[it->second]) return -1;
    const msg_hdr& h = vs[it->second].h;
    return (forward ? h.prev_frame : h.next_frame) == self ? static_cast<int64_t>(it->second) : -1;
  };
  std::vector<SqRun> runs;
  for (size_t i = 0; i < vs.size(); ++i) {
    if (placed[i]) continue;
    size_t first = i;
    // Walks back to the run's first member. It takes at most one step per victim, so a cycle
    // cannot loop forever.
    for (size_t steps = 0; steps < vs.size(); ++steps) {
      int64_t b = neighbour(vs[first].h.prev_frame, vs[first].off, false);
      if (b < 0) break;
      first = static_cast<size_t>(b);
    }
    SqRun run;
    for (size_t c = first;;) {
      placed[c] = 1;
      run.members.push_back(c);
      int64_t a = neighbour(vs[c].h.next_frame, vs[c].off, true);
      if (a < 0) break;
      c = static_cast<size_t>(a);
    }
    // The links out of the run's ends. Victims at 100 (prev 50) and 200 (next 300), linked to each
    // other, give before=50 and after=300.
    run.before = vs[run.members.front()].h.prev_frame;
    run.after = vs[run.members.back()].h.next_frame;
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace orvek
