#include "orvek/squish/squish.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include "orvek/core/log.h"
#include "orvek/core/records.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "orvek/squish/sqchange.h"
#include "orvek/squish/sqcheck.h"
#include "orvek/squish/sqio.h"

namespace orvek {

namespace {

// Unused bytes at a frame's end that a read of its message still reads through to take the
// next frame's header along.
constexpr int64_t kReadAheadSlack = 4096;
// Bytes a read of a message takes at least, for the messages behind it: the scan reads
// them next, mostly in the order they lie in the file.
constexpr int64_t kReadAhead = 16384;

bool IsOpen(SquishIO o) { return o.sq.SQMSG >= 0 && o.sq.SQNDX >= 0; }

// The index lock (byte 0 of the index file) is taken by the first change of the base and
// kept across the ones after it, a pair of fcntl calls less per message: nobody else may
// change the base while the base-wide lock is held anyway. Closing the index file gives
// it back; so does a change that fails or is dropped. Not retried: another holder makes
// the change fail.
bool LockNdx(SquishIO o) {
  SquishState& s = o.sq;
  if (!s.ndxlocked) s.ndxlocked = o.env.Lock(s.SQNDX, 0, 1, 0) == 0;
  return s.ndxlocked;
}

void UnlockNdx(SquishIO o) {
  SquishState& s = o.sq;
  if (!s.ndxlocked) return;
  s.ndxlocked = false;
  o.env.Unlock(s.SQNDX, 0, 1);
}

// Drops the message being written: what of it is on disk lies past the data the base
// counts and is cut off; the index lock is given back.
void DropNew(SquishIO o) {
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

// Where the next held frame goes: behind the last one held, else at the end of the data.
int64_t HeldEnd(SquishIO o) {
  const SquishState& s = o.sq;
  if (s.held.empty()) return s.dataend;
  const sqheld& h = s.held.back();
  return h.start + HdrSize(o) + static_cast<int64_t>(h.len);
}

// Writes the held frames waiting in memory into the file past the data the base counts,
// frames back to back in one write. Frames whose write fails stay in memory and go with
// the commit (which may fail too, and then gives them back with the others).
void WriteHeldBuf(SquishIO o) {
  SquishState& s = o.sq;
  const int64_t hs = HdrSize(o);
  bool all = true;
  for (size_t i = 0, j; i < s.held.size(); i = j) {
    j = i + 1;
    if (s.held[i].where != sqheld::kBuffered) continue;
    // The run of frames that lie back to back in the file as in memory.
    int64_t end = s.held[i].start + hs + static_cast<int64_t>(s.held[i].len);
    while (j < s.held.size() && s.held[j].where == sqheld::kBuffered && s.held[j].start == end) {
      end += hs + static_cast<int64_t>(s.held[j].len);
      ++j;
    }
    const size_t size = static_cast<size_t>(end - s.held[i].start);
    if (!SqWriteAt(o, s.SQMSG, s.held[i].start, s.heldbuf.data() + s.held[i].bufat, size)) {
      all = false;
      continue;
    }
    s.datalen = std::max(s.datalen, end);
    for (size_t k = i; k < j; ++k) s.held[k].where = sqheld::kWhole;
  }
  if (all) s.heldbuf.clear();
}

// Gives back the messages held in the open base (see SquishDropHeld).
void DropHeldFrames(SquishIO o) {
  SquishState& s = o.sq;
  s.held.clear();
  s.heldbuf.clear();
  s.heldbuf.shrink_to_fit();
  if (s.datalen > s.dataend) {
    o.env.Truncate(s.SQMSG, static_cast<off_t>(s.dataend));
    s.datalen = s.dataend;
    s.ahead.clear();
  }
}

// Exchanges the state of two bases; what belongs to the run rather than to a base (the lock
// wait, the names reported, the messages started, the message read last, the memory held
// frames may take) stays.
void Exchange(SquishState& a, SquishState& b) {
  std::swap(a, b);
  std::swap(a.lockwait, b.lockwait);
  std::swap(a.noted, b.noted);
  std::swap(a.started, b.started);
  std::swap(a.SQREPLY, b.SQREPLY);
  std::swap(a.heldbufmax, b.heldbufmax);
}

// Takes the base `area` back from those set aside into o.sq (which is closed); false when
// it is not among them. A base named otherwise (a second NetArea line, a link) is the same
// base when its data file is: opened and closed once more, a descriptor of that file would
// give up the lock that keeps others from writing over the held messages.
bool TakeAside(SquishIO o, const std::string& area) {
  auto it = std::find_if(o.sqaside.begin(), o.sqaside.end(),
                         [&](const SquishState& s) { return s.path == area; });
  for (const char* ext : {".SQD", ".sqd"}) {
    FileInfo fi;
    if (it != o.sqaside.end() || !o.env.LStat(o.env.ResolveLink(area + ext), fi)) continue;
    it = std::find_if(o.sqaside.begin(), o.sqaside.end(), [&](const SquishState& s) {
      return s.datadev == fi.dev && s.dataino == fi.ino;
    });
  }
  if (it == o.sqaside.end()) return false;
  Exchange(o.sq, *it);
  o.sqaside.erase(it);
  o.sq.path = area;  // the name it is written through now
  return true;
}

// Bytes [at, at + n) of the data file, all inside the data the base holds: from the bytes
// read ahead when they lie there, else in one read that takes what follows them along, up
// to kReadAhead bytes, to be read ahead for the next message.
bool ReadData(SquishIO o, int64_t at, char* out, size_t n) {
  SquishState& s = o.sq;
  const int64_t end = at + static_cast<int64_t>(n);
  if (!s.ahead.empty() && at >= s.aheadfrom &&
      end <= s.aheadfrom + static_cast<int64_t>(s.ahead.size())) {
    std::memcpy(out, s.ahead.data() + (at - s.aheadfrom), n);
    return true;
  }
  const int64_t len = std::min(std::max(kReadAhead, static_cast<int64_t>(n)), s.datalen - at);
  if (static_cast<int64_t>(n) >= kReadAhead || len < static_cast<int64_t>(n))
    return SqReadAt(o, s.SQMSG, at, out, n);
  s.ahead.resize(static_cast<size_t>(len));
  if (!SqReadAt(o, s.SQMSG, at, s.ahead.data(), s.ahead.size())) {
    s.ahead.clear();
    return false;
  }
  s.aheadfrom = at;
  std::memcpy(out, s.ahead.data(), n);
  return true;
}

// Offset of the message header (XMSG) of a message frame at `off` whose stated length lies
// wholly inside the file, or -1.
int64_t MsgData(SquishIO o, int64_t off, msg_hdr& h) {
  int64_t filelen = DataLen(o);
  if (!GoodFrame(o, off, 0, h, filelen) || h.msg_length < kXmsgSize) return -1;
  int64_t data = off + HdrSize(o);
  if (static_cast<int64_t>(h.msg_length) > filelen - data) return -1;
  return data;
}

// Opens path + the upper-case extension, else + the lower-case one (the name other
// Squish-format software on POSIX gives the files). Never creates a file.
int OpenBaseFile(SquishIO o, const std::string& area, const char* upper, const char* lower,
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
bool OtherFile(SquishIO o, int fd, const std::string& other) {
  FileInfo a, b;
  int ofd = o.env.Open(other, O_RDONLY | O_NONBLOCK);
  if (ofd < 0) return false;
  bool same = o.env.Stat(fd, a) && o.env.Stat(ofd, b) && a.dev == b.dev && a.ino == b.ino;
  o.env.Close(ofd);
  return !same;
}

// With both <base>.SQD and <base>.sqd present, what is in the one not used is never seen:
// say so, once per run and base.
void NoteBothCases(SquishIO o, const std::string& area, const char* upper, const char* lower) {
  std::string used = area + upper, other = area + lower;
  if (!o.sq.noted.insert(other).second) return;
  SqLog(o, "Both " + used + " and " + other + " exist, using " + used);
}

// The whole index file into o.sq.ndx; the reason when it cannot be had.
const char* ReadIndex(SquishIO o) {
  SquishState& s = o.sq;
  const off_t ilen = o.env.FileSize(s.SQNDX);
  if (DataLen(o) < static_cast<int64_t>(kSqHdrSize) || ilen < 0) return "unreadable";
  const size_t n = static_cast<size_t>(ilen) / kNdxSize;
  std::vector<unsigned char> raw;
  try {
    raw.resize(n * kNdxSize);
    s.ndx.assign(n, sqndx{});
  } catch (const std::bad_alloc&) {
    return "index too large";
  }
  if (!SqReadAt(o, s.SQNDX, 0, raw.data(), raw.size())) return "index unreadable";
  for (size_t i = 0; i < n; ++i) DecodeNdx(raw.data() + i * kNdxSize, s.ndx[i]);
  return nullptr;
}

// Checks what every later write relies on, and repairs what an interrupted writer of ours
// leaves (see OpenSquish): a diagnosis that writes nothing, then the repair it plans.
// 0 = usable, 2 = damaged.
int CheckBase(SquishIO o) {
  SquishState& s = o.sq;
  auto damaged = [&](const char* why) {
    SqLog(o, strf("Squish netmail area '%s' damaged (%s), left alone", s.path.c_str(), why));
    return 2;
  };
  if (const char* why = ReadIndex(o)) return damaged(why);
  const bool laid_out = ReadLayout(o);
  SqDiagnosis d = Diagnose(o, laid_out);
  if (d.damaged) return damaged(d.damaged);
  if (d.Repairs()) {
    SqPlan plan;
    sqhdr after;
    PlanRepair(o, d, plan, after);
    if (!ApplyPlan(o, plan)) return 2;  // undone and logged
    s.SQHDR = after;
    if (d.from >= 0) std::copy(d.ndx.begin(), d.ndx.end(), s.ndx.begin() + d.from);
    if (d.cut && o.env.Truncate(s.SQMSG, static_cast<off_t>(d.dataend)) == 0) {
      s.datalen = d.dataend;
      s.ahead.clear();
    }
    std::string line = "Squish netmail area '" + s.path + "' repaired:";
    const std::vector<std::string> what = d.What();
    for (size_t i = 0; i < what.size(); ++i) line += (i ? ", " : " ") + what[i];
    SqLog(o, line);
  }
  s.indexed = std::move(d.indexed);  // the frames of exactly the records kept
  s.dataend = d.dataend;
  s.inprogress = d.inprogress;
  return 0;
}

void CloseFiles(SquishIO o) {
  if (o.sq.SQNDX >= 0) o.env.Close(o.sq.SQNDX);
  if (o.sq.SQMSG >= 0) o.env.Close(o.sq.SQMSG);
  o.sq.SQNDX = -1;
  o.sq.SQMSG = -1;
  o.sq.adding = false;
  o.sq.ndxlocked = false;  // the close gave it back
  o.sq.ndx.clear();
  o.sq.indexed.clear();
  o.sq.frames.clear();
  o.sq.laid.clear();
  o.sq.laidhdr.clear();
  o.sq.ahead.clear();
  o.sq.datalen = 0;
  o.sq.dataend = 0;
  o.sq.inprogress = -1;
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

// The messages named, at their index positions, in index order; `which` gets the position
// in `ids` of each.
std::vector<SqVictim> FindVictims(SquishIO o, const std::vector<sqmsgid>& ids,
                                  std::vector<size_t>& which) {
  std::unordered_map<uint64_t, size_t> want;
  for (size_t k = 0; k < ids.size(); ++k) want.emplace(SquishKey(ids[k].umsgid, ids[k].frame), k);
  std::vector<SqVictim> found;
  for (int64_t p = 0; p < Count(o) && !want.empty(); ++p) {
    const sqndx* r = Rec(o, p);
    auto it = r ? want.find(SquishKey(r->umsgid, r->offset)) : want.end();
    if (it == want.end()) continue;
    found.push_back(SqVictim{p, r->offset, {}});
    which.push_back(it->second);
    want.erase(it);
  }
  return found;
}

// Result of a removal for a message before another writer's message in progress: it would
// move that message's record.
constexpr int kWaitsForOther = -2;

}  // namespace

int OpenSquish(SquishIO o, const std::string& area) {
  CloseSquish(o);
  if (!o.sqaside.empty() && TakeAside(o, area)) return 0;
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
      !SqReadAt(o, sqd, 0, b, sizeof b)) {
    if (sqi >= 0) o.env.Close(sqi);
    if (sqd >= 0) o.env.Close(sqd);  // also drops the lock if it was taken
    return 1;
  }
  o.sq.SQMSG = sqd;
  o.sq.SQNDX = sqi;
  o.sq.path = area;
  FileInfo fi;
  if (o.env.Stat(sqd, fi)) {
    o.sq.datadev = fi.dev;
    o.sq.dataino = fi.ino;
  }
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

void CloseSquish(SquishIO o) {
  if (IsOpen(o)) DropNew(o);
  if (IsOpen(o) && !o.sq.held.empty()) return SquishSetAside(o);
  CloseFiles(o);
}

void SquishSetAside(SquishIO o) {
  if (!IsOpen(o)) return;
  DropNew(o);
  SquishState closed;
  Exchange(o.sq, closed);
  o.sqaside.push_back(std::move(closed));
}

void CloseSquishAll(SquishIO o) {
  for (;;) {
    if (IsOpen(o)) {
      DropNew(o);
      DropHeldFrames(o);
    }
    CloseFiles(o);
    if (o.sqaside.empty()) return;
    Exchange(o.sq, o.sqaside.back());
    o.sqaside.pop_back();
  }
}

bool SquishAnyOpen(SquishIO o) { return IsOpen(o) || !o.sqaside.empty(); }

bool SquishBusy(SquishIO o) { return IsOpen(o) && o.sq.inprogress >= 0; }

std::optional<std::string> SquishReadMsg(SquishIO o, int32_t* len, fidomsg& msg, int32_t num) {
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
                     next <= kMaxOffset && !KnownFrame(o, static_cast<int32_t>(next));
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
    KnowFrame(o, static_cast<int32_t>(next), nh);
  }
  xmsg x;
  DecodeXmsg(reinterpret_cast<const unsigned char*>(buf.data()), x);
  size_t datalen = h.msg_length - kXmsgSize;
  size_t clen = std::min<size_t>(h.clen, datalen);
  const char* data = buf.data() + kXmsgSize;
  // The kludge lines, one CR in place of the control information's end, and the text
  // from its own place, up to its first NUL (it is a C string to everything that reads
  // it).
  std::string text;
  if (h.clen != 0) text = ControlLines(data, clen) + "\r";
  text += UpToNul(std::string_view(data + clen, datalen - clen));

  msg.from = x.from.str();
  msg.to = x.to.str();
  msg.subject = x.subj.str();
  msg.date = x.ftsc_date.str();
  msg.origzone = x.orig.zone;
  msg.orignet = x.orig.net;
  msg.orignode = x.orig.node;
  msg.origpoint = x.orig.point;
  msg.destzone = x.dest.zone;
  msg.destnet = x.dest.net;
  msg.destnode = x.dest.node;
  msg.destpoint = x.dest.point;
  msg.attribute = static_cast<int16_t>(x.attr & 0xFFFF);
  msg.replyto = static_cast<int16_t>(x.replyto & 0xFFFF);
  msg.timesread = 0;
  msg.cost = 0;
  msg.nextreply = 0;
  if (len) *len = static_cast<int32_t>(h.msg_length + h.clen);
  // What a reply written next refers to: the message's unique id, which stays its name
  // when positions change.
  o.sq.SQREPLY = static_cast<int32_t>(r->umsgid);
  return text;
}

bool SquishMsgId(SquishIO o, int32_t num, sqmsgid& id) {
  const sqndx* r = IsOpen(o) ? Rec(o, num) : nullptr;
  if (!r) return false;
  id = sqmsgid{r->umsgid, r->offset};
  return true;
}

bool SquishCanKill(SquishIO o, int32_t num) {
  const sqndx* r = IsOpen(o) ? Rec(o, num) : nullptr;
  if (!r) return false;
  int64_t filelen = DataLen(o);
  msg_hdr h;
  return GoodFrame(o, r->offset, 0, h, filelen) &&
         PointsBack(o, h.prev_frame, r->offset, true, filelen) &&
         PointsBack(o, h.next_frame, r->offset, false, filelen);
}

int SquishChangeAttr(SquishIO o, uint32_t attr, int32_t num) {
  sqmsgid id;
  if (!SquishMsgId(o, num, id)) return 1;
  return SquishChangeAttrs(o, attr, {id})[0];
}

std::vector<int> SquishChangeAttrs(SquishIO o, uint32_t attr, const std::vector<sqmsgid>& ids) {
  std::vector<int> res(ids.size(), 1);
  if (!IsOpen(o)) {
    std::fill(res.begin(), res.end(), -1);
    return res;
  }
  std::vector<size_t> which;
  const std::vector<SqVictim> found = FindVictims(o, ids, which);
  for (size_t i = 0; i < found.size(); ++i) {
    msg_hdr h;
    int64_t at = MsgData(o, found[i].off, h);
    unsigned char a[4];
    // Only the attribute word changes; bits are only ever added.
    if (at < 0 || !SqReadAt(o, o.sq.SQMSG, at, a, sizeof a)) {
      res[which[i]] = -1;
      continue;
    }
    Put32(a, Get32(a) | attr);
    res[which[i]] = SqWriteAt(o, o.sq.SQMSG, at, a, sizeof a) ? 0 : -1;
  }
  return res;
}

int32_t SquishMaxMsg(SquishIO o) {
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

int SquishAddMsg(SquishIO o, const fidomsg& msg) {
  SquishState& s = o.sq;
  if (!IsOpen(o)) return 1;
  if (s.adding) {  // a base takes one new message at a time
    SqLog(o, "Squish netmail area '" + s.path + "' busy with another message, message not written");
    return 1;
  }
  // Another writer's message reserved and not placed yet goes in behind the last frame
  // once it is: a message added meanwhile would stand before it in the chain and after it
  // in the index.
  if (s.inprogress >= 0) {
    SqLog(o, "Squish netmail area '" + s.path +
                 "' has a message another program is still adding, message not written");
    return 1;
  }

  time_t now = o.env.Now();
  struct tm t = o.env.LocalTime(now);
  xmsg x;
  x.attr = static_cast<uint16_t>(msg.attribute);
  x.from = msg.from.str();
  x.to = msg.to.str();
  x.subj = msg.subject.str();
  x.orig = _netaddr{msg.origzone, msg.orignet, msg.orignode, msg.origpoint};
  x.dest = _netaddr{msg.destzone, msg.destnet, msg.destnode, msg.destpoint};
  x.date_written.date = static_cast<uint16_t>((t.tm_mday & 31) | (((t.tm_mon + 1) & 15) << 5) |
                                              (((t.tm_year - 80) & 127) << 9));
  x.date_written.time = static_cast<uint16_t>(((t.tm_sec / 2) & 31) | ((t.tm_min & 63) << 5) |
                                              ((t.tm_hour & 31) << 11));
  x.utc_ofs = static_cast<uint16_t>(o.env.UtcOffsetMinutes(now));
  x.replyto = static_cast<uint32_t>(s.SQREPLY);
  x.ftsc_date = msg.date.str();
  std::string xs(kXmsgSize, '\0');
  EncodeXmsg(x, reinterpret_cast<unsigned char*>(xs.data()));

  // The base-wide lock (byte 0 of the data file) has been held since OpenSquish; taking it
  // again is a no-op on POSIX and releasing it would give the base away, so only the
  // index byte is locked here.
  if (!LockNdx(o)) {
    SqLog(o, "Could not lock Squish netmail area '" + s.path + "', message not written");
    return 1;
  }
  s.newxmsg = std::move(xs);
  // Behind the messages held back, with the unique id after theirs.
  s.newstart = HeldEnd(o);
  s.newuid = s.held.empty() ? s.SQHDR.uid : s.held.back().uid + 1;
  s.newhash = SquishHash(msg.to);
  s.SQCTRLLEN = 0;
  s.adding = true;
  ++s.started;
  return 0;
}

int SquishPutMsg(SquishIO o, uint64_t at, std::string_view piece) {
  SquishState& s = o.sq;
  if (!IsOpen(o) || !s.adding) return 1;
  const uint64_t off = static_cast<uint64_t>(s.newstart + HdrSize(o)) + kXmsgSize + at;
  if (off + piece.size() > static_cast<uint64_t>(kMaxOffset) ||
      !SqWriteAt(o, s.SQMSG, static_cast<int64_t>(off), piece.data(), piece.size())) {
    s.datalen = std::max<int64_t>(s.datalen, static_cast<int64_t>(off));  // cut it all
    SqLog(o, "Couldn't write into the squish netmail >msg_hdr");
    DropNew(o);
    return 1;
  }
  s.datalen = std::max<int64_t>(s.datalen, static_cast<int64_t>(off + piece.size()));
  return 0;
}

int SquishHoldMsg(SquishIO o, std::string_view data, uint64_t put) {
  SquishState& s = o.sq;
  if (!IsOpen(o) || !s.adding) return 1;
  const int64_t at = s.newstart, hs = HdrSize(o);
  const uint64_t text = put + data.size();
  if (at < static_cast<int64_t>(kSqHdrSize) ||
      static_cast<uint64_t>(at + hs) + kXmsgSize + text > static_cast<uint64_t>(kMaxOffset)) {
    SqLog(o, "Squish netmail area '" + s.path + "' damaged, message not written");
    DropNew(o);
    return 1;
  }
  sqheld h;
  h.start = at;
  h.len = kXmsgSize + text;
  h.uid = s.newuid;
  h.hash = s.newhash;
  h.clen = static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(std::max(0, s.SQCTRLLEN)), text));
  // Linked as it will be when it is counted, unless it is the last then: so a frame written
  // into the file before the commit mostly needs no second write.
  h.hdr.prev_frame =
      s.held.empty() ? s.SQHDR.last_frame : static_cast<int32_t>(s.held.back().start);
  h.hdr.next_frame = static_cast<int32_t>(at + hs + static_cast<int64_t>(h.len));
  h.hdr.frame_length = h.hdr.msg_length = static_cast<uint32_t>(h.len);
  h.hdr.clen = h.clen;
  if (put == 0) {
    h.where = sqheld::kBuffered;
    h.bufat = s.heldbuf.size();
    s.heldbuf.resize(h.bufat + static_cast<size_t>(hs), '\0');
    EncodeFrameHdr(h.hdr, reinterpret_cast<unsigned char*>(s.heldbuf.data() + h.bufat));
    s.heldbuf += s.newxmsg;
    s.heldbuf.append(data.data(), data.size());
  } else {
    // Written ahead in pieces: the last piece goes in now, the head at the commit.
    h.where = sqheld::kHeadless;
    h.xmsg = std::move(s.newxmsg);
    const int64_t off = at + hs + static_cast<int64_t>(kXmsgSize + put);
    if (!data.empty() && !SqWriteAt(o, s.SQMSG, off, data.data(), data.size())) {
      s.datalen = std::max(s.datalen, off);  // cut it all
      SqLog(o, "Couldn't write into the squish netmail >msg_hdr");
      DropNew(o);
      return 1;
    }
    s.datalen = std::max(s.datalen, off + static_cast<int64_t>(data.size()));
  }
  s.SQPOS = static_cast<int32_t>(at);
  s.held.push_back(std::move(h));
  s.adding = false;  // the index lock stays for the next message
  // One write of many frames, and a bound on the memory a run of many replies takes.
  if (s.heldbuf.size() >= s.heldbufmax) WriteHeldBuf(o);
  return 0;
}

size_t SquishHeld(SquishIO o) { return IsOpen(o) ? o.sq.held.size() : 0; }

int SquishCommit(SquishIO o) {
  SquishState& s = o.sq;
  if (!IsOpen(o) || s.held.empty()) return 0;
  DropNew(o);  // a message still being written lies behind them: it is not one of them
  const sqhdr& H = s.SQHDR;
  const int64_t at = s.held.front().start, C = Count(o), hs = HdrSize(o);
  // The first frame is linked after the last one: that frame must be what the header says.
  msg_hdr last;
  const char* what = s.held.size() == 1 ? "message" : "messages";
  if (C > static_cast<int64_t>(s.ndx.size()) ||
      (H.last_frame && (!GoodFrame(o, H.last_frame, 0, last, at) || last.next_frame != 0))) {
    SqLog(o, "Squish netmail area '" + s.path + "' damaged, " + what + " not written");
    DropHeldFrames(o);
    UnlockNdx(o);
    return 1;
  }
  if (!LockNdx(o)) {
    SqLog(o, "Could not lock Squish netmail area '" + s.path + "', " + what + " not written");
    DropHeldFrames(o);
    return 1;
  }
  std::vector<SqNewMsg> msgs(s.held.size());
  for (size_t k = 0; k < s.held.size(); ++k) {
    const sqheld& h = s.held[k];
    SqNewMsg& m = msgs[k];
    m.xmsg = h.xmsg;
    m.uid = h.uid;
    m.hash = h.hash;
    m.clen = h.clen;
    const uint64_t text = h.len - kXmsgSize;
    if (h.where == sqheld::kBuffered) {
      const std::string_view frame = std::string_view(s.heldbuf).substr(h.bufat);
      m.xmsg = frame.substr(static_cast<size_t>(hs), kXmsgSize);
      m.rest = frame.substr(static_cast<size_t>(hs) + kXmsgSize, static_cast<size_t>(text));
    } else {
      m.put = text;
      m.whole = h.where == sqheld::kWhole;
      m.written = h.hdr;
    }
  }
  SqPlan plan;
  SqAppend added;
  PlanAppend(o, at, msgs, last, plan, added);
  if (!ApplyPlan(o, plan)) {  // undone and logged
    DropHeldFrames(o);
    UnlockNdx(o);
    return 1;
  }
  s.SQHDR = added.hdr;
  s.dataend = added.hdr.end_frame;
  s.datalen = std::max<int64_t>(s.datalen, s.dataend);
  for (size_t k = 0; k < added.recs.size(); ++k) {
    const size_t p = static_cast<size_t>(C) + k;
    if (p < s.ndx.size())
      s.ndx[p] = added.recs[k];
    else
      s.ndx.push_back(added.recs[k]);
    s.indexed.insert(added.recs[k].offset);
  }
  for (const auto& [off, h] : added.frames) KnowFrame(o, off, h);
  s.SQPOS = added.recs.back().offset;
  s.held.clear();
  s.heldbuf.clear();
  if (s.heldbuf.capacity() > s.heldbufmax) s.heldbuf.shrink_to_fit();
  return 0;  // the index lock stays for the next change
}

void SquishDropHeld(SquishIO o) {
  if (!IsOpen(o)) return;
  DropNew(o);
  DropHeldFrames(o);
}

int SquishEndMsg(SquishIO o, std::string_view data, uint64_t put) {
  if (SquishHoldMsg(o, data, put) != 0) return 1;
  return SquishCommit(o);
}

void SquishDropMsg(SquishIO o) {
  if (!o.sq.adding) return;
  if (IsOpen(o))
    DropNew(o);
  else
    o.sq.adding = false;
}

int SquishKillMsg(SquishIO o, int32_t num) {
  sqmsgid id;
  if (!IsOpen(o) || o.sq.adding || !SquishMsgId(o, num, id)) return 1;
  msg_hdr h;
  if (GoodFrame(o, id.frame, 1, h, DataLen(o))) return 0;  // a free frame: nothing to do
  return SquishKillMsgs(o, {id})[0] == 0 ? 0 : 1;
}

// Removal in one batch, in four steps: find the messages named; check their frames and
// group them into the runs they form in the message chain, keeping the runs whose
// neighbours point back at them; plan the writes; carry them out. The index is compacted
// in one write, then the header counts the messages that are left; only then are the
// removed frames taken out of the message chain and put on the free chain. At every step
// the index and the counts agree, but for the moment between the index write and the
// header write, when the count still takes in the emptied records at its end; the next
// open removes them, and takes out of the chains what an interrupted removal left there.
// A write that fails undoes the ones before it: the base is left as it was.
std::vector<int> SquishKillMsgs(SquishIO o, const std::vector<sqmsgid>& ids) {
  std::vector<int> res(ids.size(), 1);
  SquishState& s = o.sq;
  if (ids.empty()) return res;
  if (!IsOpen(o) || s.adding || !LockNdx(o)) {
    std::fill(res.begin(), res.end(), -1);
    return res;
  }
  const sqhdr& H = s.SQHDR;
  const int64_t filelen = DataLen(o);

  // 1. The messages named, in index order, with their frame headers (read in few reads:
  // one per stretch of the file they lie in, not one each).
  std::vector<size_t> which;
  std::vector<SqVictim> found = FindVictims(o, ids, which);
  std::vector<int64_t> offs;
  offs.reserve(found.size());
  for (const SqVictim& v : found)
    if (v.off >= static_cast<int64_t>(kSqHdrSize) && v.off + HdrSize(o) <= filelen)
      offs.push_back(v.off);
  ReadHeaders(o, std::move(offs));

  // 2. Their frames must be message frames; a message before another writer's message in
  // progress stays, since removing it would move that message's record; and the free chain
  // they go on must end where the header says.
  std::vector<SqVictim> vs;
  std::vector<size_t> vid;  // position in `ids` of each of vs
  msg_hdr lastfree;
  const bool tail_ok =
      !H.last_free_frame ||
      (GoodFrame(o, H.last_free_frame, 1, lastfree, filelen) && lastfree.next_frame == 0);
  for (size_t i = 0; i < found.size(); ++i) {
    SqVictim& v = found[i];
    if (!GoodFrame(o, v.off, 0, v.h, filelen) || !tail_ok) {
      res[which[i]] = -1;
    } else if (v.pos < s.inprogress) {
      res[which[i]] = kWaitsForOther;
    } else {
      vs.push_back(v);
      vid.push_back(which[i]);
    }
  }

  // 3. The runs they form in the message chain, each cut out whole: the messages around it
  // (or the header's chain ends) must point at it. A run whose links do not agree stays as
  // it is.
  std::unordered_map<int32_t, size_t> byoff;
  for (size_t i = 0; i < vs.size(); ++i) byoff.emplace(vs[i].off, i);
  std::vector<SqRun> runs;
  std::vector<char> taken(vs.size(), 0);
  for (SqRun& r : GroupRuns(vs)) {
    const bool ok = PointsBack(o, r.before, vs[r.members.front()].off, true, filelen, &byoff) &&
                    PointsBack(o, r.after, vs[r.members.back()].off, false, filelen, &byoff);
    for (size_t m : r.members) {
      taken[m] = ok;
      if (!ok) res[vid[m]] = -1;
    }
    if (ok) runs.push_back(std::move(r));
  }
  std::vector<size_t> gone;  // victims removed, in index order
  for (size_t i = 0; i < vs.size(); ++i)
    if (taken[i]) gone.push_back(i);
  if (gone.empty()) {
    UnlockNdx(o);
    return res;
  }

  // 4. The plan. The frames around each run are read before anything is written: each is
  // written once with every change it takes (one message between two runs takes two).
  SqChainChange chains;
  for (const SqRun& r : runs)
    for (int32_t at : {r.before, r.after}) {
      msg_hdr h;
      if (at == 0 || chains.relink.count(at)) continue;
      if (!ReadFrame(o, at, h)) {
        for (size_t g : gone) res[vid[g]] = -1;
        SqLog(o, "Could not read the frame chains of Squish netmail area '" + s.path + "'");
        UnlockNdx(o);
        return res;
      }
      chains.relink[at] = {h, h};
    }
  for (const SqRun& r : runs) {
    if (r.before) chains.relink[r.before].second.next_frame = r.after;
    if (r.after) chains.relink[r.after].second.prev_frame = r.before;
  }
  for (size_t g : gone) chains.freed.emplace_back(vs[g].off, vs[g].h);
  chains.tail = H.last_free_frame;
  chains.tailhdr = lastfree;

  SqPlan plan;
  // (1) The index: the records after the first removed one move down in one write; the
  // records emptied at the end of the count become zeros.
  const int64_t C = Count(o);
  const int64_t from = vs[gone.front()].pos;
  std::vector<sqndx> was(s.ndx.begin() + from, s.ndx.begin() + C), now;
  now.reserve(was.size());
  for (size_t g = 0, p = static_cast<size_t>(from); p < static_cast<size_t>(C); ++p) {
    if (g < gone.size() && vs[gone[g]].pos == static_cast<int64_t>(p)) {
      ++g;
      continue;
    }
    now.push_back(s.ndx[p]);
  }
  now.resize(was.size());
  plan.Index(from, now, was, static_cast<int64_t>(s.ndx.size()),
             plan.Line("Could not write the index of Squish netmail area '" + s.path + "'"));
  // (2) The header: the counts and the message chain's ends.
  sqhdr counted = H;
  const uint32_t k = static_cast<uint32_t>(gone.size());
  counted.num_msg -= k;
  counted.high_msg = H.high_msg > k ? H.high_msg - k : 0;
  for (const SqRun& r : runs) {
    if (r.before == 0) counted.begin_frame = r.after;
    if (r.after == 0) counted.last_frame = r.before;
  }
  plan.Header(counted, H, plan.Line("Couldn't write into the squish netmail >sq hdr"));
  // (3) The messages around each run point at each other, (4) the removed frames become
  // free frames, chained in index order behind the last free frame, (5) which then points
  // at them, (6) and the header.
  const uint8_t chain_line =
      plan.Line("Could not write the frame chains of Squish netmail area '" + s.path + "'");
  PlanChains(o, chains, plan, chain_line);
  sqhdr freed = counted;
  if (freed.free_frame == 0) freed.free_frame = vs[gone.front()].off;
  freed.last_free_frame = vs[gone.back()].off;
  plan.Header(freed, counted, chain_line);

  // 5. Carried out, or undone.
  if (!ApplyPlan(o, plan)) {
    for (size_t g : gone) res[vid[g]] = -1;
    UnlockNdx(o);
    return res;
  }
  s.SQHDR = freed;
  std::copy(now.begin(), now.end(), s.ndx.begin() + from);
  for (size_t g : gone) {
    s.indexed.erase(vs[g].off);
    res[vid[g]] = 0;
  }
  return res;  // the index lock stays until the base is closed
}

}  // namespace orvek
