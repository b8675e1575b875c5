#include "orvek/driver/upkeep.h"

#include <fcntl.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/log.h"
#include "orvek/core/nodeindex.h"
#include "orvek/core/queuefile.h"
#include "orvek/driver/rewrite.h"
#include "orvek/driver/scan.h"
#include "orvek/forward/forward.h"
#include "orvek/platform/text.h"
#include "orvek/request/domsg.h"

namespace orvek {

namespace {

// Whether a message from the uplink is a reply of its area manager, as seen by one of its
// forward settings.
bool FromAreaManager(const fidomsg& msg, const aforward_t& fw, std::string_view text) {
  const std::string from = Upper(msg.from);
  const std::string subject = Upper(msg.subject);
  const std::string name = Upper(fw.retname.empty() ? fw.areafix.str() : fw.retname.str());
  return from.find(name) != std::string::npos || subject.find("AREAFIX") != std::string::npos ||
         from.find("AREAFIX") != std::string::npos || text.find("--- Area") != std::string::npos;
}

// Whether a queued name can stand as an area tag on an EchoArea line: a record written by
// hand (orvekpend ADD) may hold blanks or control bytes, which would split the line.
bool TagWord(const std::string& name) {
  if (name.empty()) return false;
  for (char ch : name)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F) return false;
  return true;
}

// The last area of the list (the head when there is none).
echoarea* LastArea(Orvek& o) {
  echoarea* a = &o.rec.areas;
  while (a->next) a = a->next;
  return a;
}

// One uplink reply being checked against the forward queue.
class Confirmation {
 public:
  Confirmation(Orvek& o, const fidomsg& msg, const killmsg_t& dispose)
      : o_(o), orig_(origof(msg)), dest_(destof(msg)), dispose_(dispose) {}

  // The reply goes once it has brought an area and its node, unless an entry it confirms
  // could not be carried out: then it stays, to confirm that entry in the next run.
  void Finish() {
    if (due_ && !failed_) dispose_();
  }

