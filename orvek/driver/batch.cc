#include "orvek/driver/batch.h"

#include <fcntl.h>

#include <climits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvek/config/lang.h"
#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/groups.h"
#include "orvek/core/log.h"
#include "orvek/core/nodeindex.h"
#include "orvek/driver/scan.h"
#include "orvek/forward/forward.h"
#include "orvek/output/notify.h"
#include "orvek/output/writer.h"
#include "orvek/platform/text.h"
#include "orvek/request/links.h"
#include "orvek/request/listings.h"

namespace orvek {

namespace {

// Every word of an argument. The operator's list is taken whole: a fixed table of words
// would silently leave areas or groups out.
std::vector<std::string> Words(const std::string& arg) {
  std::vector<std::string> w;
  getopt(arg, w, INT_MAX);
  return w;
}

// The messages of one step go into nets[0]. A Squish base there is opened right before the
// first of them (a step that writes nothing leaves it alone) and closed when the step ends,
// once the requests to uplinks held back meanwhile have gone out.
class NetmailStep {
 public:
  explicit NetmailStep(Orvek& o) : o_(o) {}
  NetmailStep(const NetmailStep&) = delete;
  NetmailStep& operator=(const NetmailStep&) = delete;
  ~NetmailStep() {
    if (!opened_) return;
    sendheld(o_);
    closecurnet(o_);
  }
  void Open() {
    if (opened_) return;
    opened_ = true;
    opencurnet(o_);
  }

 private:
  Orvek& o_;
  bool opened_ = false;
};

// The address of a node given on the command line; parts left out come from `ref`.
fidonode Address(Orvek& o, const std::string& text, const fidonode& ref) {
  fidonode a;
  getnode(o, text, a, ref);
  return a;
}

// A node record standing for an address given on the command line.
node Standin(const fidonode& addr) {
  node n;
  n.node[0] = addr;
  return n;
}

killplan_t Kill(Orvek& o, const std::string& arg) {
  killplan_t plan;
  std::unordered_set<const echoarea*> seen;
  for (const std::string& w : Words(arg)) {
    echoarea* a = findarea(o, w);
    if (!a) {
      outlog(o, strf("%s not found!", w.c_str()), "?");
      o.env.Err(strf("'%s' not found!\n", w.c_str()));
      continue;
    }
    // An area named twice is killed once and listed once.
    if (seen.insert(a).second)
      plan.areas.push_back(
          {a, Upper(w), (a->xopts & XO_ECHOAREA) != 0, (a->xopts & XO_AREASBBS) != 0});
    // The area stays marked as listed in the AREAS.BBS-format file: its line there goes too,
    // and that file must be saved for the kill to hold.
    a->xopts = static_cast<char>(XO_KILLED | (a->xopts & XO_AREASBBS));
    a->changed = 1;
    o.outcome.CHANGE = 1;
  }
  if (plan.areas.empty()) return plan;

  // The nodes linked to the killed areas, each with the areas it had in argument order:
  // found through the links, so a hub with thousands of nodes costs no more than its links.
  // Default entries stand for senders without an entry of their own and are never found.
  std::unordered_map<const node*, std::vector<size_t>> had;
  for (size_t k = 0; k < plan.areas.size(); ++k)
    for (const fidonode& s : plan.areas[k].area->nodes) {
      if (s.zone == 0) continue;  // a free slot
      const node* n = nodebyaddr(o, s);
      if (!n) continue;
      std::vector<size_t>& v = had[n];
      if (v.empty() || v.back() != k) v.push_back(k);
    }
  for (const node* n = o.rec.nodes.next; n; n = n->next) {
    auto it = had.find(n);
    if (it != had.end()) plan.notices.emplace_back(n, std::move(it->second));
  }
  return plan;
}

void Notify(Orvek& o, const BatchArgs& b) {
  NetmailStep step(o);
  const arealinks links(o);
  auto one = [&](const fidonode& addr) {
    if (nodebyaddr(o, addr)) step.Open();  // an unknown node is only logged
    send_notify(o, addr, &links);
  };
  if (!b.notify_nodes.empty()) {
    // Each address is read relative to the one before it.
    fidonode ref = o.cfg.mynode[0];
    for (const std::string& text : b.notify_nodes) {
      ref = Address(o, text, ref);
      one(ref);
    }
    return;
  }
  for (node* n = o.rec.nodes.next; n; n = n->next) {
    if (n->is_default() || n->groups.str().find('#') != std::string::npos) continue;
    one(n->node[0]);
  }
}

void List(Orvek& o, const std::string& file, const std::string& groups) {
  // The group selection: with group words the code of every word (a word not known yet
  // becomes a new group, which no area has), else the letters of the first word.
  std::vector<std::string> w = Words(groups);
  std::string sel;
  if (o.cfg.WORDGROUPS) {
    for (const std::string& word : w) {
      char g = findgroup(o, word);
      if (g != 0 && sel.find(g) == std::string::npos) sel += g;
    }
  } else if (!w.empty()) {
    sel = Upper(w[0]);
  }
  int fd = o.env.Open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    o.env.Err(strf("Could not create %s!\n", file.c_str()));
    return;
  }
  // The list is written as the body of a message would be, CR ending each line, but into
  // the plain file.
  msgfile f;
  f.open = true;
  f.buf = std::make_shared<msgtext>();
  std::string line;
  for (const echoarea* a = o.rec.areas.next; a; a = a->next) {
    // An area killed in this run leaves the configuration at its end: not on the list.
    if (a->xopts & XO_KILLED) continue;
    if (a->group == 0 || sel.find(a->group) != std::string::npos) listecho(o, *a, f, line);
  }
  bool ok = WriteFull(o.env, fd, f.buf->pending.data(), f.buf->pending.size());
  if (o.env.Close(fd) != 0) ok = false;
  if (!ok) {
    // Half a list would pass for the whole one.
    o.env.Remove(file);
    o.env.Err(strf("Could not write %s!\n", file.c_str()));
  }
}

void Drop(Orvek& o, const std::string& area, const std::string& addrtext) {
  const node t = Standin(Address(o, addrtext, o.cfg.mynode[0]));
  echoarea* a = findarea(o, area);
  if (!a) {
    o.env.Err("Area not found!");
    o.outcome.RET = 3;
    return;
  }
  const std::string addr = pnode(t.node[0]);
  if (delnode(o, *a, t) == 0) {
    outlog(o, strf(" %s Unlinked (%s)", area.c_str(), addr.c_str()), ":");
  } else {
    o.env.Err(strf("%s not linked to %s", addr.c_str(), area.c_str()));
    o.outcome.RET = 3;
  }
}

void Add(Orvek& o, const std::string& area, const std::string& addrtext, fidomsg& msg) {
  const fidonode given = Address(o, addrtext, o.cfg.mynode[0]);
  const std::string addr = pnode(given);
  int16_t result = AA_NOFORWARD;
  if (node* n = nodebyaddr(o, given)) {
    // A request from the node, as if it had sent one: a request to an uplink takes its
    // names and addresses from here.
    msg = fidomsg();
    msg.to = "Orvek";
    msg.from = "Sysop";
    const fidonode& me = o.cfg.mynode[0];
    setdest(msg, me);
    setorig(msg, given);
    o.cur.MSG = &msg;
    NetmailStep step(o);
    // An area not carried here may be requested from an uplink: a message, and the queue
    // record that follows it.
    if (!findarea(o, areaword(area))) step.Open();
    result = 1;
    o.deferred.work = ++o.deferred.works;
    addarea(o, area, *n, result, 0, &msg);
    o.deferred.work = 0;
  }
  switch (result) {
    case AA_DONE:
    case AA_FORWARDED:
      outlog(o, strf(" %s Linked (%s)", area.c_str(), addr.c_str()), ":");
      break;
    case AA_FULL: {
      std::string text = strf(MAXNODE, area.c_str(), addr.c_str());
      outlog(o, text, "?");
      o.env.Err(text);
      o.outcome.RET = 3;
      break;
    }
    case AA_LEVEL:
    case AA_GROUP:
    case AA_NOTFOUND:
    case AA_ALREADY:
    case AA_REFUSED:
    case AA_NOFORWARD:
      o.env.Err(strf("Can't add %s to '%s'!\n", addrtext.c_str(), area.c_str()));
      break;
    default:
      break;
  }
}

}  // namespace

