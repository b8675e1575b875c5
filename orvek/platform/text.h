// Text helpers every folder uses: blanks and case, the word splitter, printf into a
// std::string, numbers as atoi reads them, and text from outside made safe to show. They
// stand at the bottom, so that the platform layer can use them too.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// The blank that separates words: a space or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// a-z made A-Z, every other byte kept: names, tags and keywords are ASCII.
inline char UpperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Eight bytes with a-z made A-Z (other bytes kept): tags and keywords are compared without
// regard to case, eight letters a step.
inline uint64_t UpperEight(uint64_t w) {
  const uint64_t low7 = w & 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t from_a = low7 + 0x1F1F1F1F1F1F1F1FULL;  // high bit where low7 >= 'a'
  const uint64_t past_z = low7 + 0x0505050505050505ULL;  // high bit where low7 > 'z'
  const uint64_t lower = from_a & ~past_z & ~w & 0x8080808080808080ULL;
  return w - (lower >> 2);  // 0x80 >> 2 is the distance from a to A
}
// Whether any of eight bytes is 0.
inline bool AnyZeroByte(uint64_t w) {
  return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0;
}

// Where the first byte `c` of `v` is (npos when none). Fields and lines are short: they are
// looked at eight bytes a step here, where a call to memchr costs more than the search.
inline size_t FindByte(std::string_view v, char c) {
  if (v.size() > 128) return v.find(c);
  const uint64_t all = 0x0101010101010101ULL * static_cast<unsigned char>(c);
  size_t i = 0;
  for (uint64_t w; i + 8 <= v.size(); i += 8) {
    std::memcpy(&w, v.data() + i, 8);
    if (AnyZeroByte(w ^ all)) break;
  }
  for (; i < v.size(); ++i)
    if (v[i] == c) return i;
  return std::string_view::npos;
}

// Case-blind ASCII comparisons. Inline: the configuration rewrite asks them of every line.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}
inline bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}
int CompareNoCase(std::string_view a, std::string_view b);
std::string Upper(std::string s);

// Splits `buf` at blanks and tabs into at most `max` words; when text remains after them,
// one more entry holds that rest unsplit. Returns the number of entries plus one (for the
// closing null entry of the C interface).
int getopt(std::string_view buf, std::vector<std::string>& opt, int max);
// The same, with the entries pointing into `buf` (valid while its text is).
int getopt(std::string_view buf, std::vector<std::string_view>& opt, int max);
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
    while (i < rest_.size() && IsBlank(rest_[i])) ++i;
    if (i == rest_.size()) return false;
    size_t j = i;
    while (j < rest_.size() && !IsBlank(rest_[j])) ++j;
    w = rest_.substr(i, j - i);
    rest_.remove_prefix(j);
    return true;
  }
  // The next word, a quoted one holding blanks taken whole (quotedend).
  bool nextquoted(std::string_view& w) {
    size_t i = 0;
    while (i < rest_.size() && IsBlank(rest_[i])) ++i;
    if (i == rest_.size()) return false;
    const size_t j = quotedend(rest_, i);
    w = rest_.substr(i, j - i);
    rest_.remove_prefix(j);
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
// Decimal number as C's atoi reads it (sign, digits; none gives 0), kept to `int`.
long atonum(std::string_view s);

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
std::string vstrf(const char* fmt, va_list ap);
// strf(fmt, a, b) for a format whose only conversions are two %s (and %%), filled in
// without printf: most request lines log such a line. Texts are taken up to a NUL, as %s
// takes them.
std::string FormatTwo(const char* fmt, std::string_view a, std::string_view b);

}  // namespace orvek
