// The forward-queue file: a headerless sequence of 256-byte records, one per request for an
// area that was passed on to an uplink and is not settled yet. Integers are little-endian
// uint16; texts are NUL-terminated and NUL-padded.
#pragma once

#include <array>
#include <cstdint>

#include "orvek/core/records.h"

namespace orvek {

inline constexpr size_t kQueRecLen = 256;

struct areafwrd_t {
  uint8_t deleted = 0;  // 0 = pending; anything else = deleted (we write 1)
  Field<48> name;
  Field<80> desc;
  fidonode uplink;
  fidonode mynode;
  fidonode downlink;
  Field<36> user;
  fidonode callednode;
  Field<16> areafix;                // all zero in records added by orvekpend
  std::array<uint8_t, 43> fluff{};  // reserved; kept as read so copies stay byte-exact

  // The one codec of the record, field by field at the file's offsets.
  void Encode(unsigned char out[kQueRecLen]) const;
  void Decode(const unsigned char in[kQueRecLen]);
};

// Loads the pending records of `fwrdque` into `mque`, in file order, each with its byte
// offset. A missing file loads nothing; a partial record at the end is ignored. Every load
// starts the list afresh, so loading twice rebuilds the same list.
void loadque(Orvek& o);

}  // namespace orvek
