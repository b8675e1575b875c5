#include "orvek/core/address.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "orvek/platform/path.h"

namespace orvek {

namespace {

constexpr uint16_t kMissing = 0xFFFE;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAddrChar(char c) { return IsDigit(c) || c == ':' || c == '/' || c == '.'; }

}  // namespace

void getnode(Orvek& o, std::string_view buf, fidonode& node, fidonode n) {
  // The usual word of a link list, a node number alone, the way the walk below reads it:
  // the number (its low 16 bits; 0xFFFE counts as none) with zone and net from `n`.
  size_t d = 0;
  uint32_t num = 0;
  while (d < buf.size() && IsDigit(buf[d]))
    num = (num * 10 + static_cast<uint32_t>(buf[d++] - '0')) & 0xFFFF;
  if (d > 0 && (d == buf.size() || buf[d] == '\0')) {
    fidonode r{n.zone, n.net, num == kMissing ? n.node : static_cast<uint16_t>(num), 0};
    node = r;
    o.cur.NODE = r;
    return;
  }

  uint16_t part[4] = {kMissing, kMissing, kMissing, 0};  // zone, net, node, point

  // The first separator decides which component the first number is; the text ends at a
  // NUL, which also ends the walk below (it is no address character).
  char c = '\0';
  size_t sep = 0;
  for (; sep < buf.size() && buf[sep] != '\0'; ++sep)
    if (buf[sep] == ':' || buf[sep] == '/' || buf[sep] == '.') {
      c = buf[sep];
      break;
    }
  int cur;
  switch (c) {
    case '/':
      cur = 1;
      break;
    case ':':
      cur = 0;
      break;
    default:
      cur = 2;
      break;
  }
  if (c != '\0' && sep == 0) ++cur;  // ":net", "/node", ".point"

  size_t i = 0;
  while (i < buf.size() && IsAddrChar(buf[i])) {
    uint32_t v = 0;
    while (i < buf.size() && IsDigit(buf[i])) {
      v = v * 10 + static_cast<uint32_t>(buf[i] - '0');
      v &= 0xFFFF;  // only the low 16 bits are kept
      ++i;
    }
    if (cur <= 3) part[cur] = static_cast<uint16_t>(v);
    if (i >= buf.size()) break;
    switch (buf[i]) {
      case ':':
        cur = 1;
        ++i;
        break;
      case '/':
        cur = 2;
        ++i;
        break;
      case '.':
        cur = 3;
        ++i;
        break;
      default:
        break;
    }
  }
  fidonode r;
  r.zone = part[0] == kMissing ? n.zone : part[0];
  r.net = part[1] == kMissing ? n.net : part[1];
  r.node = part[2] == kMissing ? n.node : part[2];
  r.point = part[3];
  node = r;
  o.cur.NODE = r;
}

bool isaddress(std::string_view w) {
  const size_t at = w.find('@');
  if (at != std::string_view::npos && at + 1 == w.size()) return false;  // "@" and no domain
  const std::string_view a = w.substr(0, at);
  if (a.empty()) return false;
  // Components: 0 zone, 1 net, 2 node, 3 point; the first separator tells which component
  // the first number is, as getnode has it.
  const size_t first = a.find_first_of(":/.");
  const char c = first == std::string_view::npos ? '\0' : a[first];
  int cur = c == ':' ? 0 : c == '/' ? 1 : 2;
  size_t i = 0;
  if (first == 0) {
    ++cur;
    i = 1;
  }
  for (;;) {
    const size_t digits = i;
    while (i < a.size() && IsDigit(a[i])) ++i;
    if (i == digits) return false;
    if (i == a.size()) return true;
    const int next = a[i] == ':' ? 1 : a[i] == '/' ? 2 : a[i] == '.' ? 3 : -1;
    if (next != cur + 1) return false;  // another character, or a separator out of place
    cur = next;
    ++i;
  }
}

size_t quotedend(std::string_view s, size_t i) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t j = i;
  if (j < s.size() && s[j] == '"') {
    const size_t close = s.find('"', j + 1);
    if (close != std::string_view::npos) j = close + 1;
  }
  while (j < s.size() && !blank(s[j])) ++j;
  return j;
}

namespace {

// Address texts are built by hand: they are printed for every link of every rewritten
// EchoArea line and every listing and log line that names a node.
char* PutNum(char* p, uint16_t v) { return std::to_chars(p, p + 5, v).ptr; }

}  // namespace

