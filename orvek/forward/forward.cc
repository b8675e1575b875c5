#include "orvek/forward/forward.h"

#include <fcntl.h>

#include <functional>

#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/output/writer.h"
#include "orvek/platform/path.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Walks every forward list in order; `found` is called for each list line whose first word
// is `area` (the list is closed by then) and says whether the walk is done (true) or goes
// on with the next list (false).
bool WalkLists(Orvek& o, const std::string& area,
               const std::function<bool(node&, aforward_t&, const std::string&)>& found) {
  for (node* n = o.nodes.next; n; n = n->next)
    for (aforward_t* fw = n->afwrd; fw; fw = fw->next) {
      int fd = OpenRead(o.env, fw->fn);
      if (fd < 0) {
        outlog(o,
               strf("Could not open forward list '%s' (%s)", fw->fn.c_str(),
                    pnode(n->node[0]).c_str()),
               "?");
        continue;
      }
      LineReader r(o.env, fd, 126);
      std::string line;
      bool match = false;
      std::string desc;
      while (r.Next(line)) {
        line = UpToNul(line);
        size_t b = 0;
        while (b < line.size() && Blank(line[b])) ++b;
        size_t e = b;
        while (e < line.size() && !Blank(line[e])) ++e;
        if (e == b || !EqualNoCase(line.substr(b, e - b), area)) continue;
        while (e < line.size() && Blank(line[e])) ++e;
        desc = line.substr(e);
        match = true;
        break;
      }
      o.env.Close(fd);
      if (match && found(*n, *fw, desc)) return true;
    }
  return false;
}

}  // namespace

bool sendupreq(Orvek& o, node& up, aforward_t& fw, const fidonode& dest, const std::string& body) {
  // A Squish base takes one new message at a time: while the reply to the downlink is
  // still open there, the request would be refused and lost, so it waits for the reply.
  if (o.sq.adding) {
    o.heldmsgs.push_back([&up, &fw, dest, body](Orvek& ob) { sendupreq(ob, up, fw, dest, body); });
    return true;
  }
  fidomsg m;
  m.destzone = dest.zone;
  m.destnet = dest.net;
  m.destnode = dest.node;
  m.destpoint = dest.point;
  m.origzone = fw.node.zone;
  m.orignet = fw.node.net;
  m.orignode = fw.node.node;
  m.origpoint = fw.node.point;
  std::string from = o.sysop.empty() ? strf("Sysop of %u:%u/%u.%u", fw.node.zone, fw.node.net,
                                            fw.node.node, fw.node.point)
                                     : o.sysop.str();
  const int failures = o.msgfailures;
  msgfile f = initmsg(o, m, fw.areafix.c_str(), from.c_str(), fw.password.c_str(),
                      static_cast<uint16_t>(up.flags & 0x3FFF));
  const bool opened = f.open;
  writehdr(o, f, m);
  // Not an answer: no REPLY kludge.
  std::string msgid = o.MSGID;
  o.MSGID = "";
  fmsg(o, f, up.flags, m);
  o.MSGID = msgid;
  msgput(o, body, f);
  closemsg(o, f);
  return opened && o.msgfailures == failures;
}

void sendheld(Orvek& o) {
  while (!o.sq.adding && !o.heldmsgs.empty()) {
    auto send = std::move(o.heldmsgs.front());
    o.heldmsgs.erase(o.heldmsgs.begin());
    send(o);
  }
}

bool readque(Orvek& o, int fd, int64_t pos, areafwrd_t& rec) {
  unsigned char buf[kQueRecLen];
  size_t got = 0;
  if (pos < 0 || o.env.Seek(fd, static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(pos))
    return false;
  if (!ReadFull(o.env, fd, buf, sizeof buf, &got) || got != sizeof buf) return false;
  rec.Decode(buf);
  return true;
}

bool lookfarea(Orvek& o, const std::string& area, foffer* offer) {
  return WalkLists(o, area, [&](node& n, aforward_t& fw, const std::string& desc) {
    if (offer) *offer = foffer{&n, &fw, desc};
    return true;
  });
}

int findfarea(Orvek& o, const std::string& area) {
  bool done = WalkLists(o, area, [&](node& n, aforward_t& fw, const std::string& desc) {
    int fd = o.env.Open(o.fwrdque, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
      outlog(o, strf("Could not open area forward file '%s'", o.fwrdque.c_str()), "?");
      return false;
    }
    // Scan: the first deleted record is reused; a pending one of this area means the
    // uplink has been asked already.
    bool pending = false;
    int64_t reuse = -1;
    int64_t end = 0;
    areafwrd_t old;
    while (readque(o, fd, end, old)) {
      if (old.deleted) {
        if (reuse < 0) reuse = end;
      } else if (EqualNoCase(old.name, area)) {
        pending = true;
      }
      end += static_cast<int64_t>(kQueRecLen);
    }

    areafwrd_t rec;
    rec.name = area;
    rec.desc = desc;
    if (o.MSG) {
      rec.user = o.MSG->from.str();
      rec.areafix = o.MSG->to.str();
      rec.downlink = fidonode{o.MSG->origzone, o.MSG->orignet, o.MSG->orignode, o.MSG->origpoint};
      rec.callednode = fidonode{o.MSG->destzone, o.MSG->destnet, o.MSG->destnode, o.MSG->destpoint};
    }
    rec.uplink = n.node[0];
    rec.mynode = fw.node;
    rec.deleted = 0;
    unsigned char buf[kQueRecLen] = {};
    rec.Encode(buf);
    // A partial record at the end of the file is not a record: the new one goes in its
    // place, so every record stays on a 256-byte boundary. A scan cut short by a read
    // error must not have the new record written over the records it could not read.
    off_t size = o.env.Seek(fd, 0, SEEK_END);
    constexpr int64_t kRec = static_cast<int64_t>(kQueRecLen);
    int64_t whole = size < 0 ? end : static_cast<int64_t>(size) / kRec * kRec;
    int64_t at = reuse >= 0 ? reuse : (whole > end ? whole : end);
    if (o.env.Seek(fd, static_cast<off_t>(at), SEEK_SET) != static_cast<off_t>(at) ||
        !WriteFull(o.env, fd, buf, sizeof buf)) {
      outlog(o, strf("Could not write area forward file '%s'", o.fwrdque.c_str()), "?");
      o.env.Close(fd);
      return false;
    }
    o.env.Close(fd);
    if (!pending) {
      sendupreq(o, n, fw, n.node[0], area + "\r---\r");
      outlog(o,
             strf("Sent message to %s (Area Forward '%s')", pnode(n.node[0]).c_str(), area.c_str()),
             ":");
    }
    return true;
  });
  return done ? 1 : 0;
}

}  // namespace orvek
