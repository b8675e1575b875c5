// FidoNet addresses: read from text in their full and short forms, written back, compared,
// and a message's origin and destination as addresses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "orvek/core/areatags.h"
#include "orvek/core/records.h"
#include "orvek/platform/clocktext.h"
#include "orvek/platform/text.h"

namespace orvek {

// Parses an address text; parts not given come from `n` (the point never does). Sets
// o.cur.NODE to the result too.
void getnode(Orvek& o, std::string_view buf, fidonode& node, fidonode n);
// The forms a link list is written in, read in one pass: "zone:net/node", "net/node" and
// "node", each with an optional ".point", every part digits, at the start of [p, e). The
// result is getnode's (a part of 65534 is taken from `n` as a missing one). Returns the
// end of the address, or null (with `node` untouched) for text that starts otherwise:
// getnode reads that. o.cur.NODE is the caller's to set.
// The number of digits that eight bytes (in the order of the text) begin with, 0 to 8. A
// byte is a digit when its high half is 3 before and after adding 6 (0x30 to 0x39); a carry
// out of a byte past the first that is no digit changes nothing before it.
inline int leadingdigits(uint64_t w) {
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL, kThree = 0x3030303030303030ULL;
  const uint64_t other = ((w & kHigh) ^ kThree) | (((w + 0x0606060606060606ULL) & kHigh) ^ kThree);
  return other ? __builtin_ctzll(other) >> 3 : 8;  // little-endian: the first byte is the lowest
}
// The number the first n (1 to 8) bytes of w write, modulo 65536: the digits are moved to
// the end of the eight bytes behind zeros, then summed in pairs, fours and eights.
inline uint32_t digitsvalue(uint64_t w, int n) {
  uint64_t d = (w << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0FULL;
  d = (d * 2561) >> 8;
  d = ((d & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  return static_cast<uint32_t>(((d & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32) & 0xFFFF;
}
// The digits at the start of [p, e), read as getnode reads a part: each digit adds to ten
// times the number so far, modulo 65536. Returns the end of the digits (p when there are
// none). Eight bytes are looked at in one step where the text has them: a large hub's
// configuration holds a million links of a few numbers each.
[[gnu::always_inline]] inline const char* digitrun(const char* p, const char* const e,
                                                    uint32_t& value) {
  uint32_t v = 0;
  if (e - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const int n = leadingdigits(w);
    if (n == 0) {
      value = 0;
      return p;
    }
    v = digitsvalue(w, n);
    p += n;
    if (n < 8) {
      value = v;
      return p;
    }
  }
  while (p < e && static_cast<unsigned char>(*p - '0') <= 9)
    v = (v * 10 + static_cast<uint32_t>(*p++ - '0')) & 0xFFFF;
  value = v;
  return p;
}

[[gnu::always_inline]] inline const char* linkscan(const char* p, const char* const e, fidonode& node,
                                                  const fidonode& n) {
  // The parts are held as plain numbers and the address made at the end: a large hub has a
  // million links, and parts written one by one into the address are read back slowly.
  // 65534 is getnode's mark of a part not given.
  auto part = [](uint32_t v, uint32_t given) { return v == 0xFFFE ? given : v; };
  uint32_t v = 0, zone = n.zone, net = n.net, point = 0;
  const char* q = digitrun(p, e, v);
  if (q == p) return nullptr;
  p = q;
  if (p < e && *p == ':') {
    zone = part(v, n.zone);
    q = digitrun(++p, e, v);
    if (q == p || q == e || *q != '/') return nullptr;
    net = part(v, n.net);
    p = digitrun(++q, e, v);
    if (p == q) return nullptr;
  } else if (p < e && *p == '/') {
    net = part(v, n.net);
    q = digitrun(++p, e, v);
    if (q == p) return nullptr;
    p = q;
  }
  const uint32_t num = part(v, n.node);
  if (p < e && *p == '.') {
    q = digitrun(++p, e, v);
    if (q == p) return nullptr;
    p = q;
    point = v;
  }
  node = fidonode{static_cast<uint16_t>(zone), static_cast<uint16_t>(net),
                  static_cast<uint16_t>(num), static_cast<uint16_t>(point)};
  return p;
}

// The next word of `words` when it is an address of a link list (see linkscan), read in
// the same pass; false, with no word taken, for any other word or none.
inline bool nextnode(Words& words, fidonode& node, const fidonode& n) {
  std::string_view rest = words.rest();
  size_t i = 0;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  rest.remove_prefix(i);
  words.take_to(rest.data());
  const char* e = rest.data() + rest.size();
  fidonode r;
  const char* end = linkscan(rest.data(), e, r, n);
  if (!end || (end < e && !IsBlank(*end))) return false;
  node = r;
  words.take_to(end);
  return true;
}

std::string pnode(const fidonode& n);   // zone:net/node[.point]
std::string ptrznn(const fidonode& n);  // zone:net/node
std::string pfnode(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);
// Short form of `n` relative to `old`, the address written just before it.
std::string psnode(const fidonode& n, const fidonode& old);
int cmpnode(const Orvek& o, const fidonode& a, const fidonode& b);
int cmpnodes(const Orvek& o, const fidonode& a, const node& b);

// Whether a word is an address as a link list or an address line writes one: digits in
// components separated by ':', '/' and '.' in that order (zone:net/node.point, leading
// components left out, or the text starting with its first component's separator, as
// getnode reads them), optionally followed by "@domain". A word that is not one is no link:
// getnode would make it the address before it.
bool isaddress(std::string_view w);
// A message's origin and destination as addresses.
void setorig(fidomsg& m, const fidonode& n);
void setdest(fidomsg& m, const fidonode& n);
fidonode origof(const fidomsg& m);
fidonode destof(const fidomsg& m);

}  // namespace orvek
