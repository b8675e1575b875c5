/*
 * Reads FidoNet messages from raw file bytes and checks the structure of Squish bases, producing
 * ShownMsg records and printable text. A stored message goes through ReadStored: its fixed header
 * is decoded, TakeKludges splits the leading control lines from the text, ApplyAddressKludges
 * corrects zones and points, and NoteIds picks out MSGID and REPLY. A Squish base goes through
 * ReadSquish, which runs SquishChecker: it decodes the base header, walks the message and free
 * chains, then checks frame overlaps, frame layout and the index. While checking the index it
 * decodes each indexed message with Message, and it records every fault as a line in
 * SquishView::problems. FormatFull and FormatLine render a ShownMsg for output.
 */
#include "tools/view.h"

#include <algorithm>
#include <map>
#include <set>

#include "orvek/core/address.h"
#include "orvek/core/fidomsg.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "orvek/squish/squish.h"

namespace orvek::tools {

namespace {

// Views the string's bytes as unsigned for the decoders; the pointer is only valid while the
// string stays unchanged.
const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The number right after `key` in a kludge line, or -1.
long NumberAfter(const std::string& line, size_t at) {
  while (at < line.size() && line[at] == ' ') ++at;
  // Returns -1 unless a digit stands at `at` once the spaces are skipped.
  if (at >= line.size() || line[at] < '0' || line[at] > '9') return -1;
  long v = 0;
  // Stops taking digits once the value reaches 65536, so a long run of digits cannot overflow;
  // e.g. "70000" reads 7, 70, 700, 7000, 70000 and then stops, and callers reject any result above
  // 65535.
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' && v < 65536)
    v = v * 10 + (line[at++] - '0');
  return v;
}

// rfind with a start of 0 can only match at position 0, so this is a prefix test.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Splits the text into the kludge lines at its start and the rest; notes MSGID and REPLY
// wherever a kludge line stands.
void TakeKludges(const std::string& text, ShownMsg& m) {
  size_t pos = 0;
  // Only lines that begin with 0x01 right at the start count; the first line without it ends the
  // kludges, so a 0x01 line later in the text stays in m.text.
  while (pos < text.size() && text[pos] == '\x01') {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    m.kludges.push_back(text.substr(pos + 1, end - pos - 1));
    pos = end;
    // Skips one CR, one LF or one CR LF after each kludge, so "\x01A\r\n\x01B\r" gives the kludges
    // A and B.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  m.text = text.substr(pos);
}

void NoteIds(ShownMsg& m) {
  auto note = [&m](const std::string& k) {
    // Keeps only the first MSGID and the first REPLY; 7 is the length of "MSGID: " and of "REPLY:
    // ", so the value starts right after the space.
    if (StartsWith(k, "MSGID: ") && m.msgid.empty()) m.msgid = k.substr(7);
    if (StartsWith(k, "REPLY: ") && m.reply.empty()) m.reply = k.substr(7);
  };
  for (const std::string& k : m.kludges) note(k);
}

// Stored messages carry zones and points in kludges: INTL gives both zones (and nets and
// nodes), FMPT and TOPT the points.
void ApplyAddressKludges(ShownMsg& m) {
  PosixEnv env;
  Orvek o(env);
  for (const std::string& k : m.kludges) {
    if (StartsWith(k, "INTL ")) {
      std::vector<std::string> w;
      // The first word of INTL is taken as the destination and the second as the origin; with
      // fewer than two words the kludge is skipped, as the test's "INTL 1:1/1" shows.
      getopt(k.substr(5), w, 3);
      if (w.size() < 2) continue;
      fidonode d, s;
      getnode(o, w[0], d, m.dest);
      getnode(o, w[1], s, m.orig);
      // INTL keeps the existing points, so FMPT and TOPT set them whatever order the kludges come
      // in.
      m.dest = {d.zone, d.net, d.node, m.dest.point};
      m.orig = {s.zone, s.net, s.node, m.orig.point};
    } else if (StartsWith(k, "FMPT")) {
      long p = NumberAfter(k, 4);
      if (p >= 0 && p < 65536) m.orig.point = static_cast<uint16_t>(p);
    } else if (StartsWith(k, "TOPT")) {
      long p = NumberAfter(k, 4);
      if (p >= 0 && p < 65536) m.dest.point = static_cast<uint16_t>(p);
    }
  }
}

// Bit i of the attribute gets the name kNames[i]; e.g. 0x0101 sets bits 0 and 8 and gives "Pvt
// Local (0x0101)". Set bits above 15 get no name but widen the hex to eight digits, and with no
// low bit set the names read "none".
std::string AttrNames(uint32_t a) {
  static const char* const kNames[16] = {"Pvt",    "Crash", "Rcvd",  "Sent", "File",  "Transit",
                                         "Orphan", "Kill",  "Local", "Hold", "Bit10", "FReq",
                                         "RRR",    "IsRR",  "Audit", "FUpd"};
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (a & (1u << i)) {
      if (!s.empty()) s += ' ';
      s += kNames[i];
    }
  }
  if (s.empty()) s = "none";
  return s + strf(a > 0xFFFF ? " (0x%08x)" : " (0x%04x)", a);
}

// Lines of a message text: a CR, a LF or a CR LF ends a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    // A CR followed directly by LF counts as one line end, and a final terminator adds no empty
    // line, so "a\r\nb\r" yields "a" and "b".
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return out;
}

std::string NoTabs(std::string s) {
  // Tabs become spaces before Visible, so no field can break the tab-separated layout of
  // FormatLine.
  std::replace(s.begin(), s.end(), '\t', ' ');
  return Visible(s);
}

// --- Squish --------------------------------------------------------------------------

struct Frame {
  // Offset of the frame header in the data file, with the header decoded from there.
  int64_t off = 0;
  msg_hdr h;
};

// Holds references to the caller's bytes and view, so it must not outlive them; Run is its entry
// point and fills v_.
class SquishChecker {
 public:
  SquishChecker(const std::string& sqd, const std::string& sqi, SquishView& v)
      : sqd_(sqd), sqi_(sqi), v_(v) {}

