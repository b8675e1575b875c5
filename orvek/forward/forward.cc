#include "orvek/forward/forward.h"

#include <functional>
#include <unordered_map>

#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/log.h"
#include "orvek/output/writer.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

// The areas a forward list offers, read once per run: upper-case name -> the description
// on the first line (or piece of a line) naming it. Null when the list cannot be opened
// or read; that is logged every time, as a list read anew would be.
const std::unordered_map<std::string, std::string>* ReadList(Orvek& o, node& n, aforward_t& fw) {
  auto known = o.cache.fwdlists.find(fw.fn.str());
  if (known != o.cache.fwdlists.end()) return &known->second;
  int fd = OpenRead(o.env, fw.fn);
  if (fd < 0) {
    outlog(o,
           strf("Could not open forward list '%s' (%s)", fw.fn.c_str(), pnode(n.node[0]).c_str()),
           "?");
    return nullptr;
  }
  std::unordered_map<std::string, std::string> areas;
  LineReader r(o.env, fd, 126);
  std::string line;
  while (r.Next(line)) {
    line = UpToNul(line);
    size_t b = 0;
    while (b < line.size() && IsBlank(line[b])) ++b;
    size_t e = b;
    while (e < line.size() && !IsBlank(line[e])) ++e;
    if (e == b) continue;
    std::string name = Upper(line.substr(b, e - b));
    while (e < line.size() && IsBlank(line[e])) ++e;
    areas.emplace(std::move(name), line.substr(e));  // the first line naming it counts
  }
  o.env.Close(fd);
  // A list read in part would say "not offered" of the areas after the failure.
  if (r.error() != 0) {
    outlog(o,
           strf("Could not read forward list '%s' (%s)", fw.fn.c_str(), pnode(n.node[0]).c_str()),
           "?");
    return nullptr;
  }
  return &(o.cache.fwdlists[fw.fn.str()] = std::move(areas));
}

// Walks every forward list in order; `found` is called for the first line of each list
// whose first word is `area` and says whether the walk is done (true) or goes on with the
// next list (false).
bool WalkLists(Orvek& o, const std::string& area,
               const std::function<bool(node&, aforward_t&, const std::string&)>& found) {
  const std::string key = Upper(area);
  for (node* n = o.rec.nodes.next; n; n = n->next)
    for (aforward_t* fw = n->afwrd; fw; fw = fw->next) {
      const auto* areas = ReadList(o, *n, *fw);
      if (!areas) continue;
      auto it = areas->find(key);
      if (it != areas->end() && found(*n, *fw, it->second)) return true;
    }
  return false;
}

// The record of a forward goes into the queue file once the request to the uplink is in
// its netmail area (or at once, when messages are not held): a record without its request
// would stand for the downlink's request while the uplink was never asked.
void Record(Orvek& o, const areafwrd_t& rec, uint32_t work) {
  if (!o.deferred.holdmsgs) {
    if (!PlaceRecord(o, rec)) ++o.outcome.undone;
    return;
  }
  o.deferred.aftersave.push_back({work, [rec](Orvek& ob) { return PlaceRecord(ob, rec); }});
}

// The request to the uplink's area manager: the area on a line of its own and "---".
// Logged as sent once written whole, and then the forward is recorded; false otherwise.
bool SendRequest(Orvek& o, node& up, aforward_t& fw, const std::string& area, const areafwrd_t& rec,
                 uint32_t work) {
  // A Squish base takes one new message at a time: while the reply to the downlink is
  // still open there, the request waits for it, and is logged when it is written.
  if (o.sq.adding) {
    o.deferred.heldmsgs.push_back(
        [&up, &fw, area, rec, work](Orvek& ob) { SendRequest(ob, up, fw, area, rec, work); });
    return true;
  }
  const std::string uplink = pnode(up.node[0]);
  if (!sendupreq(o, up, fw, up.node[0], linkline(area) + "\r---\r")) {
    outlog(o,
           strf("Could not send message to %s (Area Forward '%s')", uplink.c_str(), area.c_str()),
           "?");
    queunplan(o, rec);
    return false;
  }
  outlog(o, strf("Sent message to %s (Area Forward '%s')", uplink.c_str(), area.c_str()), ":");
  Record(o, rec, work);
  return true;
}

}  // namespace