  // Checks one line of the reply with the forward setting `fw`.
  void Line(std::string_view line, aforward_t& fw) {
    std::string_view rest = line;
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    size_t cut = 0;
    while (cut < rest.size() && !IsBlank(rest[cut])) ++cut;
    const std::string first(rest.substr(0, cut));
    if (first.empty()) return;
    rest.remove_prefix(cut);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    const std::string upper = Upper(std::string(rest));
    const std::string& added = fw.added.str();
    // The entries the line can name: "AREA ... ADDED ..." names AREA, "ADDED AREA" names
    // AREA; looked up by name, so a long reply against a long queue costs their sum.
    Index();
    std::vector<Entry> cands;
    auto take = [&](const std::string& key) {
      auto it = byname_.find(key);
      if (it != byname_.end()) cands.insert(cands.end(), it->second.begin(), it->second.end());
    };
    const std::string key = Upper(first);
    if (upper.find(added) != std::string::npos) take(key);
    if (EqualNoCase(first, added) && upper != key) take(upper);
    if (cands.empty()) return;
    // In queue order, as a walk of the queue would meet them.
    std::sort(cands.begin(), cands.end(),
              [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
    for (const Entry& e : cands) {
      que_t* q = e.q;
      const std::string& name = q->name.str();
      if (TagWord(name) && cmpnode(o_, q->uplink, orig_) && cmpnode(o_, q->mynode, dest_) &&
          Confirm(*q, fw))
        Remove(q);  // done: it matches nothing more in this run
    }
  }

 private:
  struct Entry {
    size_t seq;  // place in the queue when the index was made
    que_t* q;
  };

  // The pending entries by upper-case name, and each entry's predecessor in the list, made
  // when the first line is checked.
  void Index() {
    if (indexed_) return;
    indexed_ = true;
    size_t seq = 0;
    for (que_t* prev = &o_.rec.mque; prev->next; prev = prev->next) {
      que_t* q = prev->next;
      byname_[Upper(q->name.str())].push_back(Entry{seq++, q});
      prevof_[q] = prev;
    }
  }

  // Takes a confirmed entry out of the queue and the index.
  void Remove(que_t* q) {
    que_t* prev = prevof_[q];
    prev->next = q->next;
    if (q->next) prevof_[q->next] = prev;
    prevof_.erase(q);
    auto it = byname_.find(Upper(q->name.str()));
    if (it != byname_.end()) std::erase_if(it->second, [q](const Entry& e) { return e.q == q; });
  }

  bool indexed_ = false;
  std::unordered_map<std::string, std::vector<Entry>> byname_;
  std::unordered_map<que_t*, que_t*> prevof_;

  // Carries out a confirmed queue entry; false when its record cannot be had (the entry
  // then stays pending).
  bool Confirm(que_t& q, aforward_t& fw) {
    areafwrd_t rec;
    int fd = o_.env.Open(o_.cfg.fwrdque, O_RDONLY);
    if (fd < 0) {
      outlog(o_, strf("Could not open area forward file '%s'", o_.cfg.fwrdque.c_str()), "?");
      failed_ = true;
      return false;
    }
    // The record where the run read it, or where orvekpend has moved it since.
    areafwrd_t want;
    want.name = q.name;
    want.uplink = q.uplink;
    want.mynode = q.mynode;
    want.downlink = q.downlink;
    const int64_t at = FindRecord(o_, fd, q.pos, want, rec);
    o_.env.Close(fd);
    if (at == -2) {
      outlog(o_, strf("Could not read area forward file '%s'", o_.cfg.fwrdque.c_str()), "?");
      failed_ = true;
      return false;
    }
    if (at == -1) return true;  // removed or marked done by another program meanwhile

    const std::string name = q.name.str();
    bool created = false;
    if (const echoarea* other = findtag(o_, name); other && !tagof(*other, name)) {
      // An area name holds the first 31 characters of a tag: this one would be that area's.
      // The entry stays pending until the sysop settles it.
      outlog(o_,
             strf("Area %s not created: its first 31 characters name area %s", name.c_str(),
                  tagtext(*other).c_str()),
             "?");
      failed_ = true;
      return false;
    }
    if (!findarea(o_, name)) {
      bool inbbs = false;
      // Without its configuration lines the area would not outlive the run: the record
      // stays pending and the reply where it is, so the next run tries again.
      if (!appendarea(o_, name, q.uplink, fw, rec.desc, &inbbs)) {
        failed_ = true;
        return true;
      }
      echoarea* a = newarea(o_, name, LastArea(o_), false);
      a->shortdesc = shown(rec.desc.str());
      a->level = fw.level;
      a->group = fw.group;
      // The AREAS.BBS-format file got the area's line: its links belong there, as for an
      // area read from both files; on the EchoArea line too they would be read twice.
      a->xopts = inbbs ? XO_AREASBBS : 0;
      a->changed = 1;
      a->nodes[0] = q.uplink;
      a->nodeopt[0] = 0;
      o_.outcome.CHANGE = 1;
      created = true;
    }
    // The record is marked done once the configuration that holds the area is saved, and
    // the node that asked has been answered; a run that cannot do both leaves the record
    // for the next run, which confirms the entry again.
    const int32_t pos = static_cast<int32_t>(at);
    auto done = [this, pos, rec] {
      o_.deferred.aftersave.push_back({o_.deferred.work, [pos, rec](Orvek& ob) {
                                         markdone(ob, pos, rec);
                                         return true;  // a record not marked is confirmed again
                                       }});
    };

    // The node that asked is linked by a request made up on its behalf, also when the area
    // came from another entry or was there already: being linked is what it asked for.
    node* n = nodebyaddr(o_, rec.downlink);
    if (!n) {
      done();
      return true;
    }
    fidomsg m;
    m.from = rec.user.str();
    m.to = rec.areafix.empty() ? o_.cfg.areafix[0].str() : rec.areafix.str();
    m.subject = n->password.str();
    setorig(m, rec.downlink);
    setdest(m, rec.callednode);
    std::string text = linkline(rec.name.str()) + "\r---\r";
    // Made up here: its reply answers no MSGID.
    if (CarryOut(o_, m, text, "AutoForward", {}).whole)
      done();
    else
      failed_ = true;
    if (created) due_ = true;
    return true;
  }

  Orvek& o_;
  const fidonode orig_;
  const fidonode dest_;
  const killmsg_t& dispose_;
  bool due_ = false;     // an area was created and its node's request made up
  bool failed_ = false;  // a confirmed entry was left pending
};

// The unlink request for an area left with its uplink alone.
void dropone(Orvek& o, echoarea& a, const fidonode& last, bool& opened) {
  node* n = nodebyaddr(o, last);
  if (!n || !n->afwrd) {
    outlog(o,
           strf("Area %s not auto-deleted. No area forwarding info for node %s", tagtext(a).c_str(),
                pnode(n ? n->node[0] : last).c_str()),
           "?");
    return;
  }
  if (!opened) {
    opencurnet(o);
    opened = true;
  }
  // The uplink knows the area by its whole tag.
  const std::string& tag = tagtext(a);
  if (!sendupreq(o, *n, *n->afwrd, last, "-" + tag + "\r---\r")) {
    // The area stays (and is tried again next run) rather than go while the uplink goes on
    // sending it.
    outlog(o,
           strf("Could not send message to %s (Killed empty area '%s')", pnode(last).c_str(),
                tag.c_str()),
           "?");
    return;
  }
  outlog(o, strf("Sent message to %s (Killed empty area '%s')", pnode(last).c_str(), tag.c_str()),
         ":");
  a.xopts |= XO_KILLED;
  a.changed = 1;
  o.outcome.CHANGE = 1;
}

}  // namespace

void chkuplink(Orvek& o, fidomsg& msg, std::string& text, const killmsg_t& dispose) {
  node* up = nodebyaddr(o, origof(msg));
  if (!up) return;
  std::string_view body(text);
  body = body.substr(0, body.find('\0'));
  Confirmation c(o, msg, dispose);
  for (aforward_t* fw = up->afwrd; fw && o.rec.mque.next; fw = fw->next) {
    if (!FromAreaManager(msg, *fw, body)) continue;
    size_t at = 0;
    while (at <= body.size() && o.rec.mque.next) {
      size_t end = body.find_first_of(std::string_view("\r\n\x8d", 3), at);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(at, end - at);
      at = end + 1;
      if (line.empty() || line[0] == '\x01') continue;
      if (line.substr(0, 3) == "---" && (line.size() < 4 || line[3] != '-')) continue;
      c.Line(line, *fw);
    }
  }
  c.Finish();
}

void dropempty(Orvek& o) {
  bool opened = false;  // nets[0] is opened before the first message, if any
  for (echoarea* a = o.rec.areas.next; a; a = a->next) {
    if ((a->xopts & (XO_AUTOREMOVE | XO_PASSTHRU)) != (XO_AUTOREMOVE | XO_PASSTHRU)) continue;
    int links = 0;
    const fidonode* last = nullptr;
    for (const fidonode& n : a->nodes)
      if (n.zone != 0) {
        ++links;
        last = &n;
      }
    if (links != 1) continue;
    dropone(o, *a, *last, opened);
  }
  if (opened) closecurnet(o);
}

}  // namespace orvek
