/*
 * Builds and sends a netmail notice listing, for a configured node, each echo area in which any of
 * its addresses holds a link slot. opennotice and endnotice frame every notice. opennotice picks
 * the origin address by zone and writes the header and kludges, the caller appends the body with
 * msgput, and endnotice closes the message and logs the result. arealinks indexes the non-killed
 * areas once by packed address, so notices to many nodes share a single pass over the area list.
 */
#include "orvek/output/notify.h"

#include <algorithm>

#include "orvek/config/lang.h"
#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/core/nodeindex.h"
#include "orvek/platform/text.h"

namespace orvek {

// Scans the own addresses up to the first zero zone, which ends the list. For mynode {2:280/1,
// 3:633/10, 3:633/11} and dest 3:633/1 it returns 3:633/10; for zone 4 it returns mynode[0].
const fidonode& ownaddr(const Orvek& o, const fidonode& dest) {
  for (const fidonode& a : o.cfg.mynode) {
    if (a.zone == 0) break;
    if (a.zone == dest.zone) return a;
  }
  return o.cfg.mynode[0];
}

notice opennotice(Orvek& o, fidomsg& m, const fidonode& dest, const node& n, LangText subject) {
  notice nt;
  nt.m = &m;
  nt.dest = dest;
  const fidonode& own = ownaddr(o, dest);
  // The fallback prints the point too, as in "Sysop of 2:280/1.0".
  std::string from = o.cfg.sysop.empty()
                         ? strf("Sysop of %u:%u/%u.%u", own.zone, own.net, own.node, own.point)
                         : o.cfg.sysop.str();
  setorig(m, own);
  setdest(m, dest);
  // The attribute drops the top two flag bits, which fmsg writes as the FLAGS kludge instead;
  // 0xC201 becomes 0x0201.
  nt.f = initmsg(o, m, "Sysop", from.c_str(), langtext(o, n.lang, subject).c_str(),
                 static_cast<uint16_t>(n.flags & 0x3FFF));
  writehdr(o, nt.f, m);
  fmsg(o, nt.f, n.flags, m, {});  // a notice answers no message: no REPLY kludge
  return nt;
}

void endnotice(Orvek& o, notice& nt, const char* what) {
  // endmsg is false when the message did not reach the disk whole, and the log line then carries
  // "?" instead of ":".
  const bool written = endmsg(o, nt.f, *nt.m);
  const std::string addr = pnode(nt.dest);
  if (written)
    outlog(o, strf("Sent message to %s (%s)", addr.c_str(), what), ":");
  else
    outlog(o, strf("Could not write message to %s (%s)", addr.c_str(), what), "?");
}

uint64_t arealinks::Key(const fidonode& a) const {
  // Each part takes 16 bits. Under NOZONE the zone is left out, so 1:280/5 and 2:280/5 share a
  // key.
  return (static_cast<uint64_t>(nozone_ ? 0 : a.zone) << 48) |
         (static_cast<uint64_t>(a.net) << 32) | (static_cast<uint64_t>(a.node) << 16) | a.point;
}

arealinks::arealinks(const Orvek& o) : nozone_(o.cfg.NOZONE != 0) {
  for (const echoarea* a = o.rec.areas.next; a; a = a->next) {
    if (a->xopts & XO_KILLED) continue;
    const size_t pos = areas_.size();
    areas_.push_back(a);
    for (const fidonode& s : a->nodes) {
      if (s.zone == 0) continue;  // a free slot
      std::vector<size_t>& v = at_[Key(s)];
      // A node in two slots of one area is recorded once; the positions ascend because the areas
      // are walked in list order.
      if (v.empty() || v.back() != pos) v.push_back(pos);
    }
  }
}

std::vector<const echoarea*> arealinks::of(const node& n) const {
  std::vector<size_t> pos;
  // Stops at the first zero zone, which ends the node's address list.
  for (const fidonode& a : n.node) {
    if (a.zone == 0) break;
    auto it = at_.find(Key(a));
    if (it != at_.end()) pos.insert(pos.end(), it->second.begin(), it->second.end());
  }
  // An area linked under two of the node's addresses is listed once.
  std::sort(pos.begin(), pos.end());
  pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  std::vector<const echoarea*> r;
  r.reserve(pos.size());
  for (size_t p : pos) r.push_back(areas_[p]);
  return r;
}

void send_notify(Orvek& o, const fidonode& addr, const arealinks* links) {
  fidomsg m;
  const std::string text = pnode(addr);
  node* n = nodebyaddr(o, addr);
  if (!n) {
    outlog(o, strf("Unknown Node to notify (%s)", text.c_str()), "?");
    return;
  }
  // Without a shared index, one is built for this call alone.
  const std::vector<const echoarea*> linked = links ? links->of(*n) : arealinks(o).of(*n);
  notice nt = opennotice(o, m, addr, *n, LangText::kLinkedAreasSubject);
  std::string body = langtext(o, n->lang, LangText::kCheckLinkedAreas) + "\r\r";
  // Each name is padded to AREALEN; shown() keeps control bytes out of the body, so a description
  // "Foo\r\x01talk" is listed as "Foo  talk".
  for (const echoarea* a : linked)
    body += strf(" %-*s %s\r", o.cfg.AREALEN, shown(a->name).c_str(),
                 shown(a->shortdesc.str()).c_str());
  msgput(o, body, nt.f);
  endnotice(o, nt, "Notify");
  // Printed even when the notice could not be written.
  o.env.Out(strf("Notifying %s\n", text.c_str()));
}

}  // namespace orvek
