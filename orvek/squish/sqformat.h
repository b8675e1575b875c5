// The records of a Squish base as they lie on disk: the base header (`sqhdr`), the frame
// header (`msg_hdr`), the index record (`sqndx`) and the message header (`xmsg`), each read
// and written field by field as little-endian bytes. The first three are kept in the run
// state while a base is open (core/sqstate.h); docs/formats.md describes them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvek/core/field.h"
#include "orvek/core/sqstate.h"

namespace orvek {

inline constexpr size_t kSqHdrSize = 256;
inline constexpr size_t kFrameHdrSize = 28;
inline constexpr size_t kXmsgSize = 238;
inline constexpr size_t kNdxSize = 12;

struct _netaddr {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// DOS packed date and time: day, month, years since 1980; seconds / 2, minutes, hours.
struct _stamp {
  uint16_t date = 0, time = 0;
};

// The message header at the start of a message frame's data.
struct xmsg {
  uint32_t attr = 0;
  Field<36> from, to;
  Field<72> subj;
  _netaddr orig, dest;
  _stamp date_written, date_arrived;
  uint16_t utc_ofs = 0;  // minutes west of UTC
  uint32_t replyto = 0;  // the unique id of the message it answers
  uint32_t replies[10] = {};
  Field<20> ftsc_date;
};

void EncodeSqHdr(const sqhdr& h, unsigned char out[kSqHdrSize]);
void DecodeSqHdr(const unsigned char in[kSqHdrSize], sqhdr& h);
void EncodeFrameHdr(const msg_hdr& h, unsigned char out[kFrameHdrSize]);
void DecodeFrameHdr(const unsigned char in[kFrameHdrSize], msg_hdr& h);
void EncodeNdx(const sqndx& n, unsigned char out[kNdxSize]);
void DecodeNdx(const unsigned char in[kNdxSize], sqndx& n);
void EncodeXmsg(const xmsg& x, unsigned char out[kXmsgSize]);
void DecodeXmsg(const unsigned char in[kXmsgSize], xmsg& x);

// Index records without a frame. One that is all zeros is empty: a removal of Orvek's
// leaves such records at the end of the count until it lowers the count. One that names a
// unique id (other than 0 or 0xFFFFFFFF, the MSGAPI's mark of an empty record) is a
// message another writer has reserved and not finished yet: it is that writer's.
inline bool WhollyEmpty(const sqndx& r) { return r.offset == 0 && r.umsgid == 0 && r.hash == 0; }
inline bool InProgress(const sqndx& r) {
  return r.offset == 0 && r.umsgid != 0 && r.umsgid != 0xFFFFFFFFu;
}

}  // namespace orvek
