#include "orvek/core/address.h"

#include <charconv>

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

}  // namespace orvek
