/*
 * Converts the Squish base header, frame header, index record and message header between their
 * structs and fixed byte layouts, one field at a time at fixed offsets through the Put and Get
 * helpers. Each Encode and Decode pair uses the same offsets in the same order. The layouts span
 * 256 bytes for the base header, 28 for a frame header, 12 for an index record and 238 for a
 * message header.
 */
#include "orvek/squish/sqformat.h"

#include <cstring>

#include "orvek/platform/bytes.h"

namespace orvek {

void EncodeSqHdr(const sqhdr& h, unsigned char* p) {
  Put16(p + 0, h.len);
  Put16(p + 2, h.fluff1);
  Put32(p + 4, h.num_msg);
  Put32(p + 8, h.high_msg);
  Put32(p + 12, h.skip_msg);
  Put32(p + 16, h.high_water);
  Put32(p + 20, h.uid);
  // The base field is 80 raw bytes, copied unchanged.
  std::memcpy(p + 24, h.base, 80);
  // Frame offsets are signed in the struct and stored through an unsigned cast; the decode casts
  // them back.
  Put32(p + 104, static_cast<uint32_t>(h.begin_frame));
  Put32(p + 108, static_cast<uint32_t>(h.last_frame));
  Put32(p + 112, static_cast<uint32_t>(h.free_frame));
  Put32(p + 116, static_cast<uint32_t>(h.last_free_frame));
  Put32(p + 120, static_cast<uint32_t>(h.end_frame));
  Put32(p + 124, h.max_msg);
  Put16(p + 128, h.keep_days);
  Put16(p + 130, h.sz_sqhdr);
  // fluff2 fills the header from byte 132 out to 256.
  std::memcpy(p + 132, h.fluff2, 124);
}

void DecodeSqHdr(const unsigned char* p, sqhdr& h) {
  h.len = Get16(p + 0);
  h.fluff1 = Get16(p + 2);
  h.num_msg = Get32(p + 4);
  h.high_msg = Get32(p + 8);
  h.skip_msg = Get32(p + 12);
  h.high_water = Get32(p + 16);
  h.uid = Get32(p + 20);
  std::memcpy(h.base, p + 24, 80);
  h.begin_frame = static_cast<int32_t>(Get32(p + 104));
  h.last_frame = static_cast<int32_t>(Get32(p + 108));
  h.free_frame = static_cast<int32_t>(Get32(p + 112));
  h.last_free_frame = static_cast<int32_t>(Get32(p + 116));
  h.end_frame = static_cast<int32_t>(Get32(p + 120));
  h.max_msg = Get32(p + 124);
  h.keep_days = Get16(p + 128);
  h.sz_sqhdr = Get16(p + 130);
  std::memcpy(h.fluff2, p + 132, 124);
}

// Writes exactly 28 bytes; any header padding past that is left to the caller.
void EncodeFrameHdr(const msg_hdr& h, unsigned char* p) {
  Put32(p + 0, h.id);
  Put32(p + 4, static_cast<uint32_t>(h.next_frame));
  Put32(p + 8, static_cast<uint32_t>(h.prev_frame));
  Put32(p + 12, h.frame_length);
  Put32(p + 16, h.msg_length);
  Put32(p + 20, h.clen);
  Put16(p + 24, h.frame_type);
  Put16(p + 26, h.fluff);
}

void DecodeFrameHdr(const unsigned char* p, msg_hdr& h) {
  h.id = Get32(p + 0);
  h.next_frame = static_cast<int32_t>(Get32(p + 4));
  h.prev_frame = static_cast<int32_t>(Get32(p + 8));
  h.frame_length = Get32(p + 12);
  h.msg_length = Get32(p + 16);
  h.clen = Get32(p + 20);
  h.frame_type = Get16(p + 24);
  h.fluff = Get16(p + 26);
}

// Three 32-bit fields make the 12-byte index record, with the frame offset first.
void EncodeNdx(const sqndx& n, unsigned char* p) {
  Put32(p + 0, static_cast<uint32_t>(n.offset));
  Put32(p + 4, n.umsgid);
  Put32(p + 8, n.hash);
}

void DecodeNdx(const unsigned char* p, sqndx& n) {
  n.offset = static_cast<int32_t>(Get32(p + 0));
  n.umsgid = Get32(p + 4);
  n.hash = Get32(p + 8);
}

void EncodeXmsg(const xmsg& x, unsigned char* p) {
  Put32(p + 0, x.attr);
  // The text fields take fixed widths of 36, 36 and 72 bytes, back to back from byte 4.
  PutText(p + 4, 36, x.from);
  PutText(p + 40, 36, x.to);
  PutText(p + 76, 72, x.subj);
  // The origin and destination addresses take 8 bytes each, at 148 and 156, as zone, net, node and
  // point.
  const _netaddr* addr[2] = {&x.orig, &x.dest};
  for (int i = 0; i < 2; ++i) {
    unsigned char* a = p + 148 + 8 * i;
    Put16(a + 0, addr[i]->zone);
    Put16(a + 2, addr[i]->net);
    Put16(a + 4, addr[i]->node);
    Put16(a + 6, addr[i]->point);
  }
  Put16(p + 164, x.date_written.date);
  Put16(p + 166, x.date_written.time);
  Put16(p + 168, x.date_arrived.date);
  Put16(p + 170, x.date_arrived.time);
  Put16(p + 172, x.utc_ofs);
  Put32(p + 174, x.replyto);
  // Ten 32-bit reply ids fill bytes 178 to 217.
  for (int i = 0; i < 10; ++i) Put32(p + 178 + 4 * i, x.replies[i]);
  // The 20-byte date text ends the layout at byte 238.
  PutText(p + 218, 20, x.ftsc_date);
}

void DecodeXmsg(const unsigned char* p, xmsg& x) {
  x.attr = Get32(p + 0);
  x.from = GetText(p + 4, 36);
  x.to = GetText(p + 40, 36);
  x.subj = GetText(p + 76, 72);
  _netaddr* addr[2] = {&x.orig, &x.dest};
  // Each address is rebuilt from its four 16-bit fields, in the order the encoder wrote them.
  for (int i = 0; i < 2; ++i) {
    const unsigned char* a = p + 148 + 8 * i;
    *addr[i] = _netaddr{Get16(a + 0), Get16(a + 2), Get16(a + 4), Get16(a + 6)};
  }
  x.date_written = _stamp{Get16(p + 164), Get16(p + 166)};
  x.date_arrived = _stamp{Get16(p + 168), Get16(p + 170)};
  x.utc_ofs = Get16(p + 172);
  x.replyto = Get32(p + 174);
  for (int i = 0; i < 10; ++i) x.replies[i] = Get32(p + 178 + 4 * i);
  x.ftsc_date = GetText(p + 218, 20);
}

}  // namespace orvek