std::string ptrznn(const fidonode& n) {
  char b[24];
  char* p = PutNum(b, n.zone);
  *p++ = ':';
  p = PutNum(p, n.net);
  *p++ = '/';
  p = PutNum(p, n.node);
  return std::string(b, p);
}

std::string pnode(const fidonode& n) {
  char b[24];
  char* p = PutNum(b, n.zone);
  *p++ = ':';
  p = PutNum(p, n.net);
  *p++ = '/';
  p = PutNum(p, n.node);
  if (n.point) {
    *p++ = '.';
    p = PutNum(p, n.point);
  }
  return std::string(b, p);
}

std::string pfnode(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return pnode(fidonode{zone, net, node, point});
}

std::string psnode(const fidonode& n, const fidonode& old) {
  char b[24];
  char* p = b;
  if (n.zone != old.zone) {
    p = PutNum(p, n.zone);
    *p++ = ':';
    p = PutNum(p, n.net);
    *p++ = '/';
  } else if (n.net != old.net) {
    p = PutNum(p, n.net);
    *p++ = '/';
  }
  p = PutNum(p, n.node);
  if (n.point) {
    *p++ = '.';
    p = PutNum(p, n.point);
  }
  return std::string(b, p);
}

int cmpnode(const Orvek& o, const fidonode& a, const fidonode& b) {
  if (a.net != b.net || a.node != b.node || a.point != b.point) return 0;
  if (!o.cfg.NOZONE && a.zone != b.zone) return 0;
  return 1;
}

int cmpnodes(const Orvek& o, const fidonode& a, const node& b) {
  for (size_t i = 0; i < b.node.size() && b.node[i].zone != 0; ++i)
    if (cmpnode(o, a, b.node[i])) return 1;
  return 0;
}

int getopt(std::string_view buf, std::vector<std::string_view>& opt, int max) {
  opt.clear();
  // The text ends at its first NUL: every scan below stops there.
  const size_t n = buf.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  while (i < n && blank(buf[i])) ++i;
  int taken = 0;
  while (i < n && buf[i] != '\0' && taken < max) {
    size_t start = i;
    while (i < n && buf[i] != '\0' && !blank(buf[i])) ++i;
    opt.push_back(buf.substr(start, i - start));
    ++taken;
    while (i < n && blank(buf[i])) ++i;
  }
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

echoarea* findarea(const Orvek& o, std::string_view area) {
  echoarea* a = findtag(o, area);
  return a && tagof(*a, area) ? a : nullptr;
}

echoarea* findtag(const Orvek& o, std::string_view tag) {
  tag = tag.substr(0, tag.find('\0'));
  if (tag.size() > decltype(echoarea::name)::kSize - 1)
    tag = tag.substr(0, decltype(echoarea::name)::kSize - 1);
  return o.rec.areaindex.find(tag);
}

const std::string& tagtext(const echoarea& a) { return a.tag.empty() ? a.name.str() : a.tag.str(); }

bool tagof(const echoarea& a, std::string_view tag) {
  tag = tag.substr(0, tag.find('\0'));
  const std::string& own = tagtext(a);
  if (own.size() != tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(own[i])) !=
        std::toupper(static_cast<unsigned char>(tag[i])))
      return false;
  return true;
}

void nomem(Orvek& o, const char* s) {
  // There is no meaningful "free heap" figure on a virtual-memory system; 0 is reported.
  o.env.Err(strf("Out of memory - %ld free  [%s]\n", 0L, s));
  o.outcome.RET = 1;
}

std::string vstrf(const char* fmt, va_list ap) {
  char small[256];
  va_list ap2;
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

void setorig(fidomsg& m, const fidonode& n) {
  m.origzone = n.zone;
  m.orignet = n.net;
  m.orignode = n.node;
  m.origpoint = n.point;
}

void setdest(fidomsg& m, const fidonode& n) {
  m.destzone = n.zone;
  m.destnet = n.net;
  m.destnode = n.node;
  m.destpoint = n.point;
}

fidonode origof(const fidomsg& m) { return {m.origzone, m.orignet, m.orignode, m.origpoint}; }
fidonode destof(const fidomsg& m) { return {m.destzone, m.destnet, m.destnode, m.destpoint}; }

void AppendTwoDigits(std::string& out, int v) {
  if (v < 0 || v > 99) {
    out += strf("%02d", v);
    return;
  }
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

void AppendClock(std::string& out, const struct tm& t) {
  AppendTwoDigits(out, t.tm_hour);
  out += ':';
  AppendTwoDigits(out, t.tm_min);
  out += ':';
  AppendTwoDigits(out, t.tm_sec);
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
