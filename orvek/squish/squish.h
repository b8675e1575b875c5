// The Squish message base: a data file (<base>.SQD: base header, message and free frames)
// and an index file (<base>.SQI: one 12-byte record per message). Only one base is open at
// a time; its state is o.sq. The layout is written up in docs/formats.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvek/core/records.h"

namespace orvek {

inline constexpr uint32_t kFrameId = 0xAFAE4453;
inline constexpr size_t kSqHdrSize = 256;
inline constexpr size_t kFrameHdrSize = 28;
inline constexpr size_t kXmsgSize = 238;
inline constexpr size_t kNdxSize = 12;

struct msg_hdr {
  uint32_t id = kFrameId;
  int32_t next_frame = 0;
  int32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t clen = 0;
  uint16_t frame_type = 0;  // 0 message, 1 free
  uint16_t fluff = 0;
};

struct sqndx {
  int32_t offset = 0;
  uint32_t umsgid = 0;
  uint32_t hash = 0;
};

void EncodeSqHdr(const sqhdr& h, unsigned char out[kSqHdrSize]);
void DecodeSqHdr(const unsigned char in[kSqHdrSize], sqhdr& h);
void EncodeFrameHdr(const msg_hdr& h, unsigned char out[kFrameHdrSize]);
void DecodeFrameHdr(const unsigned char in[kFrameHdrSize], msg_hdr& h);
void EncodeNdx(const sqndx& n, unsigned char out[kNdxSize]);
void DecodeNdx(const unsigned char in[kNdxSize], sqndx& n);

// Opens <area>.SQD/.SQI (either case of the extension; never creates them), takes the
// base-wide lock and reads the base header. 0 = open, 1 = not.
int OpenSquish(Orvek& o, const std::string& area);
// Closes both files, which also drops every lock this process holds on them.
void CloseSquish(Orvek& o);
// Message text of index position num (kludge lines, one CR, the body), or nothing for an
// empty slot, a frame that is not a message or a damaged frame. *len gets msg_length + clen.
std::optional<std::string> SquishReadMsg(Orvek& o, int32_t* len, fidomsg& msg, int32_t num);
void SquishChangeAttr(Orvek& o, uint32_t attr, int32_t num);
int32_t SquishMaxMsg(Orvek& o);
uint32_t SquishHash(const std::string& f);
// Starts a message at the end of the data file; 0 = started, 1 = cannot lock or write.
int SquishAddMsg(Orvek& o, const fidomsg& msg);
int SquishEndMsg(Orvek& o);
// 0 = removed (or not a message frame), 1 = cannot lock or empty slot.
int SquishKillMsg(Orvek& o, int32_t num);

}  // namespace orvek