  void Run() {
    // A file too short for the base header ends the check at once, since none of its fields can be
    // read.
    if (sqd_.size() < kSqHdrSize) {
      Problem(strf("the data file is %zu bytes long, shorter than the 256-byte base header",
                   sqd_.size()));
      return;
    }
    DecodeSqHdr(U(sqd_), H_);
    v_.num_msg = H_.num_msg;
    // hs_ is the header size used for every step: sz_sqhdr from the base header, but never below
    // 28, so a zero there cannot make a walk stand still.
    hs_ = std::max<int64_t>(kFrameHdrSize, H_.sz_sqhdr);
    if (H_.len != kSqHdrSize)
      Problem(strf("the base header gives its size as %u, not 256", H_.len));
    if (H_.sz_sqhdr < kFrameHdrSize)
      Problem(strf("the base header gives frame headers %u bytes, fewer than 28", H_.sz_sqhdr));
    if (H_.high_msg != H_.num_msg)
      Problem(strf("high_msg is %u, but num_msg is %u", H_.high_msg, H_.num_msg));
    if (static_cast<int64_t>(H_.end_frame) != static_cast<int64_t>(sqd_.size()))
      Problem(
          strf("end_frame is %d, but the data file is %zu bytes long", H_.end_frame, sqd_.size()));
    // Message frames must carry type 0 and free frames type 1; Overlaps, Layout and Index need
    // both lists, so they run after both walks.
    std::vector<Frame> msgs = Chain("message", H_.begin_frame, H_.last_frame, 0);
    std::vector<Frame> frees = Chain("free", H_.free_frame, H_.last_free_frame, 1);
    v_.free_frames = static_cast<uint32_t>(frees.size());
    if (msgs.size() != H_.num_msg)
      Problem(
          strf("num_msg is %u, but the message chain holds %zu messages", H_.num_msg, msgs.size()));
    Overlaps(msgs, frees);
    Layout(msgs, frees);
    Index(msgs);
  }

 private:
  void Problem(const std::string& p) { v_.problems.push_back(p); }

  bool FrameAt(int64_t off, msg_hdr& h) const {
    // A header is read only if it starts after the 256-byte base header and lies wholly inside the
    // file; otherwise h is left untouched.
    if (off < static_cast<int64_t>(kSqHdrSize) || off + hs_ > static_cast<int64_t>(sqd_.size()))
      return false;
    DecodeFrameHdr(U(sqd_) + off, h);
    return true;
  }

