/*
 * Turns a typed node address into a fidonode and prints one back as text. getnode fills the zone,
 * net, node and point parts in the order the separators name them. pnode formats all four parts.
 */
#include "address.h"

#include <cstdio>
#include <cstring>

namespace orvekpend {

namespace {

enum Part { kZone, kNet, kNode, kPoint };

bool isdigitc(char c) { return c >= '0' && c <= '9'; }
bool issep(char c) { return c == ':' || c == '/' || c == '.'; }

}  // namespace

void getnode(const char* buf, fidonode& node) {
  uint16_t part[4] = {0, 0, 0, 0};

  // The first separator tells what the first number is.
  const char* first = std::strpbrk(buf, "/:.");
  // The first separator decides what the leading number is. With "280/1" the '/' makes 280 the
  // net, the next '/' makes 1 the node, and the zone stays 0.
  int cur = kNode;
  if (first != nullptr && *first == ':') cur = kZone;
  if (first != nullptr && *first == '/') cur = kNet;

  const char* p = buf;
  while (isdigitc(*p) || issep(*p)) {
    // Accumulate modulo 2^16 so that any number of digits is safe.
    unsigned value = 0;
    while (isdigitc(*p)) {
      value = (value * 10u + static_cast<unsigned>(*p - '0')) & 0xFFFFu;
      ++p;
    }
    part[cur] = static_cast<uint16_t>(value);
    if (*p == ':') {
      cur = kNet;
    } else if (*p == '/') {
      cur = kNode;
    } else if (*p == '.') {
      cur = kPoint;
    } else {
      // Any other character, including the terminating NUL, ends the address.
      break;
    }
    ++p;
  }

  node.zone = part[kZone] != 0 ? part[kZone] : 1;
  node.net = part[kNet];
  node.node = part[kNode];
  node.point = part[kPoint];
}

std::string pnode(const fidonode& n) {
  // The widest result, 65535:65535/65535.65535, is 23 characters, so 32 bytes always fits it.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u:%u/%u.%u", unsigned{n.zone}, unsigned{n.net}, unsigned{n.node},
                unsigned{n.point});
  return buf;
}

}  // namespace orvekpend
