// Node addresses as orvekpend reads and prints them.
//
// This is not orvek's address parser: there is no reference address to
// fill missing parts from.  Parts not given are 0 and a zone of 0 becomes 1,
// so "280/1" is 1:280/1.0.  The point is always printed.
#pragma once

#include <cstdint>
#include <string>

namespace orvekpend {

struct fidonode {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

// Parses an address typed on the command line.  Reading stops at the first
// character that is neither a digit nor one of ':', '/', '.'.  Numbers keep
// their low 16 bits, however many digits they have.
void getnode(const char* buf, fidonode& node);

// "zone:net/node.point", the point always shown.
std::string pnode(const fidonode& n);

}  // namespace orvekpend
