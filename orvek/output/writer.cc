#include "orvek/output/writer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/platform/clocktext.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "orvek/squish/squish.h"

namespace orvek {

namespace {

const std::string kFooter = std::string("\r--- Orvek v") + kVersion + "\r";
inline constexpr uint16_t kLocal = 0x0100;  // FTS-0001 attribute: written on this system
// A number whose file keeps turning up is given up after this many tries.
inline constexpr int kMaxNumberTries = 1000;

// The next number whose file does not exist (in either case of the extension): a number
// whose file has appeared since start-up is skipped, never overwritten. The file is named
// N.MSG, or N.msg with LowerCaseMsg. Numbers never wrap: past 4294967295 there is none,
// and `why` then says so.
bool NextNumber(Orvek& o, nets_t& net, std::string& path, uint32_t& number, std::string& why) {
  for (int tries = 0; tries < kMaxNumberTries; ++tries) {
    if (!net.msgtop.empty()) {
      why = strf("No *.MSG number left above %s in netmail area %s, message not written",
                 net.msgtop.c_str(), net.name.c_str());
      return false;
    }
    number = net.MSGNUM;
    std::string num = std::to_string(number);
    const std::string upper = num + ".MSG", lower = num + ".msg";
    if (number == UINT32_MAX)
      net.msgtop = o.cfg.LOWERMSG ? lower : upper;  // the last one
    else
      ++net.MSGNUM;
    path = JoinPath(net.netmail, o.cfg.LOWERMSG ? lower : upper);
    if (!o.env.Exists(JoinPath(net.netmail, upper)) && !o.env.Exists(JoinPath(net.netmail, lower)))
      return true;
  }
  why = "";
  return false;
}

// Copies the written temporary file into a file created under its <n>.MSG name.
bool CopyInto(Orvek& o, const std::string& from, int to) {
  int fd = OpenRead(o.env, from);
  if (fd < 0) return false;
  static constexpr size_t kPiece = size_t{1} << 16;
  std::string piece(kPiece, '\0');
  bool ok = true;
  for (;;) {
    ssize_t r = o.env.Read(fd, piece.data(), piece.size());
    if (r < 0) ok = false;
    if (r <= 0) break;
    if (!WriteFull(o.env, to, piece.data(), static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  o.env.Close(fd);
  return ok;
}

// Gives the written temporary file `tmp` its <n>.MSG name `path`. A link never replaces a
// file: a number taken meanwhile goes on to the next. Where the file system has no links,
// the file is created under its name (O_EXCL) and the message copied there. A message that
// does not get its name leaves nothing behind, and is logged.
bool Publish(Orvek& o, nets_t& net, const std::string& tmp, std::string& path) {
  for (int tries = 0;; ++tries) {
    if (o.env.Link(tmp, path) == 0) {
      // The message is in place; its second name is only in the way.
      if (o.env.Remove(tmp) != 0) outlog(o, "Could not remove temporary file '" + tmp + "'", "?");
      return true;
    }
    if (errno != EEXIST) break;  // no links here: created under its name below
    uint32_t number;
    std::string why;
    if (tries == kMaxNumberTries || !NextNumber(o, net, path, number, why)) {
      if (!why.empty()) outlog(o, why, "?");
      o.env.Remove(tmp);
      return false;
    }
    net.ownmsg.insert(number);
  }
  int fd = o.env.Open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  bool written = fd >= 0 && CopyInto(o, tmp, fd);
  if (fd >= 0) written = o.env.Close(fd) == 0 && written;
  if (!written && fd >= 0) o.env.Remove(path);
  o.env.Remove(tmp);
  return written;
}

// Writes one kludge line composed in full beforehand: into a Squish base the bytes are
// control information and counted in SQCTRLLEN, and `end` is not written except the NUL
// that closes the control information.
void Kludge(Orvek& o, const msgfile& f, const std::string& body, bool squish_too, bool last) {
  if (f.squish) {
    if (!squish_too) return;
    std::string s = "\x01" + body;
    if (last) s += '\0';
    msgput(o, s, f);
    o.sq.SQCTRLLEN += static_cast<int32_t>(s.size());
    return;
  }
  msgput(o, "\x01" + body + "\r", f);
}

// The buffer of a message being opened: a spare one when there is one.
std::shared_ptr<msgtext> TakeBuffer(Orvek& o) {
  auto t = std::make_shared<msgtext>();
  if (!o.cache.msgbufs.empty()) {
    t->pending = std::move(o.cache.msgbufs.back());
    o.cache.msgbufs.pop_back();
    t->pending.clear();
  }
  return t;
}

// Writes out what the message holds so far, in one write. A failed write loses the
// message; its close reports it.
void Flush(Orvek& o, const msgfile& f) {
  msgtext& t = *f.buf;
  bool written;
  if (t.failed) {
    written = false;
  } else if (f.squish) {
    // Only into the base while it is still writing this message: one closed under it gets
    // nothing more, and its close says so.
    if (!o.sq.adding || o.sq.started != f.started) return;
    written = SquishPutMsg(o, t.out, t.pending) == 0;
  } else if (f.fd >= 0) {
    written = WriteFull(o.env, f.fd, t.pending.data(), t.pending.size());
  } else {
    return;  // no file behind it: kept whole for the caller
  }
  if (written)
    t.out += t.pending.size();
  else
    t.failed = true;
  t.pending.clear();
}

// Keeps the buffer of a closed message for the next one (a few at most: messages are
// written one after another, a request to an uplink at most beside a reply).
struct GiveBack {
  Orvek& o;
  std::string& buf;
  ~GiveBack() {
    if (o.cache.msgbufs.size() >= 4) return;
    buf.clear();
    o.cache.msgbufs.push_back(std::move(buf));
  }
};

void NotWritten(Orvek& o, const std::string& line) {
  if (!line.empty()) outlog(o, line, "?");
  ++o.outcome.msgfailures;
}

}  // namespace

msgfile initmsg(Orvek& o, fidomsg& msgout, const char* to, const char* from, const char* sub,
                uint16_t flags) {
  msgfile f;
  nets_t* net = o.cur.CURNET < o.rec.maxnets ? CurNet(o) : nullptr;
  f.area = net;
  uint32_t number = 0;
  std::string full;  // why no number could be had
  if (net && !net->SQUISH && NextNumber(o, *net, f.path, number, full)) {
    f.fd = CreateTemp(o.env, net->netmail, &f.tmp);
    f.open = f.fd >= 0;
  }
  struct tm t = o.env.LocalTime(o.env.Now());
  if (from) strzcpy(msgout.from, from);
  if (to) strzcpy(msgout.to, to);
  if (sub) strzcpy(msgout.subject, sub);
  // "%02d %s %02d  %02d:%02d:%02d", composed by hand: a message is written per request.
  std::string date;
  AppendTwoDigits(date, t.tm_mday);
  date += ' ';
  date += mon[((t.tm_mon % 12) + 12) % 12];
  date += ' ';
  AppendTwoDigits(date, ((t.tm_year % 100) + 100) % 100);
  date += "  ";
  AppendClock(date, t);
  msgout.date = date;
  msgout.timesread = 0;
  msgout.cost = 0;
  msgout.nextreply = 0;
  msgout.replyto = 0;
  // Written on this system: the Local bit, without which a tosser takes the message for
  // mail in transit and may not send it on.
  msgout.attribute = static_cast<int16_t>(flags | kLocal);
  if (!net) {
    NotWritten(o, "No netmail area to write the message into");
    return f;
  }
  if (net->SQUISH) {
    f.squish = true;
    // The open base must be this area's: the base routines write into whichever is open.
    if (o.sq.SQMSG < 0 || o.sq.path != net->netmail.str()) {
      NotWritten(o,
                 "Squish netmail area '" + net->netmail.str() + "' not open, message not written");
      return f;
    }
    f.open = SquishAddMsg(o, msgout) == 0;
    if (!f.open) {
      NotWritten(o, "");  // SquishAddMsg said why
      return f;
    }
    f.started = o.sq.started;
  } else if (!f.open) {
    NotWritten(o, !full.empty() ? full : "Could not create message file '" + f.path + "'");
    return f;
  } else {
    net->ownmsg.insert(number);
  }
  f.buf = TakeBuffer(o);
  return f;
}

void writehdr(Orvek& o, const msgfile& f, const fidomsg& msgout) {
  if (!f.open || f.squish) return;
  unsigned char b[kFidoMsgSize];
  EncodeFidoMsg(msgout, b);
  msgput(o, std::string(reinterpret_cast<char*>(b), sizeof b), f);
}

void fmsg(Orvek& o, const msgfile& f, uint16_t flags, const fidomsg& msgout,
          std::string_view replyto) {
  if (!f.open) return;
  if (flags & 0xC000) {
    std::string s = "FLAGS";
    if (flags & 0x4000) s += " IMM";
    if (flags & 0x8000) s += " DIR";
    Kludge(o, f, s, true, false);
  }
  if (msgout.destpoint) Kludge(o, f, strf("TOPT %d", msgout.destpoint), false, false);
  if (msgout.origpoint) Kludge(o, f, strf("FMPT %d", msgout.origpoint), false, false);
  if (msgout.origzone != o.cfg.mynode[0].zone || msgout.destzone != o.cfg.mynode[0].zone)
    Kludge(o, f,
           strf("INTL %d:%d/%d %d:%d/%d", msgout.destzone, msgout.destnet, msgout.destnode,
                msgout.origzone, msgout.orignet, msgout.orignode),
           false, false);
  // The MSGID of the request is text from outside: appended, never used as a format.
  if (!replyto.empty()) Kludge(o, f, "REPLY: " + std::string(replyto), true, false);
  // The serial is the time plus the area's next *.MSG number, or the unique id of the new
  // Squish message (a base's message numbers do not grow, its unique ids do); or, when
  // that is not above every serial the hub has issued (another area, an earlier run whose
  // replies are gone), one above the last.
  uint32_t serial = static_cast<uint32_t>(o.env.Now());
  if (f.squish)
    serial += o.sq.newuid;
  else if (const nets_t* net = CurNet(o))
    serial += net->MSGNUM;
  serial = o.rec.serials.Next(serial);
  // " %08lx" by hand.
  char hex[10] = {' '};
  for (int i = 8; i >= 1; --i, serial >>= 4) hex[i] = "0123456789abcdef"[serial & 0xF];
  Kludge(o, f,
         "MSGID: " + pfnode(msgout.origzone, msgout.orignet, msgout.orignode, msgout.origpoint) +
             std::string(hex, 9),
         true, false);
  Kludge(o, f, std::string("PID: ORVEK ") + kVersion, true, true);
}

void msgput(Orvek& o, std::string_view a, const msgfile& f) {
  if (!f.open || !f.buf) return;
  f.buf->pending.append(a);
  if (f.buf->pending.size() >= kFlushAt) Flush(o, f);
}

void msgputs(Orvek& o, const msgfile& f, const char* fmt, ...) {
  if (!f.open) return;
  va_list ap;
  va_start(ap, fmt);
  // Written whole: a long area description cut at 127 characters would lose the CR that
  // ends its line and run the next line into it.
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  msgput(o, s, f);
}

bool endmsg(Orvek& o, msgfile& f, const fidomsg& msgout) {
  if (!f.open) return false;
  msgput(o, kFooter, f);
  const std::string& foot = o.cfg.sqfoot.str();
  if (!foot.empty() && foot[0] == '@') {
    msgput(o,
           " * Origin: " + o.cfg.origin.str() + " (" +
               pfnode(msgout.origzone, msgout.orignet, msgout.orignode, msgout.origpoint) + ")\r",
           f);
  } else if (!foot.empty()) {
    int fd = OpenRead(o.env, foot);
    if (fd < 0) {
      outlog(o, "Could not open footer file '" + foot + "'", "?");
    } else {
      LineReader r(o.env, fd, 89);
      std::string line;
      bool ended = false;
      while (r.Next(line, &ended)) msgput(o, ended ? line + "\r" : line, f);
      o.env.Close(fd);
    }
  }
  return closemsg(o, f);
}

bool closemsg(Orvek& o, msgfile& f) {
  if (!f.open) return false;
  f.open = false;
  std::shared_ptr<msgtext> t = std::move(f.buf);
  f.buf.reset();
  if (!t) t = std::make_shared<msgtext>();
  std::string& data = t->pending;
  GiveBack recycle{o, data};
  if (f.squish) {
    if (t->failed) {
      NotWritten(o, "");  // SquishPutMsg said what failed
      return false;
    }
    // The base's open message must be this one: the base may have been closed under it.
    if (!o.sq.adding || o.sq.started != f.started) {
      NotWritten(o, "Squish netmail area closed, message not written");
      return false;
    }
    const int r =
        o.deferred.holdmsgs ? SquishHoldMsg(o, data, t->out) : SquishEndMsg(o, data, t->out);
    if (r == 0) {
      if (f.area) f.area->ownsq.insert(SquishKey(o.sq.newuid, o.sq.SQPOS));
      if (o.deferred.holdmsgs)
        o.deferred.outgoing.push_back(
            {f.area, true, "", "", o.deferred.work, o.sq.datadev, o.sq.dataino});
      return true;
    }
    NotWritten(o, "");  // the base routines said what failed
    return false;
  }
  // A close can report what the writes did not (a full disk on a network file system).
  bool written = !t->failed && WriteFull(o.env, f.fd, data.data(), data.size());
  written = o.env.Close(f.fd) == 0 && written;
  f.fd = -1;
  if (written && o.deferred.holdmsgs) {
    // Whole in its temporary file, which takes its name at the save point.
    o.deferred.outgoing.push_back({f.area, false, f.tmp, f.path, o.deferred.work});
    return true;
  }
  if (written && Publish(o, *f.area, f.tmp, f.path)) return true;
  if (!written) o.env.Remove(f.tmp);  // Publish leaves nothing behind itself
  NotWritten(o, "Could not write message file '" + f.path + "'");
  return false;
}

uint64_t msgsize(const msgfile& f) {
  if (!f.open || !f.buf) return 0;
  return f.buf->out + f.buf->pending.size();
}

void dropmsg(Orvek& o, msgfile& f) {
  if (!f.open) return;
  f.open = false;
  f.buf.reset();
  if (f.squish) {
    // Only the base's open message is this one's to give up.
    if (o.sq.adding && o.sq.started == f.started) SquishDropMsg(o);
    return;
  }
  o.env.Close(f.fd);
  f.fd = -1;
  o.env.Remove(f.tmp);
}

namespace {

// Whether two held messages went into the same Squish base (by its data file, also when
// two areas name it).
bool SameBase(const Orvek::outmsg_t& a, const Orvek::outmsg_t& b) {
  if (!a.squish || !b.squish) return false;
  if ((a.dev | a.ino) == 0 || (b.dev | b.ino) == 0) return a.area == b.area;
  return a.dev == b.dev && a.ino == b.ino;
}

// Logs, per netmail area, how many of `msgs` (the held messages) failed; `failed[i]` for
// each. With `fail`, on standard error too.
void CountUnwritten(Orvek& o, const std::vector<Orvek::outmsg_t>& msgs,
                    const std::vector<char>& failed, const std::string& why, bool fail) {
  for (nets_t& net : o.rec.nets) {
    int n = 0;
    for (size_t i = 0; i < msgs.size(); ++i) n += msgs[i].area == &net && failed[i];
    if (n == 0) continue;
    const std::string line = strf("%d message%s for netmail area %s not written%s", n,
                                  n == 1 ? "" : "s", net.name.c_str(), why.c_str());
    if (fail)
      outfail(o, line);
    else
      outlog(o, line, "?");
  }
}

}  // namespace

std::unordered_set<uint32_t> CommitHeld(Orvek& o) {
  std::vector<Orvek::outmsg_t> msgs = std::move(o.deferred.outgoing);
  o.deferred.outgoing.clear();
  std::vector<char> failed(msgs.size(), 0);
  const int16_t curnet = o.cur.CURNET;
  std::vector<char> done(msgs.size(), 0);
  for (size_t n = 0; n < o.rec.nets.size(); ++n) {
    nets_t& net = o.rec.nets[n];
    o.cur.CURNET = static_cast<int16_t>(n);  // names the area in log lines
    // The files in the order they were written.
    const Orvek::outmsg_t* first = nullptr;  // of the area's messages held in a base
    for (size_t i = 0; i < msgs.size(); ++i) {
      if (msgs[i].area != &net || done[i]) continue;
      if (msgs[i].squish) {
        if (!first) first = &msgs[i];
      } else if (!Publish(o, net, msgs[i].tmp, msgs[i].path)) {
        failed[i] = 1;
        outlog(o, "Could not write message file '" + msgs[i].path + "'", "?");
      }
    }
    if (!first) continue;
    // The base's messages in one batch, those written through another area naming the
    // same base too. It has been open (set aside) since its first held message: OpenSquish
    // takes it back, and after the batch it stays open for the removal of the requests
    // answered.
    size_t inbase = 0;
    for (size_t i = 0; i < msgs.size(); ++i)
      if (SameBase(msgs[i], *first)) {
        done[i] = 1;
        ++inbase;
      }
    bool ok = OpenSquish(o, net.netmail.str()) == 0;
    if (ok && SquishHeld(o) != inbase) {
      outlog(o, "Squish netmail area '" + net.netmail.str() + "' lost its held messages", "?");
      SquishDropHeld(o);
      ok = false;
    }
    ok = ok && SquishCommit(o) == 0;
    SquishSetAside(o);
    if (!ok)
      for (size_t i = 0; i < msgs.size(); ++i)
        if (SameBase(msgs[i], *first)) failed[i] = 1;
  }
  o.cur.CURNET = curnet;
  CountUnwritten(o, msgs, failed, "", false);
  std::unordered_set<uint32_t> works;
  for (size_t i = 0; i < msgs.size(); ++i)
    if (failed[i] && msgs[i].work != 0) works.insert(msgs[i].work);
  return works;
}

void DropHeld(Orvek& o, const std::string& why) {
  std::vector<Orvek::outmsg_t> msgs = std::move(o.deferred.outgoing);
  o.deferred.outgoing.clear();
  for (const Orvek::outmsg_t& m : msgs)
    if (!m.squish && o.env.Remove(m.tmp) != 0)
      outlog(o, "Could not remove temporary file '" + m.tmp + "'", "?");
  // Every base holding some: the data file cut back to where they begin.
  std::vector<char> done(msgs.size(), 0);
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (!msgs[i].squish || done[i]) continue;
    for (size_t k = i; k < msgs.size(); ++k) done[k] = done[k] || SameBase(msgs[k], msgs[i]);
    if (OpenSquish(o, msgs[i].area->netmail.str()) != 0) continue;
    SquishDropHeld(o);
    CloseSquish(o);
  }
  CountUnwritten(o, msgs, std::vector<char>(msgs.size(), 1), why, true);
}

}  // namespace orvek