  // Walks a chain from its first frame; every step is checked before it is taken.
  std::vector<Frame> Chain(const char* name, int32_t first, int32_t last, uint16_t type) {
    std::vector<Frame> out;
    std::set<int64_t> seen;
    int64_t prev = 0;
    for (int64_t off = first; off != 0;) {
      Frame f;
      f.off = off;
      // A link outside the file, or back to a frame already visited, stops the walk, so every walk
      // ends and the list holds only frames whose headers were read.
      if (!FrameAt(off, f.h)) {
        Problem(strf("%s chain: frame at %lld lies outside the data file", name,
                     static_cast<long long>(off)));
        return out;
      }
      if (!seen.insert(off).second) {
        Problem(
            strf("%s chain: loops back to the frame at %lld", name, static_cast<long long>(off)));
        return out;
      }
      // The faults from here on are only reported, and the walk goes on along next_frame.
      if (f.h.id != kFrameId)
        Problem(strf("%s chain: frame at %lld has the signature %08x, not afae4453", name,
                     static_cast<long long>(off), f.h.id));
      if (f.h.frame_type != type)
        Problem(strf("%s chain: frame at %lld has type %u, not %u", name,
                     static_cast<long long>(off), f.h.frame_type, type));
      // The first frame must point back to 0, and each later frame to the one before it.
      if (f.h.prev_frame != prev)
        Problem(strf("%s chain: frame at %lld points back to %d, not to %lld", name,
                     static_cast<long long>(off), f.h.prev_frame, static_cast<long long>(prev)));
      if (off + hs_ + f.h.frame_length > static_cast<int64_t>(sqd_.size()))
        Problem(strf("%s chain: frame at %lld (%u bytes) runs past the end of the data file", name,
                     static_cast<long long>(off), f.h.frame_length));
      if (type == 0) {
        if (f.h.msg_length > f.h.frame_length)
          Problem(strf("message at %lld: its length %u exceeds its frame's %u",
                       static_cast<long long>(off), f.h.msg_length, f.h.frame_length));
        // The else branch computes msg_length - kXmsgSize only once msg_length is known to be at
        // least kXmsgSize.
        if (f.h.msg_length < kXmsgSize)
          Problem(strf("message at %lld: its length %u is shorter than the 238-byte header",
                       static_cast<long long>(off), f.h.msg_length));
        else if (f.h.clen > f.h.msg_length - kXmsgSize)
          Problem(strf("message at %lld: control information of %u bytes exceeds the message",
                       static_cast<long long>(off), f.h.clen));
      }
      out.push_back(f);
      prev = off;
      off = f.h.next_frame;
    }
    // prev is the last frame reached; for an empty chain it stays 0, so the base header's end must
    // be 0 as well.
    if (prev != last)
      Problem(strf("%s chain: ends at %lld, but the base header says %d", name,
                   static_cast<long long>(prev), last));
    return out;
  }

