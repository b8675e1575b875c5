#include "orvek/driver/scan.h"

#include <fcntl.h>

#include <new>

#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/driver/runctl.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/path.h"
#include "orvek/platform/textfile.h"
#include "orvek/squish/squish.h"

namespace orvek {

namespace {

constexpr uint16_t kReceived = 0x0004;
constexpr uint16_t kSent = 0x0008;

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

bool IsRobot(const Orvek& o, const std::string& to) {
  for (const auto& name : o.areafix) {
    if (name.empty()) break;
    if (EqualNoCase(to, name)) return true;
  }
  return false;
}

bool ToOwnAddress(const Orvek& o, const fidomsg& m) {
  for (const fidonode& a : o.mynode) {
    if (a.zone == 0) break;
    if (a.net != m.destnet || a.node != m.destnode || a.point != m.destpoint) continue;
    if (o.NOZONE || a.zone == m.destzone) return true;
  }
  return false;
}

// Opens a Squish netmail area; one that cannot be opened is logged and is a *.MSG
// directory for the rest of the run.
bool OpenSquishNet(Orvek& o, nets_t& net) {
  if (OpenSquish(o, net.netmail) == 0) return true;
  outlog(o, "Could not open Squish netmail area!", "?");
  net.SQUISH = 0;
  return false;
}

// The text of a *.MSG file after its header. False when it cannot be had (memory, read
// error); the message then stays for the next run.
bool ReadMsgText(Orvek& o, int fd, std::string& text) {
  off_t size = o.env.FileSize(fd);
  if (size < static_cast<off_t>(kFidoMsgSize)) return false;
  size_t want = static_cast<size_t>(size) - kFidoMsgSize;
  try {
    text.resize(want);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t got = 0;
  ReadFull(o.env, fd, text.data(), want, &got);
  text.resize(got);  // a file cut short meanwhile gives what is there
  text = UpToNul(text);
  return true;
}

// Examines the message at the current position of the current area.
void examine(Orvek& o, fidomsg& msg, const findrec& fb, int32_t mnum, const scanhooks& h) {
  nets_t& net = *CurNet(o);
  bool squish = net.SQUISH != 0;
  std::string text;
  std::string msgfn;
  int fd = -1;
  if (squish) {
    int32_t len = 0;
    auto t = SquishReadMsg(o, &len, msg, mnum);
    if (!t) return;
    text = std::move(*t);
  } else {
    msgfn = JoinPath(net.netmail, fb.name);
    fd = o.env.Open(msgfn, O_RDONLY);
    if (fd < 0) return;
    unsigned char b[kFidoMsgSize];
    if (!ReadFull(o.env, fd, b, sizeof b)) {  // also a file shorter than its header
      o.env.Close(fd);
      return;
    }
    DecodeFidoMsg(b, msg);
  }
  auto done = [&] {
    if (fd >= 0) o.env.Close(fd);
    fd = -1;
  };
  if (static_cast<uint16_t>(msg.attribute) & (kReceived | kSent)) return done();

  std::string to = msg.to;
  trim(to);
  msg.to = to;
  bool robot = IsRobot(o, to);
  if (!robot && o.mque.next == nullptr) return done();

  if (!squish) {
    bool ok = ReadMsgText(o, fd, text);
    done();
    if (!ok) return;
  }
  o.MSGID = "";
  if (!squish) {
    // Zones and points of a *.MSG header are not trusted; the kludges give them.
    msg.destzone = msg.origzone = o.mynode[0].zone;
    msg.destpoint = msg.origpoint = 0;
  }
  readkludges(o, msg, text, !squish);

  if (robot) {
    // A request to a robot of another system, or one in transit, is left alone.
    if (!ToOwnAddress(o, msg)) return;
    o.MSG = &msg;
    int r = h.request(o, msg, text, fb.name);
    // A request that was not carried out stays where it is, so that none is lost.
    if (r >= 0) kill(o, msgfn, mnum);
    return;
  }
  bool disposed = false;
  killmsg_t dispose = [&]() -> int16_t {
    if (disposed) return 0;
    disposed = true;
    return kill(o, msgfn, mnum);
  };
  h.uplink(o, msg, text, dispose);
}

}  // namespace

void readkludges(Orvek& o, fidomsg& msg, std::string_view t, bool msgarea) {
  static constexpr std::string_view kLineEnd("\r\n\x01", 3);
  static constexpr std::string_view kIdEnd("\r\n\x8d\0\x01", 5);
  for (size_t i = t.find('\x01'); i != std::string_view::npos && i + 1 < t.size();
       i = t.find('\x01', i + 1)) {
    std::string_view rest = t.substr(i + 1);
    // Every kludge is read within its own line, so a short one never reaches the next.
    std::string_view line = rest.substr(0, rest.find_first_of(kLineEnd));
    if (msgarea && StartsNoCase(line, "INTL")) {
      std::string_view p = SkipBlanks(line.substr(4));
      fidonode a;
      getnode(o, p, a, o.mynode[0]);
      msg.destzone = a.zone;
      msg.destnet = a.net;
      msg.destnode = a.node;
      while (!p.empty() && p.front() != ' ') p.remove_prefix(1);
      p = SkipBlanks(p);
      if (!p.empty()) {  // with one address only, the origin stays as it was
        getnode(o, p, a, o.mynode[0]);
        msg.origzone = a.zone;
        msg.orignet = a.net;
        msg.orignode = a.node;
      }
    } else if (msgarea && StartsNoCase(line, "TOPT")) {
      msg.destpoint = static_cast<uint16_t>(atonum(line.substr(4)));
    } else if (msgarea && StartsNoCase(line, "FMPT")) {
      msg.origpoint = static_cast<uint16_t>(atonum(line.substr(4)));
    } else if (StartsNoCase(line, "MSGID:")) {
      // A bare "MSGID:" line has no value; the next line is not taken for one.
      std::string_view v = line.substr(line.size() < 7 ? line.size() : 7);
      o.MSGID = v.substr(0, v.find_first_of(kIdEnd));  // cut to 79 characters
    }
  }
}

int16_t kill(Orvek& o, const std::string& b, int32_t num) {
  nets_t* net = CurNet(o);
  if (!net) return -1;
  if (net->SQUISH) {
    if (!o.NOKILL) return static_cast<int16_t>(SquishKillMsg(o, num));
    SquishChangeAttr(o, kReceived, num);
    return 0;
  }
  if (!o.NOKILL) return o.env.Remove(b) == 0 ? 0 : -1;
  int fd = o.env.Open(b, O_RDWR);
  if (fd < 0) return 0;
  unsigned char h[kFidoMsgSize];
  // Only the attribute word changes; the rest of the header goes back byte for byte.
  if (ReadFull(o.env, fd, h, sizeof h)) {
    Put16(h + 186, static_cast<uint16_t>(Get16(h + 186) | kReceived));
    if (o.env.Seek(fd, 0, SEEK_SET) == 0) WriteFull(o.env, fd, h, sizeof h);
  }
  o.env.Close(fd);
  return 0;
}

int16_t next(Orvek& o, findrec& fb, int32_t& num) {
  nets_t* net = CurNet(o);
  if (!net) return -1;
  if (net->SQUISH) {
    if (--fb.left <= 0) return -1;
    // After a removal the later records have moved down: the next one is here.
    if (o.sq.kills == fb.kills) ++num;
    fb.kills = o.sq.kills;
    fb.name = std::to_string(num);
    return 0;
  }
  if (fb.at >= fb.names.size()) return -1;
  fb.name = fb.names[fb.at++];
  return 0;
}

void scan(Orvek& o, fidomsg& msg, const scanhooks& h) {
  int16_t count = o.maxnets;
  if (count > static_cast<int16_t>(o.nets.size())) count = static_cast<int16_t>(o.nets.size());
  // A stop signal ends the scan between messages; the run then ends as usual.
  for (o.CURNET = 0; o.CURNET < count && !stopscan(o); ++o.CURNET) {
    nets_t& net = o.nets[static_cast<size_t>(o.CURNET)];
    if (net.SQUISH) OpenSquishNet(o, net);
    o.env.Out(strf("Scanning %s...\n", net.name.c_str()));
    findrec fb;
    int32_t mnum = 0;
    if (net.SQUISH) {
      fb.left = SquishMaxMsg(o);
      fb.kills = o.sq.kills;
      fb.name = "0";
      if (fb.left > 0) {
        do examine(o, msg, fb, mnum, h);
        while (!stopscan(o) && next(o, fb, mnum) == 0);
      }
      CloseSquish(o);
      runrescans(o);  // the rescan program finds the base unlocked
    } else {
      // The files present when the search starts; replies written meanwhile are not
      // examined.
      std::vector<DirEntry> entries;
      if (o.env.ListDir(DirForListing(net.netmail), entries))
        for (auto& e : entries)
          if (e.regular && IsMsgName(e.name)) fb.names.push_back(std::move(e.name));
      while (!stopscan(o) && next(o, fb, mnum) == 0) examine(o, msg, fb, mnum, h);
      runrescans(o);
    }
  }
  o.CURNET = o.maxnets;
}

void scan(Orvek& o) {
  fidomsg own;
  fidomsg* before = o.MSG;
  scan(o, own);
  o.MSG = before;  // never left pointing at a record that is gone
}

int opencurnet(Orvek& o) {
  nets_t* net = CurNet(o);
  if (!net || !net->SQUISH || o.sq.SQMSG >= 0) return 0;
  return OpenSquishNet(o, *net) ? 0 : 1;
}

void closecurnet(Orvek& o) { CloseSquish(o); }

}  // namespace orvek
