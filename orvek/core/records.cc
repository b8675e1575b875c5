#include "orvek/core/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "orvek/platform/env.h"
#include "orvek/platform/text.h"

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

Orvek::Orvek(Env& e) : env(e), log(e) {
  cfg.mynode[0] = kStartAddress;
  cfg.areafix[0] = "ORVEK";
  cfg.areafix[1] = "AREAFIX";
  for (int i = 0; i < 40; ++i) rec.LANGS.text[i] = std::string(kEnglish[i]);
  rec.areas.name = "\x01";
}

namespace {

// A hash of the tag in upper case, so every spelling of a tag lands in one slot chain.
// Eight bytes a step: every line of a large configuration hashes its tag.
uint64_t TagHash(std::string_view upper_tag) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ upper_tag.size();
  const char* p = upper_tag.data();
  size_t n = upper_tag.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94D049BB133111EBULL;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

bool SameTag(const std::string& stored, std::string_view upper_tag) {
  return stored.size() == upper_tag.size() &&
         std::char_traits<char>::compare(stored.data(), upper_tag.data(), stored.size()) == 0;
}

// The tag as the index keys it: up to its first NUL, a-z in upper case. Tags longer than
// the buffer cannot be stored (a stored tag has at most 31 characters), so they are kept
// only far enough to stay longer than any stored one.
struct UpperTag {
  explicit UpperTag(std::string_view tag) {
    size_t n = 0;
    const size_t most = std::min(tag.size(), sizeof buf);
    for (uint64_t w; n + 8 <= most; n += 8) {
      std::memcpy(&w, tag.data() + n, 8);
      if (AnyZeroByte(w)) break;
      w = UpperEight(w);
      std::memcpy(buf + n, &w, 8);
    }
    while (n < tag.size() && tag[n] != '\0' && n < sizeof buf) {
      buf[n] = UpperChar(tag[n]);
      ++n;
    }
    view = std::string_view(buf, n);
  }
  char buf[64];
  std::string_view view;
};

}  // namespace

void AreaIndex::reserve(size_t n) {
  size_t want = 16;
  while (want < 2 * n) want *= 2;
  if (want > slots_.size()) Grow(want);
}

uint64_t AreaIndex::Hash(std::string_view upper_tag) const {
  if (hashed_.tag.is(upper_tag)) return hashed_.hash;
  hashed_.hash = TagHash(upper_tag);
  hashed_.tag.set(upper_tag);
  return hashed_.hash;
}

size_t AreaIndex::Probe(std::string_view upper_tag, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (slots_[i].area &&
         (slots_[i].hash != hash || !SameTag(slots_[i].area->name.str(), upper_tag)))
    i = (i + 1) & mask;
  return i;
}

echoarea* AreaIndex::find(std::string_view tag) const {
  if (used_ == 0) return nullptr;
  UpperTag t(tag);
  const uint64_t hash = Hash(t.view);
  const size_t i = Probe(t.view, hash);
  if (!slots_[i].area) {
    missed_.changes = changes_;
    missed_.hash = hash;
    missed_.slot = i;
    missed_.tag.set(t.view);
  }
  return slots_[i].area;
}

void AreaIndex::prefetch(std::string_view tag) const {
  if (used_ == 0) return;
  UpperTag t(tag);
  __builtin_prefetch(&slots_[static_cast<size_t>(Hash(t.view)) & (slots_.size() - 1)]);
}

void AreaIndex::prefetch_area(std::string_view tag) const {
  if (used_ == 0) return;
  UpperTag t(tag);
  const uint64_t hash = Hash(t.view);
  const Slot& s = slots_[static_cast<size_t>(hash) & (slots_.size() - 1)];
  if (s.area && s.hash == hash) __builtin_prefetch(s.area);
}

echoarea* AreaIndex::insert(echoarea* a) {
  if (2 * (used_ + 1) > slots_.size()) Grow(slots_.size() == 0 ? 16 : 2 * slots_.size());
  const std::string& tag = a->name.str();
  const uint64_t hash = Hash(tag);
  const bool known = missed_.changes == changes_ && missed_.hash == hash && missed_.tag.is(tag);
  size_t i = known ? missed_.slot : Probe(tag, hash);
  if (slots_[i].area) return slots_[i].area;
  slots_[i] = Slot{a, hash};
  ++used_;
  ++changes_;
  return nullptr;
}

void AreaIndex::replace(echoarea* a) {
  const std::string& tag = a->name.str();
  size_t i = Probe(tag, Hash(tag));
  if (slots_[i].area && slots_[i].area != a) {
    slots_[i].area = a;
    ++remaps_;
  }
}

void AreaIndex::Grow(size_t slots) {
  ++changes_;
  Table<Slot> old(slots);
  std::swap(old, slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.area) continue;
    // Every tag in the table differs from every other: the first free place is its own.
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (slots_[i].area) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

echoarea* newarea(Orvek& o, std::string_view tag, echoarea* after, bool sorted) {
  echoarea* a = o.rec.area_store.make();
  a->name = UpperTag(tag).view;
  const std::string_view written = tag.substr(0, tag.find('\0'));
  if (written.size() > a->name.size()) a->tag = written;
  echoarea* prev = after ? after : &o.rec.areas;
  if (sorted) {
    prev = &o.rec.areas;
    while (prev->next && CompareNoCase(prev->next->name.str(), a->name.str()) <= 0)
      prev = prev->next;
  }
  a->next = prev->next;
  prev->next = a;
  if (echoarea* there = o.rec.areaindex.insert(a)) {
    // A tag cut to the field's length can repeat (the longer tags differ, so neither finds
    // the other); the index gives the one that comes first in the list.
    for (echoarea* p = o.rec.areas.next; p && p != there; p = p->next)
      if (p == a) {
        o.rec.areaindex.replace(a);
        break;
      }
  }
  return a;
}

node* newnode(Orvek& o, node* after) {
  node* n = o.rec.node_store.make();
  n->lang = &o.rec.LANGS;
  node* prev = after ? after : &o.rec.nodes;
  n->next = nullptr;  // a new node ends the list, as its `next` is null
  prev->next = n;
  return n;
}

aforward_t* newafwrd(Orvek& o, node* n) {
  auto f = std::make_unique<aforward_t>();
  f->node = o.cfg.mynode[0];
  f->areafix = "AreaFix";
  f->added = "ADDED";
  aforward_t** tail = &n->afwrd;
  while (*tail) tail = &(*tail)->next;
  *tail = f.get();
  aforward_t* r = f.get();
  o.rec.afwrd_store.push_back(std::move(f));
  return r;
}

que_t* newque(Orvek& o, que_t* after) {
  auto q = std::make_unique<que_t>();
  que_t* prev = after ? after : &o.rec.mque;
  q->next = prev->next;
  prev->next = q.get();
  que_t* r = q.get();
  o.rec.que_store.push_back(std::move(q));
  return r;
}

nets_t* CurNet(Orvek& o) {
  if (o.cur.CURNET < 0 || static_cast<size_t>(o.cur.CURNET) >= o.rec.nets.size()) return nullptr;
  return &o.rec.nets[static_cast<size_t>(o.cur.CURNET)];
}

const std::string& langtext(const Orvek& o, const lang_t* l, int slot) {
  static const std::string kEmpty;
  if (slot < 0 || slot >= 40) return kEmpty;
  if (l && l->text[slot]) return *l->text[slot];
  if (o.rec.LANGS.text[slot]) return *o.rec.LANGS.text[slot];
  return kEmpty;
}

}  // namespace orvek