  void Overlaps(const std::vector<Frame>& msgs, const std::vector<Frame>& frees) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const auto* list : {&msgs, &frees})
      for (const Frame& f : *list) spans.emplace_back(f.off, f.off + hs_ + f.h.frame_length);
    // Sorting the spans by start means each frame only needs comparing with the one before it: an
    // equal start means one frame is in both chains, and a start before the previous end means the
    // two overlap.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].first == spans[i - 1].first)
        Problem(
            strf("the frame at %lld is in both chains", static_cast<long long>(spans[i].first)));
      else if (spans[i].first < spans[i - 1].second)
        Problem(strf("the frames at %lld and %lld overlap",
                     static_cast<long long>(spans[i - 1].first),
                     static_cast<long long>(spans[i].first)));
    }
  }

  // Frames lie back to back from the base header to end_frame; each is in one of the
  // chains. One in neither is lost to every reader (and a tool that rebuilds a base by
  // scanning its frames would bring back what it held).
  void Layout(const std::vector<Frame>& msgs, const std::vector<Frame>& frees) {
    std::set<int64_t> chained;
    for (const auto* list : {&msgs, &frees})
      for (const Frame& f : *list) chained.insert(f.off);
    // The walk stops at end_frame or at the end of the file, whichever comes first.
    const int64_t end = std::min<int64_t>(H_.end_frame, static_cast<int64_t>(sqd_.size()));
    for (int64_t off = kSqHdrSize; off < end;) {
      msg_hdr h;
      // A missing header ends the walk, since the next frame's place depends on this one's length.
      if (!FrameAt(off, h) || h.id != kFrameId) {
        Problem(strf("no frame header at %lld, where the frame before it ends",
                     static_cast<long long>(off)));
        return;
      }
      if (!chained.count(off))
        Problem(strf("the frame at %lld is in no chain", static_cast<long long>(off)));
      // Each step is the header plus frame_length; e.g. a frame at 256 of length 100, with hs_ 28,
      // puts the next frame at 384.
      off += hs_ + int64_t{h.frame_length};
    }
  }

  void Index(const std::vector<Frame>& msgs) {
    if (sqi_.size() % kNdxSize != 0)
      Problem(strf("the index file is %zu bytes long, not a multiple of 12", sqi_.size()));
    // A trailing partial record is reported above and then ignored.
    size_t records = sqi_.size() / kNdxSize;
    v_.index_records = static_cast<uint32_t>(records);
    if (records < H_.num_msg)
      Problem(strf("the index holds %zu records, but num_msg is %u", records, H_.num_msg));
    std::map<int64_t, const Frame*> frames;
    std::map<int64_t, size_t> place;  // frame -> its place in the message chain
    for (const Frame& f : msgs) {
      frames[f.off] = &f;
      // place.size() is read before the insert, so chain places count from 0; the offsets are
      // distinct because Chain refuses loops, so every emplace inserts.
      place.emplace(f.off, place.size());
    }
    size_t order = 0;  // messages of the index so far
    bool ordered = true;
    std::map<int64_t, size_t> used;  // frame -> first index record (1-based)
    for (size_t i = 0; i < records; ++i) {
      sqndx n;
      DecodeNdx(U(sqi_) + i * kNdxSize, n);
      size_t num = i + 1;
      // An offset of 0 marks an empty record, which is allowed only from num_msg on.
      if (n.offset == 0) {
        if (i < H_.num_msg)
          Problem(strf("index record %zu is empty, but num_msg is %u", num, H_.num_msg));
        continue;
      }
      if (i >= H_.num_msg)
        Problem(strf("index record %zu lies past num_msg %u but is not empty", num, H_.num_msg));
      auto it = frames.find(n.offset);
      if (it == frames.end()) {
        Problem(strf("index record %zu points at %d, where the message chain has no message", num,
                     n.offset));
        continue;
      }
      // used keeps the first record for each frame, so a duplicate names both records.
      auto [u, fresh] = used.emplace(n.offset, num);
      if (!fresh)
        Problem(strf("index records %zu and %zu point at the same message", u->second, num));
      // A reader that goes from one message to the next along the chain numbers them in
      // chain order: the index must have them in that order too.
      if (fresh && ordered && place[n.offset] != order++) {
        // order advances only on first uses while the order still holds, so only the first
        // mismatch is reported; e.g. with records 1 and 2 swapped, record 1 leads to chain place 1
        // where 0 was due.
        ordered = false;
        Problem(strf("index record %zu: its message is number %zu in the message chain", num,
                     place[n.offset] + 1));
      }
      if (n.umsgid >= H_.uid)
        Problem(strf("index record %zu: message id %u is not below the next id %u", num, n.umsgid,
                     H_.uid));
      ShownMsg m;
      Message(*it->second, num, m);
      // The stored hash must equal SquishHash of the addressee decoded from the frame.
      uint32_t hash = SquishHash(m.to);
      if (n.hash != hash)
        Problem(strf("index record %zu: hash %08x, but the message is to \"%s\" (hash %08x)", num,
                     n.hash, m.to.c_str(), hash));
      v_.msgs.push_back(std::move(m));
    }
    // Chain messages that no record reached are reported only after the whole index is read.
    for (const Frame& f : msgs)
      if (!used.count(f.off))
        Problem(strf("the message at %lld has no index record", static_cast<long long>(f.off)));
  }

  // A message frame that Chain checked lies in the file with its header; its lengths are
  // cut to what the file holds.
  void Message(const Frame& f, size_t num, ShownMsg& m) const {
    m.id = strf("#%zu", num);
    int64_t data = f.off + hs_;
    int64_t avail = static_cast<int64_t>(sqd_.size()) - data;
    // Lengths are cut to what the file holds after the frame header; with fewer than kXmsgSize
    // bytes left, m keeps only its id.
    int64_t len = std::min<int64_t>(f.h.msg_length, avail);
    if (len < static_cast<int64_t>(kXmsgSize)) return;
    const unsigned char* x = U(sqd_) + data;
    // The fixed message header is read at fixed offsets: attribute, from, to, subject, four 16-bit
    // parts of each address, then the date.
    m.attr = Get32(x);
    m.from = GetText(x + 4, 36);
    m.to = GetText(x + 40, 36);
    m.subject = GetText(x + 76, 72);
    m.orig = {Get16(x + 148), Get16(x + 150), Get16(x + 152), Get16(x + 154)};
    m.dest = {Get16(x + 156), Get16(x + 158), Get16(x + 160), Get16(x + 162)};
    m.date = GetText(x + 218, 20);
    int64_t rest = len - static_cast<int64_t>(kXmsgSize);
    // clen is cut to what the message holds after its header, so the text always starts inside the
    // message.
    int64_t clen = std::min<int64_t>(f.h.clen, rest);
    std::string ctrl =
        UpToNul(sqd_.substr(static_cast<size_t>(data + kXmsgSize), static_cast<size_t>(clen)));
    // Control information is split at each 0x01, and anything before the first 0x01 is dropped;
    // e.g. "\x01A\x01B" gives "A" and "B".
    for (size_t p = ctrl.find('\x01'); p != std::string::npos;) {
      size_t q = ctrl.find('\x01', p + 1);
      m.kludges.push_back(ctrl.substr(p + 1, q == std::string::npos ? q : q - p - 1));
      p = q;
    }
    std::string text = UpToNul(sqd_.substr(static_cast<size_t>(data + kXmsgSize + clen),
                                           static_cast<size_t>(rest - clen)));
    ShownMsg body;
    TakeKludges(text, body);  // kludges some writers leave at the start of the text
    m.kludges.insert(m.kludges.end(), body.kludges.begin(), body.kludges.end());
    m.text = body.text;
    // Runs last, so it sees the kludges from both the control area and the text.
    NoteIds(m);
  }

  const std::string& sqd_;
  const std::string& sqi_;
  SquishView& v_;
  // Decoded in Run before any other member reads it.
  sqhdr H_;
  int64_t hs_ = kFrameHdrSize;
};

}  // namespace

