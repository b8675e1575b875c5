/*
 * Out-of-line text helpers: case-blind ordering, the getopt splitter (the string form copies the
 * view form's entries), trimming, printf into a std::string, a two-%s formatter that falls back to
 * strf, an atoi-like reader, and ways to make control bytes harmless to show.
 */
#include "orvek/platform/text.h"

#include <cstdio>

namespace orvek {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(UpperChar(a[i]));
    const unsigned char y = static_cast<unsigned char>(UpperChar(b[i]));
    // Bytes are compared unsigned after upper-casing, so bytes above 0x7F sort after ASCII.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // An equal common part puts the shorter first: "ab" against "abc" gives -1.
  return a.size() < b.size() ? -1 : 1;
}

std::string Upper(std::string s) {
  for (char& c : s) c = UpperChar(c);
  return s;
}

size_t quotedend(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && s[j] == '"') {
    const size_t close = s.find('"', j + 1);
    // An unclosed quote is an ordinary word start; for `"a b" c` at 0 the close is at 4, so the
    // result is 5.
    if (close != std::string_view::npos) j = close + 1;
  }
  while (j < s.size() && !IsBlank(s[j])) ++j;
  return j;
}

int getopt(std::string_view buf, std::vector<std::string_view>& opt, int max) {
  opt.clear();
  // The text ends at its first NUL: every scan below stops there.
  const size_t n = buf.size();
  size_t i = 0;
  while (i < n && IsBlank(buf[i])) ++i;
  int taken = 0;
  while (i < n && buf[i] != '\0' && taken < max) {
    size_t start = i;
    while (i < n && buf[i] != '\0' && !IsBlank(buf[i])) ++i;
    opt.push_back(buf.substr(start, i - start));
    ++taken;
    while (i < n && IsBlank(buf[i])) ++i;
  }
  // Once `max` words are taken, the rest up to a NUL is one more entry: "a b c" with max 2 gives
  // {"a","b","c"} and returns 4.
  if (taken >= max && i < n && buf[i] != '\0') {
    std::string_view rest = buf.substr(i);
    opt.push_back(rest.substr(0, rest.find('\0')));
  }
  return static_cast<int>(opt.size()) + 1;
}

int getopt(std::string_view buf, std::vector<std::string>& opt, int max) {
  std::vector<std::string_view> words;
  int r = getopt(buf, words, max);
  opt.assign(words.begin(), words.end());
  return r;
}

void trim(std::string& s) {
  while (s.size() > 1 && static_cast<signed char>(s.back()) <= 32) s.pop_back();
}

std::string vstrf(const char* fmt, va_list ap) {
  char small[256];
  va_list ap2;
  // The first vsnprintf uses up `ap`; the copy feeds the second pass, made only for 256 bytes or
  // more.
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(ap2);
    return std::string();
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(ap2);
    return std::string(small, static_cast<size_t>(n));
  }
  // For n = 300 the string holds 301 for the terminator, then is cut back to 300.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap2);
  va_end(ap2);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string FormatTwo(const char* fmt, std::string_view a, std::string_view b) {
  std::string out;
  std::string_view args[2] = {a.substr(0, a.find('\0')), b.substr(0, b.find('\0'))};
  size_t next = 0;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
    } else if (p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[1] == 's' && next < 2) {
      out += args[next++];
      ++p;
    } else {
      // Another conversion: the general way.
      return strf(fmt, std::string(args[0]).c_str(), std::string(args[1]).c_str());
    }
  }
  return out;
}

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  return s;
}

long atonum(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\v' || s[i] == '\f'))
    ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long v = 0;
  while (i < s.size() && IsDigit(s[i])) {
    // Digits past 100000000000 are read and dropped, so a long run cannot overflow a 64-bit long.
    if (v < 100000000000L) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return neg ? -v : v;
}

std::string shown(std::string s) {
  for (char& c : s) c = shownchar(c);
  return s;
}

std::string Visible(std::string_view line) {
  std::string s;
  s.reserve(line.size());
  for (unsigned char c : line) {
    if (c < 0x20 && c != '\t') {
      s += '^';
      s += static_cast<char>(c + '@');
    } else if (c == 0x7F) {
      s += "^?";
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

}  // namespace orvek
