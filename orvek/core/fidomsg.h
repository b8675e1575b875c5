// The FTS-0001 stored-message header: 190 bytes at the start of every *.MSG file, and the
// header of every message read or written.
#pragma once

#include <cstdint>

#include "orvek/core/field.h"

namespace orvek {

inline constexpr size_t kFidoMsgSize = 190;

struct fidomsg {
  Field<36> from;
  Field<36> to;
  Field<72> subject;
  Field<20> date;
  int16_t timesread = 0;
  uint16_t destnode = 0;
  uint16_t orignode = 0;
  int16_t cost = 0;
  uint16_t orignet = 0;
  uint16_t destnet = 0;
  uint16_t destzone = 0;
  uint16_t origzone = 0;
  uint16_t destpoint = 0;
  uint16_t origpoint = 0;
  int16_t replyto = 0;
  int16_t attribute = 0;
  int16_t nextreply = 0;
};

void EncodeFidoMsg(const fidomsg& m, unsigned char out[kFidoMsgSize]);
void DecodeFidoMsg(const unsigned char in[kFidoMsgSize], fidomsg& m);

}  // namespace orvek