bool ReadStored(const std::string& id, const std::string& bytes, ShownMsg& m, std::string& why) {
  if (bytes.size() < kFidoMsgSize) {
    why = strf("%zu bytes, shorter than the 190-byte header of a stored message", bytes.size());
    return false;
  }
  fidomsg h;
  DecodeFidoMsg(U(bytes), h);
  // Resets m, so no field of a message read earlier survives into this one.
  m = ShownMsg{};
  m.id = id;
  m.from = h.from.str();
  m.to = h.to.str();
  m.subject = h.subject.str();
  m.date = h.date.str();
  m.orig = origof(h);
  m.dest = destof(h);
  // Only the low 16 bits of the attribute are kept.
  m.attr = static_cast<uint16_t>(h.attribute);
  // The text follows the 190-byte header and ends at the first NUL; ApplyAddressKludges and
  // NoteIds read m.kludges, so they must follow TakeKludges.
  TakeKludges(UpToNul(bytes.substr(kFidoMsgSize)), m);
  ApplyAddressKludges(m);
  NoteIds(m);
  return true;
}

SquishView ReadSquish(const std::string& sqd, const std::string& sqi) {
  SquishView v;
  // The checker writes straight into v, which is returned whether or not problems were found.
  SquishChecker(sqd, sqi, v).Run();
  return v;
}

std::string FormatFull(const ShownMsg& m) {
  std::string s = "== " + m.id + "\n";
  s += "From:     " + Visible(m.from) + ", " + pnode(m.orig) + "\n";
  s += "To:       " + Visible(m.to) + ", " + pnode(m.dest) + "\n";
  s += "Subject:  " + Visible(m.subject) + "\n";
  s += "Date:     " + Visible(m.date) + "\n";
  s += "Attr:     " + AttrNames(m.attr) + "\n";
  for (size_t i = 0; i < m.kludges.size(); ++i)
    s += std::string(i == 0 ? "Kludges:  " : "          ") + "^A" + Visible(m.kludges[i]) + "\n";
  s += "Text:\n";
  for (const std::string& line : Lines(m.text)) s += "  | " + Visible(line) + "\n";
  return s;
}

std::string FormatLine(const ShownMsg& m) {
  // The attribute always prints as at least four hex digits, and an empty MSGID or REPLY leaves an
  // empty field, so every line has nine fields.
  return m.id + "\t" + NoTabs(m.from) + "\t" + pnode(m.orig) + "\t" + NoTabs(m.to) + "\t" +
         pnode(m.dest) + "\t" + NoTabs(m.subject) + "\t" + strf("0x%04x", m.attr) + "\t" +
         NoTabs(m.msgid) + "\t" + NoTabs(m.reply) + "\n";
}

}  // namespace orvek::tools
