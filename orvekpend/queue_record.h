// The 256-byte forward-queue record, as orvekpend knows it.
//
// Layout (little-endian uint16, NUL-padded texts):
//   0 deleted   1 name[48]   49 desc[80]   129 uplink   137 mynode
//   145 downlink   153 user[36]   189 callednode   197 fluff[59]
// orvek keeps its robot name and its own reserved bytes in fluff; this
// program writes zeros there for new records and otherwise carries the bytes
// along untouched.  Records are converted field by field, so encode(decode(b))
// gives b back exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "address.h"

namespace orvekpend {

constexpr std::size_t kRecordSize = 256;
using RecordBytes = std::array<uint8_t, kRecordSize>;

struct areafwrd_t {
  uint8_t deleted = 0;
  std::array<char, 48> name{};
  std::array<char, 80> desc{};
  fidonode uplink;
  fidonode mynode;
  fidonode downlink;
  std::array<char, 36> user{};
  fidonode callednode;
  std::array<uint8_t, 59> fluff{};
};

areafwrd_t decode(const RecordBytes& b);
RecordBytes encode(const areafwrd_t& r);

// The text of a field: its bytes up to the first NUL, never past the field.
template <std::size_t N>
std::string fieldtext(const std::array<char, N>& f) {
  std::size_t n = 0;
  while (n < N && f[n] != '\0') ++n;
  return std::string(f.data(), n);
}

// Text of a record for the terminal: each control byte (below 0x20 except the tab) as ^
// and a letter, 0x7F as ^?, so that a name or description from outside cannot move the
// cursor or change the terminal. Other text is shown as it is.
std::string Visible(const std::string& s);

// Stores text cut to N - 1 bytes and pads the field with NULs.
template <std::size_t N>
void setfield(std::array<char, N>& f, const std::string& s) {
  f.fill('\0');
  s.copy(f.data(), N - 1);
}

}  // namespace orvekpend
