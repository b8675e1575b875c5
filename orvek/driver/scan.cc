#include "orvek/driver/scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/driver/runctl.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "orvek/squish/squish.h"

namespace orvek {

namespace {

constexpr uint16_t kReceived = 0x0004;
constexpr uint16_t kSent = 0x0008;
constexpr uint16_t kLocal = 0x0100;  // written on this system

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// The first word of `s`: up to a blank or a tab.
std::string_view FirstWord(std::string_view s) { return s.substr(0, s.find_first_of(" \t")); }

bool AllDigits(std::string_view d) {
  return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsNumberWord(std::string_view s) { return AllDigits(FirstWord(s)); }

// zone:net/node, as an INTL kludge gives each address (a point, which it should not carry,
// is let pass).
bool IsAddressWord(std::string_view s) {
  std::string_view w = FirstWord(s);
  const size_t colon = w.find(':'), slash = w.find('/', colon == w.npos ? 0 : colon);
  if (colon == w.npos || slash == w.npos) return false;
  std::string_view node = w.substr(slash + 1), point = "0";
  if (size_t dot = node.find('.'); dot != node.npos) {
    point = node.substr(dot + 1);
    node = node.substr(0, dot);
  }
  return AllDigits(w.substr(0, colon)) && AllDigits(w.substr(colon + 1, slash - colon - 1)) &&
         AllDigits(node) && AllDigits(point);
}

bool IsRobot(const Orvek& o, const std::string& name) {
  for (const auto& robot : o.cfg.areafix) {
    if (robot.empty()) break;
    if (EqualNoCase(name, robot.str())) return true;
  }
  return false;
}

bool IsOwnAddress(const Orvek& o, uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  for (const fidonode& a : o.cfg.mynode) {
    if (a.zone == 0) break;
    if (a.net != net || a.node != node || a.point != point) continue;
    if (o.cfg.NOZONE || a.zone == zone) return true;
  }
  return false;
}

bool ToOwnAddress(const Orvek& o, const fidomsg& m) {
  return IsOwnAddress(o, m.destzone, m.destnet, m.destnode, m.destpoint);
}

// The robot's own replies carry one of its names at one of the hub's addresses: such a
// message is never a request, whoever put it there.
bool FromOwnRobot(const Orvek& o, const fidomsg& m) {
  std::string from = m.from;
  trim(from);
  return IsRobot(o, from) && IsOwnAddress(o, m.origzone, m.orignet, m.orignode, m.origpoint);
}

void Note(Orvek& o, const char* fmt, const std::string& onum) {
  const nets_t* net = CurNet(o);
  // A *.MSG name is whatever the directory holds: its control bytes are shown, not sent to
  // the terminal that reads the log.
  outlog(o, strf(fmt, Visible(onum).c_str(), net ? net->name.c_str() : ""), "?");
}

// The number of a *.MSG name ("17.MSG" -> 17); false for a name that is not a number.
bool MsgNumber(const std::string& name, uint64_t& num) {
  size_t stem = name.size() >= 4 ? name.size() - 4 : 0;
  num = 0;
  if (stem == 0) return false;
  for (size_t i = 0; i < stem; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    if (num < (uint64_t{1} << 40)) num = num * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return true;
}

// The *.MSG files of a directory area in ascending number order (the order in which they
// were written, as a DOS directory gave them); names that are not numbers come last.
// A *.MSG that is not a regular file is logged and left out; so is, with `report`, a
// directory that cannot be read (on standard error too: nothing of the area is answered).
std::vector<std::string> MsgFiles(Orvek& o, const nets_t& net, bool report) {
  std::vector<DirEntry> entries;
  struct Named {
    bool other;
    uint64_t num;
    std::string name;
  };
  std::vector<Named> found;
  if (o.env.ListDir(DirForListing(net.netmail), entries)) {
    for (auto& e : entries) {
      if (!IsMsgName(e.name)) continue;
      if (!e.regular || e.link) {
        Note(o, "Message %s of netmail area %s is not a regular file, left alone", e.name);
        continue;
      }
      Named n{false, 0, std::move(e.name)};
      n.other = !MsgNumber(n.name, n.num);
      found.push_back(std::move(n));
    }
  } else if (report) {
    const int err = errno;
    outfail(o, strf("Could not read netmail area %s '%s' (%s)", net.name.c_str(),
                    DirForListing(net.netmail).c_str(), std::strerror(err)));
  }
  std::sort(found.begin(), found.end(), [](const Named& a, const Named& b) {
    if (a.other != b.other) return b.other;
    if (a.num != b.num) return a.num < b.num;
    return a.name < b.name;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& n : found) names.push_back(std::move(n.name));
  return names;
}

// Why a Squish base could not be opened, asked of the files themselves: a file that is
// missing or refused, else the lock another program holds or a header that cannot be read.
std::string SquishOpenFailure(Orvek& o, const std::string& base) {
  for (const auto& [upper, lower] : {std::pair{".SQD", ".sqd"}, std::pair{".SQI", ".sqi"}}) {
    std::string file = base + upper;
    if (!o.env.Exists(file) && o.env.Exists(base + lower)) file = base + lower;
    if (o.env.Access(file, R_OK | W_OK) != 0) {
      const int err = errno;
      return file + ": " + std::strerror(err);
    }
  }
  return "locked by another program, or its header cannot be read";
}

// Opens a Squish netmail area. One that cannot be opened is logged and is a *.MSG
// directory for the rest of the run; a damaged one (logged by OpenSquish) stays closed.
// 0 = open, 1 = now a directory, 2 = damaged.
int OpenSquishNet(Orvek& o, nets_t& net) {
  int r = OpenSquish(o, net.netmail);
  if (r == 1) {
    outlog(o, "Could not open Squish netmail area!", "?");
    outfail(o, "Could not open Squish netmail area '" + net.netmail.str() + "' (" +
                   SquishOpenFailure(o, net.netmail) +
                   "), its path is scanned as a *.MSG directory");
    net.SQUISH = 0;
  }
  return r;
}

// A *.MSG file's header and, in the same read, as much of its text as fits the first
// piece: most requests fit it whole. `whole` tells whether the file ended within it. False
// when not even the header could be read.
constexpr size_t kFirstPiece = 16 * 1024;

bool ReadMsgStart(Orvek& o, int fd, std::string& raw, bool& whole) {
  raw.resize(kFirstPiece);
  size_t got = 0;
  whole = false;
  while (got < kFidoMsgSize) {
    const ssize_t r = o.env.Read(fd, raw.data() + got, kFirstPiece - got);
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
    // A regular file that gives less than asked has ended.
    if (got < kFirstPiece) whole = true;
  }
  raw.resize(got);
  return got >= kFidoMsgSize;
}

// The text of a *.MSG file after its header, given what ReadMsgStart read. False when it
// cannot be had (memory, read error); the message then stays for the next run.
bool ReadMsgText(Orvek& o, int fd, std::string& raw, bool whole, std::string& text) {
  if (!whole) {
    const off_t size = o.env.FileSize(fd);
    if (size < static_cast<off_t>(kFidoMsgSize)) return false;
    size_t got = raw.size();
    const size_t want = std::max(got, static_cast<size_t>(size));
    try {
      raw.resize(want);
    } catch (const std::bad_alloc&) {
      return false;
    }
    while (got < want) {
      ssize_t r = o.env.Read(fd, raw.data() + got, want - got);
      if (r < 0) return false;  // a text half read is not the request
      if (r == 0) break;        // a file cut short meanwhile gives what is there
      got += static_cast<size_t>(r);
    }
    raw.resize(got);
  }
  text = UpToNul(std::string_view(raw).substr(kFidoMsgSize));
  return true;
}

// Opens a *.MSG file of the area without following a link; -1 (logged unless the file has
// just gone) when it cannot be had or is not a regular file. *info gets what it is.
int OpenMsgFile(Orvek& o, const std::string& path, const std::string& onum, int flags,
                FileInfo* info) {
  int fd = o.env.Open(path, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP)
      Note(o, "Message %s of netmail area %s is not a regular file, left alone", onum);
    else if (errno != ENOENT)
      Note(o, "Could not read message %s of netmail area %s", onum);
    return -1;
  }
  if (!o.env.Stat(fd, *info) || !info->regular) {
    Note(o, "Message %s of netmail area %s is not a regular file, left alone", onum);
    o.env.Close(fd);
    return -1;
  }
  return fd;
}

// Whether another name (a hard link) stands for the same *.MSG file: the received mark
// would change the other file too.
bool SharedFile(const FileInfo& fi) { return fi.nlink > 1; }

// Sets the received bit in the header of a *.MSG file, through no link; when `was` is
// given only in that very file. Only those bits change. A file with other names is left
// as it is: the bit would change every one of them. What cannot be done is logged; false
// then.
bool MarkReceived(Orvek& o, const std::string& path, const std::string& onum, const FileInfo* was) {
  FileInfo fi;
  int fd = OpenMsgFile(o, path, onum, O_RDWR, &fi);
  bool ok = false;
  if (fd >= 0 && SharedFile(fi)) {
    o.env.Close(fd);
    Note(o, "Message %s of netmail area %s has other names (hard links), not marked received",
         onum);
    return false;
  }
  if (fd >= 0 && (!was || fi.same(*was))) {
    unsigned char h[kFidoMsgSize];
    if (ReadFull(o.env, fd, h, sizeof h)) {
      Put16(h + 186, static_cast<uint16_t>(Get16(h + 186) | kReceived));
      ok = o.env.Seek(fd, 186, SEEK_SET) == 186 && WriteFull(o.env, fd, h + 186, 2);
    }
  }
  if (fd >= 0) ok = o.env.Close(fd) == 0 && ok;
  if (!ok) Note(o, "Could not mark message %s of netmail area %s received", onum);
  return ok;
}

// Keeps, for the preview and the check, a message to the robot that the scan leaves
// where it is.
void Left(Orvek& o, const disposal_t& d, const fidomsg& msg, const std::string& why,
          bool tossed = false) {
  if (!o.outcome.noteleft) return;
  leftalone_t l;
  l.net = d.net;
  const nets_t& net = o.rec.nets[static_cast<size_t>(d.net)];
  l.where = d.squish ? net.netmail.str() + " (Squish base), message " + d.onum : d.path;
  l.from = msg.from.str();
  l.to = msg.to.str();
  l.orig = origof(msg);
  l.dest = destof(msg);
  l.why = why;
  l.tossed = tossed;
  o.outcome.leftalone.push_back(std::move(l));
}

// Examines the message at the current position of the current area. `tossed` counts the
// messages to the robot at an own address left alone for their Sent mark alone.
void examine(Orvek& o, fidomsg& msg, const findrec& fb, int32_t mnum, const scanhooks& h,
             int& tossed) {
  nets_t& net = *CurNet(o);
  bool squish = net.SQUISH != 0;
  disposal_t d;
  d.net = o.cur.CURNET;
  d.squish = squish;
  d.onum = fb.name;
  std::string text;
  int fd = -1;
  std::string raw;  // a *.MSG file as read so far
  bool read_whole = false;
  if (squish) {
    sqmsgid id;
    if (!SquishMsgId(o, mnum, id)) return;                        // an empty slot
    if (net.ownsq.count(SquishKey(id.umsgid, id.frame))) return;  // written by this run
    int32_t len = 0;
    auto t = SquishReadMsg(o, &len, msg, mnum);
    if (!t) return Note(o, "Could not read message %s of netmail area %s", fb.name);
    text = std::move(*t);
    d.umsgid = id.umsgid;
    d.frame = id.frame;
  } else {
    uint64_t num = 0;
    if (MsgNumber(fb.name, num) && num <= UINT32_MAX &&
        net.ownmsg.count(static_cast<uint32_t>(num)))
      return;  // written by this run
    d.path = JoinPath(net.netmail, fb.name);
    FileInfo fi;
    fd = OpenMsgFile(o, d.path, fb.name, O_RDONLY, &fi);
    if (fd < 0) return;
    d.file = fi;
    if (!ReadMsgStart(o, fd, raw, read_whole)) {  // also a file shorter than its header
      o.env.Close(fd);
      return Note(o, "Could not read message %s of netmail area %s", fb.name);
    }
    DecodeFidoMsg(reinterpret_cast<const unsigned char*>(raw.data()), msg);
  }
  auto done = [&] {
    if (fd >= 0) o.env.Close(fd);
    fd = -1;
  };
  // The text and the kludges, which give a *.MSG message its zones and points. False when
  // the text cannot be had (logged).
  const char* unread = nullptr;  // an address kludge whose value cannot be read
  auto readtext = [&]() -> bool {
    if (!squish) {
      bool ok = ReadMsgText(o, fd, raw, read_whole, text);
      done();
      if (!ok) {
        Note(o, "Could not read message %s of netmail area %s", fb.name);
        return false;
      }
    }
    o.cur.MSGID = "";
    if (!squish) {
      // Zones and points of a *.MSG header are not trusted; the kludges give them.
      msg.destzone = msg.origzone = o.cfg.mynode[0].zone;
      msg.destpoint = msg.origpoint = 0;
    }
    unread = readkludges(o, msg, text, !squish);
    return true;
  };

  std::string to = msg.to;
  trim(to);
  msg.to = to;
  bool robot = IsRobot(o, to);

  // Marked received: handled already. Marked Sent: the hub's own outgoing mail, unless the
  // tosser marks the netmail it tosses Sent and this message was not written here.
  const uint16_t attr = static_cast<uint16_t>(msg.attribute);
  const bool sent = attr & kSent, local = attr & kLocal;
  if ((attr & kReceived) || (sent && (!o.cfg.TOSSEDSENT || local))) {
    const bool mark = !(attr & kReceived) && !local && !o.cfg.TOSSEDSENT;  // Sent alone
    // A message to the robot is read further only to tell why it stays.
    if (!robot || (!o.outcome.noteleft && !mark) || !readtext()) return done();
    if (attr & kReceived) return Left(o, d, msg, "marked received");
    if (local) return Left(o, d, msg, "marked Sent, written on this system (Local)");
    if (!ToOwnAddress(o, msg)) return Left(o, d, msg, "marked Sent");
    ++tossed;
    return Left(o, d, msg,
                "marked Sent, not written on this system: a request, if the tosser marks "
                "tossed netmail Sent (TossedSent)",
                true);
  }
  if (!robot && o.rec.mque.next == nullptr) return done();
  if (!readtext()) return;

  const int failures = o.outcome.msgfailures, undone = o.outcome.undone;
  // Whether everything written or recorded on the message's behalf got there.
  auto whole = [&] { return o.outcome.msgfailures == failures && o.outcome.undone == undone; };
  // What is written or recorded on its behalf carries its piece of work from here on.
  struct Work {
    Orvek& o;
    ~Work() { o.deferred.work = 0; }
  } work{o};
  o.deferred.work = d.work = ++o.deferred.works;
  if (robot) {
    // Without its address kludges nobody knows whom it is for, or whom to answer.
    if (unread) {
      Left(o, d, msg, strf("has an unreadable %s kludge", unread));
      const nets_t* cur = CurNet(o);
      outlog(o,
             strf("Message %s of netmail area %s has an unreadable %s kludge, left alone",
                  fb.name.c_str(), cur ? cur->name.c_str() : "", unread),
             "?");
      return;
    }
    // A request to a robot of another system, or one in transit, is left alone.
    if (!ToOwnAddress(o, msg)) {
      const fidonode to_addr = destof(msg);
      return Left(o, d, msg, "addressed to " + pnode(to_addr) + ", not an own address");
    }
    if (FromOwnRobot(o, msg)) {
      Left(o, d, msg, "comes from the robot itself");
      return Note(o, "Message %s of netmail area %s comes from the robot itself, left alone",
                  fb.name);
    }
    // A request that could be answered but never removed would be answered every run.
    if (squish && !o.cfg.NOKILL && !SquishCanKill(o, mnum)) {
      Left(o, d, msg, "damaged frame links");
      return Note(o, "Message %s of netmail area %s has damaged frame links, left alone", fb.name);
    }
    if (!squish && o.cfg.NOKILL && SharedFile(d.file)) {
      Left(o, d, msg, "has other names (hard links): cannot be marked received alone");
      return Note(o,
                  "Message %s of netmail area %s has other names (hard links), not marked "
                  "received, left alone",
                  fb.name);
    }
    o.cur.MSG = &msg;
    int r = h.request(o, msg, text, fb.name);
    // A request that was not carried out, or whose reply could not be written, stays
    // where it is, so that none is lost.
    if (r >= 0 && whole())
      o.deferred.disposals.push_back(std::move(d));
    else
      Left(o, d, msg, "not carried out whole: left for the next run");
    return;
  }
  bool disposed = false;
  killmsg_t dispose = [&]() -> int16_t {
    disposed = true;
    return 0;
  };
  h.uplink(o, msg, text, dispose);
  if (disposed && whole()) o.deferred.disposals.push_back(std::move(d));
}

// The handled messages of one *.MSG area.
void DisposeFiles(Orvek& o, const std::vector<const disposal_t*>& ds) {
  for (const disposal_t* d : ds) {
    FileInfo fi;
    if (!o.env.LStat(d->path, fi)) continue;  // gone already
    if (fi.link || !fi.regular || !fi.same(d->file)) {
      Note(o, "Message %s of netmail area %s was replaced since it was read, left alone", d->onum);
      continue;
    }
    if (o.cfg.NOKILL)
      MarkReceived(o, d->path, d->onum, &d->file);  // says itself what it could not do
    else if (o.env.Remove(d->path) != 0)
      Note(o, "Could not delete message %s of netmail area %s", d->onum);
  }
}

// The handled messages of one Squish area, in one batch.
void DisposeSquish(Orvek& o, nets_t& net, const std::vector<const disposal_t*>& ds) {
  int r = OpenSquish(o, net.netmail);
  if (r != 0) {
    if (r == 1)
      outlog(o,
             "Could not open Squish netmail area '" + net.netmail.str() +
                 "', handled messages left for the next run",
             "?");
    return;
  }
  std::vector<sqmsgid> ids;
  ids.reserve(ds.size());
  for (const disposal_t* d : ds) ids.push_back(sqmsgid{d->umsgid, d->frame});
  std::vector<int> res =
      o.cfg.NOKILL ? SquishChangeAttrs(o, kReceived, ids) : SquishKillMsgs(o, ids);
  CloseSquish(o);
  for (size_t i = 0; i < ds.size(); ++i)
    if (res[i] == -2)
      Note(o,
           "Message %s of netmail area %s left for the next run: another program is still "
           "adding a message behind it",
           ds[i]->onum);
    else if (res[i] < 0)
      Note(o,
           o.cfg.NOKILL ? "Could not mark message %s of netmail area %s received"
                        : "Could not remove message %s of netmail area %s",
           ds[i]->onum);
}

}  // namespace

const char* readkludges(Orvek& o, fidomsg& msg, std::string_view t, bool msgarea) {
  static constexpr std::string_view kLineEnd("\r\n\x01", 3);
  static constexpr std::string_view kIdEnd("\r\n\x8d\0\x01", 5);
  const char* unread = nullptr;
  for (size_t i = t.find('\x01'); i != std::string_view::npos && i + 1 < t.size();
       i = t.find('\x01', i + 1)) {
    std::string_view rest = t.substr(i + 1);
    // Every kludge is read within its own line, so a short one never reaches the next.
    std::string_view line = rest.substr(0, rest.find_first_of(kLineEnd));
    // INTL, TOPT and FMPT are also written with a colon after the name, as MSGID is.
    auto value = [&](size_t name) {
      std::string_view v = line.substr(name);
      if (!v.empty() && v.front() == ':') v.remove_prefix(1);
      while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
      return v;
    };
    if (msgarea && StartsNoCase(line, "INTL")) {
      std::string_view p = value(4);
      fidonode a;
      if (!p.empty() && !IsAddressWord(p)) unread = unread ? unread : "INTL";
      getnode(o, p, a, o.cfg.mynode[0]);
      msg.destzone = a.zone;
      msg.destnet = a.net;
      msg.destnode = a.node;
      while (!p.empty() && p.front() != ' ') p.remove_prefix(1);
      p = SkipBlanks(p);
      if (!p.empty()) {  // with one address only, the origin stays as it was
        if (!IsAddressWord(p)) unread = unread ? unread : "INTL";
        getnode(o, p, a, o.cfg.mynode[0]);
        msg.origzone = a.zone;
        msg.orignet = a.net;
        msg.orignode = a.node;
      }
    } else if (msgarea && (StartsNoCase(line, "TOPT") || StartsNoCase(line, "FMPT"))) {
      const bool to = StartsNoCase(line, "TOPT");
      std::string_view v = value(4);
      if (!v.empty() && !IsNumberWord(v)) unread = unread ? unread : to ? "TOPT" : "FMPT";
      (to ? msg.destpoint : msg.origpoint) = static_cast<uint16_t>(atonum(v));
    } else if (StartsNoCase(line, "MSGID:")) {
      // A bare "MSGID:" line has no value; the next line is not taken for one.
      std::string_view v = line.substr(line.size() < 7 ? line.size() : 7);
      o.cur.MSGID = v.substr(0, v.find_first_of(kIdEnd));  // cut to 79 characters
    }
  }
  return unread;
}

int16_t kill(Orvek& o, const std::string& b, int32_t num) {
  nets_t* net = CurNet(o);
  if (!net) return -1;
  if (net->SQUISH) {
    if (!o.cfg.NOKILL) return static_cast<int16_t>(SquishKillMsg(o, num));
    SquishChangeAttr(o, kReceived, num);
    return 0;
  }
  if (!o.cfg.NOKILL) return o.env.Remove(b) == 0 ? 0 : -1;
  std::string name;
  SplitPath(b, nullptr, &name);
  MarkReceived(o, b, name, nullptr);  // says itself what it could not do
  return 0;
}

int16_t next(Orvek& o, findrec& fb, int32_t& num) {
  nets_t* net = CurNet(o);
  if (!net) return -1;
  if (net->SQUISH) {
    // Nothing is removed during the scan: the next message is at the next position.
    if (--fb.left <= 0) return -1;
    fb.name = std::to_string(++num);
    return 0;
  }
  if (fb.at >= fb.names.size()) return -1;
  fb.name = fb.names[fb.at++];
  return 0;
}

void scan(Orvek& o, fidomsg& msg, const scanhooks& h) {
  LogHold hold(o);
  // The lines of many requests go into the log file together: one append per request cost
  // more than the rest of a short request. The messages they speak of wait for the save
  // point anyway; the rescan program finds every line before it (runrescans flushes).
  LogBatch lines(o);
  int16_t count = o.rec.maxnets;
  if (count > static_cast<int16_t>(o.rec.nets.size()))
    count = static_cast<int16_t>(o.rec.nets.size());
  // A stop signal ends the scan between messages; the run then ends as usual.
  for (o.cur.CURNET = 0; o.cur.CURNET < count && !stopscan(o); ++o.cur.CURNET) {
    nets_t& net = o.rec.nets[static_cast<size_t>(o.cur.CURNET)];
    const bool was_squish = net.SQUISH != 0;
    int opened = net.SQUISH ? OpenSquishNet(o, net) : 1;
    o.env.Out(strf("Scanning %s...\n", net.name.c_str()));
    findrec fb;
    int32_t mnum = 0;
    int tossed = 0;
    if (opened == 2) continue;  // damaged: its requests are left for the sysop
    if (net.SQUISH) {
      // The messages the base held when it was opened; replies go in behind them.
      fb.left = SquishMaxMsg(o);
      fb.name = "0";
      if (SquishBusy(o)) {
        // Its replies could not be written until the other program is done.
        outlog(o,
               "Squish netmail area '" + net.netmail.str() +
                   "' has a message another program is still adding, messages left for the "
                   "next run",
               "?");
      } else if (fb.left > 0) {
        do examine(o, msg, fb, mnum, h, tossed);
        while (!stopscan(o) && next(o, fb, mnum) == 0);
      }
      // Set aside, still locked, when it holds replies waiting for the save point.
      CloseSquish(o);
    } else {
      // The files present when the search starts; replies written meanwhile are not
      // examined. A base that could not be opened has been reported as such.
      fb.names = MsgFiles(o, net, !was_squish);
      while (!stopscan(o) && next(o, fb, mnum) == 0) examine(o, msg, fb, mnum, h, tossed);
    }
    if (tossed > 0)
      outlog(o,
             strf("%d message%s to the robot in netmail area %s marked Sent but not written on "
                  "this system, left alone (a tosser that marks tossed netmail Sent needs "
                  "TossedSent)",
                  tossed, tossed == 1 ? "" : "s", net.name.c_str()),
             "?");
  }
  o.cur.CURNET = o.rec.maxnets;
}

void dispose(Orvek& o) {
  std::vector<disposal_t> all = std::move(o.deferred.disposals);
  o.deferred.disposals.clear();
  int16_t saved = o.cur.CURNET;
  for (size_t n = 0; n < o.rec.nets.size(); ++n) {
    std::vector<const disposal_t*> files, base;
    for (const disposal_t& d : all)
      if (d.net == static_cast<int16_t>(n)) (d.squish ? base : files).push_back(&d);
    if (files.empty() && base.empty()) continue;
    o.cur.CURNET = static_cast<int16_t>(n);  // names the area in log lines
    DisposeFiles(o, files);
    if (!base.empty()) DisposeSquish(o, o.rec.nets[n], base);
  }
  o.cur.CURNET = saved;
}

void scan(Orvek& o) {
  fidomsg own;
  fidomsg* before = o.cur.MSG;
  scan(o, own);
  o.cur.MSG = before;  // never left pointing at a record that is gone
}

int opencurnet(Orvek& o) {
  nets_t* net = CurNet(o);
  if (!net || !net->SQUISH || (o.sq.SQMSG >= 0 && o.sq.path == net->netmail.str())) return 0;
  return OpenSquishNet(o, *net) == 0 ? 0 : 1;
}

void closecurnet(Orvek& o) { CloseSquish(o); }

}  // namespace orvek
