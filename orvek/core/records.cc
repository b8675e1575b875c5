#include "orvek/core/records.h"

#include "orvek/platform/path.h"

namespace orvek {

namespace {

// The built-in English texts of the default language, by slot.
const char* const kEnglish[40] = {
    "aka",
    "Area",
    "Status",
    "Your Orvek Request",
    "Unlinked",
    "Already unlinked",
    "Unchanged-Level too low",
    "Unchanged-Not in group",
    "Not found",
    "Not rescaned (Area not linked)",
    "Rescan not available",
    "Rescaned",
    "Already linked",
    "Sorry, maximum nodes/area reached",
    "Sorry, your node cannot request additional areas",
    "Added",
    "Areas available from",
    "Note, a '*' indicates you're linked with that area.",
    "Orvek Help",
    "Linked Area List Request",
    "Unlinked Area List Request",
    "Area List Request",
    "Your node is unknown!",
    "Please netmail the sysop and ask to be added.",
    "Your password of is incorrect!",
    "Sorry, your node cannot area forward.",
    "Area forwarded.",
    "Password",
    "Changed",
    "Language",
    "Unknown language",
    "You cannot change your settings!",
    "Forward Requests List",
    "Also available:",
    "Fowarded Requests:",
    "request forwarded to",
    "Please check the following list against your EchoMail control file.",
    "Your linked areas",
    "Unfortunately the following area(s) have been dropped:",
    "Killed areas",
};

}  // namespace

Orvek::Orvek(Env& e) : env(e) {
  mynode[0] = kStartAddress;
  areafix[0] = "ORVEK";
  areafix[1] = "AREAFIX";
  for (int i = 0; i < 40; ++i) LANGS.text[i] = std::string(kEnglish[i]);
  areas.name = "\x01";
}

echoarea* newarea(Orvek& o, const std::string& tag, echoarea* after, bool sorted) {
  auto a = std::make_unique<echoarea>();
  a->name = Upper(tag);
  const std::string_view written = std::string_view(tag).substr(0, tag.find('\0'));
  if (written.size() > a->name.size()) a->tag = written;
  echoarea* prev = after ? after : &o.areas;
  if (sorted) {
    prev = &o.areas;
    while (prev->next && CompareNoCase(prev->next->name, a->name) <= 0) prev = prev->next;
  }
  a->next = prev->next;
  prev->next = a.get();
  echoarea* r = a.get();
  auto [it, added] = o.areaindex.emplace(r->name.str(), r);
  if (!added) {
    // A tag cut to the field's length can repeat (the longer tags differ, so neither finds
    // the other); the index gives the one that comes first in the list.
    for (echoarea* p = o.areas.next; p && p != it->second; p = p->next)
      if (p == r) {
        it->second = r;
        break;
      }
  }
  o.area_store.push_back(std::move(a));
  return r;
}

node* newnode(Orvek& o, node* after) {
  auto n = std::make_unique<node>();
  n->lang = &o.LANGS;
  node* prev = after ? after : &o.nodes;
  n->next = nullptr;  // a new node ends the list, as its `next` is null
  prev->next = n.get();
  node* r = n.get();
  o.node_store.push_back(std::move(n));
  return r;
}

aforward_t* newafwrd(Orvek& o, node* n) {
  auto f = std::make_unique<aforward_t>();
  f->node = o.mynode[0];
  f->areafix = "AreaFix";
  f->added = "ADDED";
  aforward_t** tail = &n->afwrd;
  while (*tail) tail = &(*tail)->next;
  *tail = f.get();
  aforward_t* r = f.get();
  o.afwrd_store.push_back(std::move(f));
  return r;
}

que_t* newque(Orvek& o, que_t* after) {
  auto q = std::make_unique<que_t>();
  que_t* prev = after ? after : &o.mque;
  q->next = prev->next;
  prev->next = q.get();
  que_t* r = q.get();
  o.que_store.push_back(std::move(q));
  return r;
}

nets_t* CurNet(Orvek& o) {
  if (o.CURNET < 0 || static_cast<size_t>(o.CURNET) >= o.nets.size()) return nullptr;
  return &o.nets[static_cast<size_t>(o.CURNET)];
}

const std::string& langtext(const Orvek& o, const lang_t* l, int slot) {
  static const std::string kEmpty;
  if (slot < 0 || slot >= 40) return kEmpty;
  if (l && l->text[slot]) return *l->text[slot];
  if (o.LANGS.text[slot]) return *o.LANGS.text[slot];
  return kEmpty;
}

}  // namespace orvek
