// FidoNet addresses in their full and short text forms, the word splitter and the small
// text helpers every other module uses.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "orvek/core/records.h"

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

std::string pnode(const fidonode& n);   // zone:net/node[.point]
std::string ptrznn(const fidonode& n);  // zone:net/node
std::string pfnode(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);
// Short form of `n` relative to `old`, the address written just before it.
std::string psnode(const fidonode& n, const fidonode& old);
int cmpnode(const Orvek& o, const fidonode& a, const fidonode& b);
int cmpnodes(const Orvek& o, const fidonode& a, const node& b);

// Splits `buf` at blanks and tabs into at most `max` words; when text remains after them,
// one more entry holds that rest unsplit. Returns the number of entries plus one (for the
// closing null entry of the C interface).
int getopt(std::string_view buf, std::vector<std::string>& opt, int max);
// The same, with the entries pointing into `buf` (valid while its text is).
int getopt(std::string_view buf, std::vector<std::string_view>& opt, int max);
// Whether a word is an address as a link list or an address line writes one: digits in
// components separated by ':', '/' and '.' in that order (zone:net/node.point, leading
// components left out, or the text starting with its first component's separator, as
// getnode reads them), optionally followed by "@domain". A word that is not one is no link:
// getnode would make it the address before it.
bool isaddress(std::string_view w);
// The end of the word that starts at s[i] (not a blank): the next blank or tab, or, when the
// word opens with a double quote closed further on, the first blank or tab after the
// closing quote, so that a quoted path holds blanks. s.size() when the text ends first.
size_t quotedend(std::string_view s, size_t i);
// The words of `buf` one by one, as getopt splits them without a limit (at blanks and
// tabs; the text ends at its first NUL), without making a list: an area's links are read
// this way, a million of them in a large hub.
class Words {
 public:
  explicit Words(std::string_view buf) : rest_(buf.substr(0, FindByte(buf, '\0'))) {}
  bool next(std::string_view& w) {
    size_t i = 0;
    while (i < rest_.size() && (rest_[i] == ' ' || rest_[i] == '\t')) ++i;
    if (i == rest_.size()) return false;
    size_t j = i;
    while (j < rest_.size() && rest_[j] != ' ' && rest_[j] != '\t') ++j;
    w = rest_.substr(i, j - i);
    rest_.remove_prefix(j);
    return true;
  }
  // The next word, a quoted one holding blanks taken whole (quotedend).
  bool nextquoted(std::string_view& w) {
    size_t i = 0;
    while (i < rest_.size() && (rest_[i] == ' ' || rest_[i] == '\t')) ++i;
    if (i == rest_.size()) return false;
    const size_t j = quotedend(rest_, i);
    w = rest_.substr(i, j - i);
    rest_.remove_prefix(j);
    return true;
  }
  // The next word when it is an address of a link list (see linkscan), read in the same
  // pass; false, with no word taken, for any other word or none.
  bool nextnode(fidonode& node, const fidonode& n) {
    size_t i = 0;
    while (i < rest_.size() && (rest_[i] == ' ' || rest_[i] == '\t')) ++i;
    rest_.remove_prefix(i);
    const char* e = rest_.data() + rest_.size();
    fidonode r;
    const char* end = linkscan(rest_.data(), e, r, n);
    if (!end || (end < e && *end != ' ' && *end != '\t')) return false;
    node = r;
    rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
    return true;
  }
  // The text not taken yet, and taking it up to `p`, a place within it: for a caller that
  // walks many words in a loop of its own.
  std::string_view rest() const { return rest_; }
  void take_to(const char* p) { rest_.remove_prefix(static_cast<size_t>(p - rest_.data())); }

 private:
  std::string_view rest_;
};
// Removes trailing bytes whose signed value is at most 32; never the first character.
void trim(std::string& s);
template <size_t N>
void strzcpy(Field<N>& d, std::string_view s) {
  d = s;
}
// The area whose own tag is `area`, whole (letters compared without regard to case): a
// tag is found by its full text, never by the part of it an area name holds, so a request
// for a tag longer than an area name finds its area, and a tag that only begins like a
// longer one finds nothing.
echoarea* findarea(const Orvek& o, std::string_view area);
// The area a tag of a configuration line names: areas are kept under their tags cut to
// the length of an area name, so a longer tag finds the area it was cut to (tagof tells
// whether it is that area's own tag).
echoarea* findtag(const Orvek& o, std::string_view tag);
// Whether a configuration line's tag names `a` itself: false for a tag that differs from
// the area's own only beyond the cut, which names another area the records cannot hold.
bool tagof(const echoarea& a, std::string_view tag);
// An area's own tag, whole: as first written when longer than an area name holds.
const std::string& tagtext(const echoarea& a);
void nomem(Orvek& o, const char* s);

// `s` as a reply shows a name or description: each control byte (below 0x20, and 0x7F)
// replaced by a blank, so that text from a list or the configuration cannot end a line or
// start a kludge in a reply.
std::string shown(std::string s);
// One byte as shown() shows it.
inline char shownchar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F ? ' ' : c;
}

// `s` as the console shows text from outside: each control byte (below 0x20 except the tab)
// as ^ and a letter (0x01 reads ^A, ESC ^[), 0x7F as ^?, so that no byte of a message or a
// queue record can move the cursor or change the terminal.
std::string Visible(std::string_view s);

// printf into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// strf(fmt, a, b) for a format whose only conversions are two %s (and %%), filled in
// without printf: most request lines log such a line. Texts are taken up to a NUL, as %s
// takes them.
std::string FormatTwo(const char* fmt, std::string_view a, std::string_view b);
// A message's origin and destination as addresses.
void setorig(fidomsg& m, const fidonode& n);
void setdest(fidomsg& m, const fidonode& n);
fidonode origof(const fidomsg& m);
fidonode destof(const fidomsg& m);
// "%02d" of v appended to `out`.
void AppendTwoDigits(std::string& out, int v);
// "%02d:%02d:%02d" of the time of day appended to `out`.
void AppendClock(std::string& out, const struct tm& t);
std::string vstrf(const char* fmt, va_list ap);
// Decimal number as C's atoi reads it (sign, digits; none gives 0), kept to `int`.
long atonum(std::string_view s);

}  // namespace orvek
