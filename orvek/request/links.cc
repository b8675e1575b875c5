#include "orvek/request/links.h"

#include <fcntl.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/log.h"
#include "orvek/core/nodeindex.h"
#include "orvek/forward/forward.h"
#include "orvek/platform/env.h"
#include "orvek/platform/text.h"

namespace orvek {

namespace {

bool HasMark(const node& n, char mark) { return n.groups.str().find(mark) != std::string::npos; }

// An address as one number: on a little-endian machine the record itself, read whole.
uint64_t Key(const fidonode& a) {
  static_assert(sizeof(fidonode) == sizeof(uint64_t));
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t k;
    std::memcpy(&k, &a, sizeof k);
    return k;
  }
  return (static_cast<uint64_t>(a.point) << 48) | (static_cast<uint64_t>(a.node) << 32) |
         (static_cast<uint64_t>(a.net) << 16) | a.zone;
}

// Whether any of the n slots at p holds the address `want` (compared whole: an address,
// whose zone is never 0, never equals an empty slot). Most areas a listing asks about do
// not hold the node, so this runs over every slot of every area of a hub: two slots at a
// time where the processor compares in 128-bit registers.
bool AnyEqual(const fidonode* p, size_t n, const fidonode& want) {
  const uint64_t w = Key(want);
  size_t i = 0;
  bool hit = false;
#if defined(__SSE2__)
  const __m128i ww = _mm_set1_epi64x(static_cast<long long>(w));
  __m128i acc = _mm_setzero_si128();
  for (; i + 2 <= n; i += 2) {
    __m128i e = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), ww);
    // A slot is equal when both its 32-bit halves are.
    acc = _mm_or_si128(acc, _mm_and_si128(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1))));
  }
  hit = _mm_movemask_epi8(acc) != 0;
#endif
  for (; i < n; ++i) hit |= Key(p[i]) == w;
  return hit;
}

bool GreaterZnn(const fidonode& a, const fidonode& b) {
  if (a.zone != b.zone) return a.zone > b.zone;
  if (a.net != b.net) return a.net > b.net;
  return a.node > b.node;
}

}  // namespace

std::string areaword(std::string_view text) {
  std::string name;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7F) break;
    name += UpperChar(ch);
  }
  return name;
}

namespace {

// A link request for an area not carried here, which an uplink may offer.
int16_t Forward(Orvek& o, const std::string& name, const node& n, const fidomsg* req) {
  // The uplink's confirmation links the node that has the requester's address: a sender
  // served under the default entry has none, and would never be linked to the area.
  const bool linkable = req && nodebyaddr(o, origof(*req));
  // Such a node is told that the area could be forwarded, but nothing is queued or sent
  // on its behalf.
  if (HasMark(n, '*') || !linkable) return lookfarea(o, name, nullptr) ? AA_NOFORWARD : AA_NOTFOUND;
  // A tag that could not be carried whole to the area's creation is refused before
  // anything goes out.
  if (!forwardable(o, name)) return lookfarea(o, name, nullptr) ? AA_BADTAG : AA_NOTFOUND;
  return findfarea(o, name, req) ? AA_FORWARDED : AA_NOTFOUND;
}

}  // namespace

std::string addarea(Orvek& o, std::string_view area, node& n, int16_t& cmd, char rescan,
                    const fidomsg* req) {
  std::string name = areaword(area);
  const bool link = cmd == 1;
  echoarea* a = name.empty() ? nullptr : findarea(o, name);
  if (!a) {
    cmd = AA_NOTFOUND;
    // -f switches forwarding off entirely.
    if (link && !name.empty() && !o.cfg.fwrdque.empty() && !o.cfg.NOAFWRD)
      cmd = Forward(o, name, n, req);
    return name;
  }
  if (rescan) {
    if (findnode(o, *a, n) >= 0) {
      if (o.cur.ECHOTOSS_LOG >= 0) {
        std::string line = name + "\r\n";
        const off_t at = o.env.Seek(o.cur.ECHOTOSS_LOG, 0, SEEK_CUR);
        if (!WriteFull(o.env, o.cur.ECHOTOSS_LOG, line.data(), line.size())) {
          // No piece of the line may reach the rescan program; the request that asked stays
          // for the next run.
          if (at >= 0 && o.env.Truncate(o.cur.ECHOTOSS_LOG, at) == 0)
            o.env.Seek(o.cur.ECHOTOSS_LOG, at, SEEK_SET);
          outlog(o,
                 strf("Could not write rescan list '%s' (%s)", o.cfg.ET_LOG.c_str(), name.c_str()),
                 "?");
          ++o.outcome.undone;
        }
      }
      cmd = AA_RESCANNED;
    } else {
      cmd = AA_NOTLINKED_RESCAN;
    }
    return name;
  }
  if (int r = chkarea(n, *a)) {
    cmd = static_cast<int16_t>(r);
    return name;
  }
  if (link) {
    if (HasMark(n, '!')) {
      cmd = AA_REFUSED;
    } else {
      int r = addnode(o, *a, n);
      cmd = static_cast<int16_t>(r == 1 ? AA_ALREADY : r == 2 ? AA_FULL : AA_DONE);
    }
  } else {
    cmd = static_cast<int16_t>(delnode(o, *a, n) == 1 ? AA_REFUSED : AA_DONE);
  }
  return name;
}