bool sendupreq(Orvek& o, node& up, aforward_t& fw, const fidonode& dest, const std::string& body) {
  // A Squish base takes one new message at a time: while a message is still open there,
  // this one waits for it. A held one that fails then is counted as any message is
  // (msgfailures), which the scan looks at for the request it was sent for.
  if (o.sq.adding) {
    o.deferred.heldmsgs.push_back([&up, &fw, dest, body](Orvek& ob) {
      static_cast<void>(sendupreq(ob, up, fw, dest, body));
    });
    return true;
  }
  fidomsg m;
  setdest(m, dest);
  setorig(m, fw.node);
  std::string from = o.cfg.sysop.empty() ? strf("Sysop of %u:%u/%u.%u", fw.node.zone, fw.node.net,
                                                fw.node.node, fw.node.point)
                                         : o.cfg.sysop.str();
  msgfile f = initmsg(o, m, fw.areafix.c_str(), from.c_str(), fw.password.c_str(),
                      static_cast<uint16_t>(up.flags & 0x3FFF));
  writehdr(o, f, m);
  fmsg(o, f, up.flags, m, {});  // not an answer: no REPLY kludge
  msgput(o, body, f);
  return closemsg(o, f);
}

void sendheld(Orvek& o) {
  while (!o.sq.adding && !o.deferred.heldmsgs.empty()) {
    auto send = std::move(o.deferred.heldmsgs.front());
    o.deferred.heldmsgs.erase(o.deferred.heldmsgs.begin());
    send(o);
  }
}

std::string linkline(const std::string& area) {
  const unsigned char c = area.empty() ? 0 : static_cast<unsigned char>(area[0]);
  // A line beginning so would be skipped, or read as a command or an unlink; "+" is the
  // link request's own mark, which every reader takes off before the tag.
  if (c < 0x21 || c > 0x7A || c == '%' || c == '-' || c == '+') return "+" + area;
  return area;
}

bool forwardable(Orvek& o, const std::string& area) {
  // The queue record must hold the tag whole, or the confirmation could not be matched.
  if (area.empty() || area.size() >= decltype(areafwrd_t::name)::kSize) return false;
  // The areas are told apart by the part of a tag an area name holds: another area, or
  // another tag on its way, that shares it would leave the new area unreachable.
  if (findtag(o, area)) return false;
  constexpr size_t kCut = decltype(echoarea::name)::kSize - 1;
  if (area.size() < kCut) return true;
  readyque(o);
  const std::string key = Upper(area);
  for (const auto& [name, count] : o.cache.queindex.pending)
    if (name.size() >= kCut && name != key && name.compare(0, kCut, key, 0, kCut) == 0)
      return false;
  return true;
}

bool lookfarea(Orvek& o, const std::string& area, foffer* offer) {
  return WalkLists(o, area, [&](node& n, aforward_t& fw, const std::string& desc) {
    if (offer) *offer = foffer{&n, &fw, desc};
    return true;
  });
}

int findfarea(Orvek& o, const std::string& area, const fidomsg* req) {
  if (!forwardable(o, area)) return 0;
  readyque(o);
  fidonode downlink;
  if (req) downlink = origof(*req);
  bool failed = false;
  bool done = WalkLists(o, area, [&](node& n, aforward_t& fw, const std::string& desc) {
    // The downlink has asked for this area already: its request stands.
    if (queasked(o, area, downlink)) return true;
    // The file must take a record (it is written later, under its lock), and what other
    // programs appended to it since it was read is looked at.
    int fd = OpenQueue(o);
    if (fd < 0) {
      failed = true;
      return false;
    }
    syncque(o, fd);
    o.env.Close(fd);
    // The uplink has been asked already when a record of this area is pending.
    const bool pending = quepending(o, area);

    areafwrd_t rec;
    rec.name = area;
    rec.desc = desc;
    if (req) {
      rec.user = req->from.str();
      rec.areafix = req->to.str();
      rec.downlink = downlink;
      rec.callednode = destof(*req);
    }
    rec.uplink = n.node[0];
    rec.mynode = fw.node;
    rec.deleted = 0;
    // Pending from here on, while its request and the record itself wait: a later request
    // for the area asks the uplink no second time.
    queplan(o, rec);
    if (pending) {
      Record(o, rec, o.deferred.work);
      return true;
    }
    if (SendRequest(o, n, fw, area, rec, o.deferred.work)) return true;
    failed = true;
    return false;
  });
  // A request that could not be recorded or sent stays for the next run, which asks again.
  if (!done && failed) ++o.outcome.undone;
  return done ? 1 : 0;
}

}  // namespace orvek