killplan_t batchops(Orvek& o, const BatchArgs& b, fidomsg& msg) {
  auto ready = [](const BatchArgs::Op& op) { return op.given && op.complete; };
  killplan_t kills;
  if (ready(b.kill)) kills = Kill(o, b.kill.args[0]);
  if (b.notify) {
    Notify(o, b);
    o.cur.MSG = &msg;
  }
  if (ready(b.list)) List(o, b.list.args[0], b.list.args[1]);
  if (ready(b.drop)) Drop(o, b.drop.args[0], b.drop.args[1]);
  if (ready(b.add)) Add(o, b.add.args[0], b.add.args[1], msg);
  return kills;
}

std::vector<bool> killsaved(Orvek& o, const killplan_t& plan, bool cfgsaved, bool bbssaved) {
  std::vector<bool> saved;
  for (const killplan_t::area_t& k : plan.areas) {
    const bool ok = (!k.incfg || cfgsaved) && (!k.inbbs || bbssaved);
    saved.push_back(ok);
    if (ok) continue;
    const char* why = "the configuration could not be saved";
    outlog(o, strf("%s not killed, %s", k.name.c_str(), why), "?");
    o.env.Err(strf("'%s' not killed, %s!\n", k.name.c_str(), why));
  }
  return saved;
}

void killnotices(Orvek& o, const killplan_t& plan, bool cfgsaved, bool bbssaved) {
  killnotices(o, plan, killsaved(o, plan, cfgsaved, bbssaved));
}

void killnotices(Orvek& o, const killplan_t& plan, const std::vector<bool>& saved) {
  fidomsg msg;
  NetmailStep step(o);
  for (const auto& [n, had] : plan.notices) {
    std::string lines;
    for (size_t k : had)
      if (saved[k]) lines += strf(" %-*s\r", o.cfg.AREALEN, plan.areas[k].name.c_str());
    if (lines.empty()) continue;
    step.Open();
    notice nt = opennotice(o, msg, n->node[0], *n, LangText::kKilledAreasSubject);
    msgput(o, langtext(o, n->lang, LangText::kDroppedAreas) + "\r\r" + lines, nt.f);
    endnotice(o, nt, "Killed Area");
    o.env.Out(strf("Notifying %s of killed areas.\n", pnode(n->node[0]).c_str()));
  }
}

}  // namespace orvek