int chkarea(const node& n, uint16_t level, char group) {
  if (n.level < level) return 1;
  if (group != 0 && !HasMark(n, group)) return 2;
  return 0;
}

int chkarea(const node& n, const echoarea& a) { return chkarea(n, a.level, a.group); }

LinkFinder::LinkFinder(const Orvek& o, const node& n) : nozone_(o.cfg.NOZONE != 0) {
  // The node's addresses as numbers, the zone left out with NOZONE: each slot then costs a
  // compare per address, as cmpnodes would decide it.
  const uint64_t zone = Key(fidonode{0xFFFF, 0, 0, 0});
  mask_ = nozone_ ? ~zone : ~0ULL;
  while (count_ < n.node.size() && n.node[count_].zone != 0) {
    addr_[count_] = n.node[count_];
    key_[count_] = Key(n.node[count_]) & mask_;
    ++count_;
  }
}

int LinkFinder::find(const echoarea& a) const {
  constexpr size_t kOwn = LinkSlots<fidonode>::kInline;
  const fidonode* more = a.nodes.more_slots();
  if (!nozone_) {
    bool held = false;
    for (size_t j = 0; j < count_ && !held; ++j)
      held = AnyEqual(a.nodes.own_slots(), kOwn, addr_[j]) ||
             (more && AnyEqual(more, 64 - kOwn, addr_[j]));
    if (!held) return -1;
  }
  // Which slot: the first that holds one of the addresses.
  const uint64_t zone = Key(fidonode{0xFFFF, 0, 0, 0});
  const int slots = more ? 64 : static_cast<int>(kOwn);
  for (int i = 0; i < slots; ++i) {
    const uint64_t k = Key(a.nodes[i]);
    if ((k & zone) == 0) continue;  // an empty slot
    for (size_t j = 0; j < count_; ++j)
      if ((k & mask_) == key_[j]) return i;
  }
  return -1;
}

int findnode(const Orvek& o, const echoarea& a, const node& n) { return LinkFinder(o, n).find(a); }

int addnode(Orvek& o, echoarea& a, const node& n) {
  if (findnode(o, a, n) >= 0) return 1;
  int slot = -1;
  const auto& slots = std::as_const(a.nodes);
  for (int i = 0; i < 64; ++i)
    if (slots[i].zone == 0) {
      slot = i;
      break;
    }
  if (slot < 0) return 2;
  fidonode addr = n.node[0];
  if (a.group != 0)
    for (int j = 1; j < 6 && n.node[j].zone != 0; ++j)
      if (n.akagroup[j] == a.group) {
        addr = n.node[j];
        break;
      }
  a.nodes[slot] = addr;
  a.nodeopt[slot] = HasMark(n, '@') ? 1 : 0;
  a.changed = 1;
  o.outcome.CHANGE = 1;
  return 0;
}

int delnode(Orvek& o, echoarea& a, const node& n) {
  const LinkFinder finder(o, n);
  int i = finder.find(a);
  if (i < 0) return 1;
  // Every slot that holds the node goes: a node listed twice (or under two of its
  // addresses) that stayed in one would still get the area.
  do {
    a.nodes[static_cast<size_t>(i)].zone = 0;
  } while ((i = finder.find(a)) >= 0);
  a.changed = 1;
  o.outcome.CHANGE = 1;
  return 0;
}

void sortnodes(Orvek& o, echoarea* a) {
  if (!o.cfg.SORTNODES) return;
  // Exchange sort over all 64 positions, so that links in the last slots are sorted too.
  for (; a; a = a->next)
    for (int i = 0; i < 64; ++i) {
      // Read through a const view: an empty slot past the record's own takes no room.
      const auto& ro = std::as_const(a->nodes);
      if (ro[i].zone == 0) continue;
      for (int j = i + 1; j < 64; ++j) {
        if (ro[j].zone == 0) continue;
        if (GreaterZnn(ro[i], ro[j])) {
          std::swap(a->nodes[i], a->nodes[j]);
          a->nodeopt.swap(i, j);
        }
      }
    }
}

}  // namespace orvek
