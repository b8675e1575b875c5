// The records of a Squish base byte for byte: known field values against the bytes the
// format description gives for them, both ways, so that the encoders and the decoders cannot
// agree on a wrong layout between themselves.
#include "orvek/squish/sqformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orvek/platform/text.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::BytesAt;
using testing::Hex;

// Makes a string of exactly N bytes, NULs included, so the encoder's output is compared byte for
// byte.
template <size_t N>
std::string Str(const unsigned char (&b)[N]) {
  return std::string(reinterpret_cast<const char*>(b), N);
}
const unsigned char* Raw(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Fields are little-endian at their offsets. In the first case next_frame 0x1234 gives 34 12 00 00
// at byte 4, prev_frame 256 gives 00 01 00 00 at 8, and frame_length 400 (0x190) gives 90 01 00 00
// at 12. The second case sets the high bytes and the 16-bit fields at 24 and 26, with fluff 0xBEEF
// as ef be.
TEST(SquishRecords, FrameHeaderFieldsAtTheirOffsets) {
  const struct {
    const char* what;
    msg_hdr h;
    std::string bytes;
  } cases[] = {
      {"a message frame in the middle of its chain",
       {kFrameId, 0x1234, 256, 400, 380, 57, 0, 0},
       Hex("53 44 ae af  34 12 00 00  00 01 00 00  90 01 00 00  7c 01 00 00  39 00 00 00"
           "00 00  00 00")},
      {"a free frame, the last of its chain, lengths past 16 bits",
       {kFrameId, 0, 0x7FFFFFF0, 0x00010203, 0x00010000, 0, 1, 0xBEEF},
       Hex("53 44 ae af  00 00 00 00  f0 ff ff 7f  03 02 01 00  00 00 01 00  00 00 00 00"
           "01 00  ef be")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char b[kFrameHdrSize];
    EncodeFrameHdr(c.h, b);
    EXPECT_EQ(Str(b), c.bytes);
    msg_hdr back;
    DecodeFrameHdr(Raw(c.bytes), back);
    // All eight fields go on one line, so a failing case shows every field beside the one
    // expected.
    EXPECT_EQ(strf("%x %d %d %u %u %u %u %u", back.id, back.next_frame, back.prev_frame,
                   back.frame_length, back.msg_length, back.clen, back.frame_type, back.fluff),
              strf("%x %d %d %u %u %u %u %u", c.h.id, c.h.next_frame, c.h.prev_frame,
                   c.h.frame_length, c.h.msg_length, c.h.clen, c.h.frame_type, c.h.fluff));
  }
}

// The second record has no frame and the id 0xFFFFFFFF, which InProgress does not count as a
// reserved message; all-ones values must survive both ways.
TEST(SquishRecords, IndexRecordFieldsAtTheirOffsets) {
  const struct {
    sqndx n;
    std::string bytes;
  } cases[] = {
      {{256, 7, 0x12345678}, Hex("00 01 00 00  07 00 00 00  78 56 34 12")},
      {{0, 0xFFFFFFFF, 0xFFFFFFFF}, Hex("00 00 00 00  ff ff ff ff  ff ff ff ff")},
  };
  for (const auto& c : cases) {
    unsigned char b[kNdxSize];
    EncodeNdx(c.n, b);
    EXPECT_EQ(Str(b), c.bytes);
    sqndx back;
    DecodeNdx(Raw(c.bytes), back);
    EXPECT_EQ(back.offset, c.n.offset);
    EXPECT_EQ(back.umsgid, c.n.umsgid);
    EXPECT_EQ(back.hash, c.n.hash);
  }
}

// Each field gets a distinct value so a misplaced one shows: max_msg 500 (f4 01) at 124, keep_days
// at 128, sz_sqhdr at 130, and fluff2 from 132, so its index 123 is byte 255.
TEST(SquishRecords, BaseHeaderFieldsAtTheirOffsets) {
  sqhdr h;
  h.len = 256, h.fluff1 = 0x0102, h.num_msg = 3, h.high_msg = 3, h.skip_msg = 0x11;
  h.high_water = 0x22, h.uid = 0x2b97183a;
  std::memcpy(h.base, "netmail", 7);
  h.begin_frame = 256, h.last_frame = 0x1000, h.free_frame = 0x800, h.last_free_frame = 0x900;
  h.end_frame = 0x1200, h.max_msg = 500, h.keep_days = 30, h.sz_sqhdr = 28;
  h.fluff2[0] = 0xAA, h.fluff2[123] = 0x55;
  const std::string bytes =
      BytesAt(256, {{0, Hex("00 01  02 01  03 00 00 00  03 00 00 00  11 00 00 00  22 00 00 00")},
                    {20, Hex("3a 18 97 2b")},
                    {24, "netmail"},
                    {104, Hex("00 01 00 00  00 10 00 00  00 08 00 00  00 09 00 00  00 12 00 00")},
                    {124, Hex("f4 01 00 00  1e 00  1c 00  aa")},
                    {255, Hex("55")}});
  unsigned char b[kSqHdrSize];
  EncodeSqHdr(h, b);
  EXPECT_EQ(Str(b), bytes);
  sqhdr back;
  DecodeSqHdr(Raw(bytes), back);
  // Re-encoding the decoded header checks the fields not compared below, the padding among them.
  unsigned char again[kSqHdrSize];
  EncodeSqHdr(back, again);
  EXPECT_EQ(Str(again), bytes);
  EXPECT_EQ(back.uid, 0x2b97183au);
  EXPECT_EQ(back.end_frame, 0x1200);
  EXPECT_EQ(back.sz_sqhdr, 28);
}

TEST(SquishRecords, MessageHeaderFieldsAtTheirOffsets) {
  xmsg x;
  x.attr = 0x00000181;
  x.from = "AreaFix";
  x.to = "Joe Downlink";
  x.subj = "Your Orvek Request";
  x.orig = {2, 280, 1, 0};
  x.dest = {2, 280, 5, 3};
  // 05 Mar 1993 09:07:03: day 5, month 3, year 13 since 1980; 1 (two seconds), 7, 9.
  x.date_written = {5 | 3 << 5 | 13 << 9, 1 | 7 << 5 | 9 << 11};
  x.date_arrived = {0x0102, 0x0304};
  // As a signed 16-bit value this is -60, that is minus sixty minutes west.
  x.utc_ofs = 0xFFC4;  // an hour east of Greenwich
  x.replyto = 0x2b97183a;
  x.replies[0] = 1, x.replies[9] = 0x0A0B0C0D;
  x.ftsc_date = "05 Mar 93  09:07:03";
  // The date packs to 5 + 3·32 + 13·512 = 6757 (0x1A65) and the time to 1 + 7·32 + 9·2048 = 18657
  // (0x48E1), giving 65 1a e1 48 at 164. replies[9] lies 36 bytes past replies[0] at 178, that is
  // at 214.
  const std::string bytes = BytesAt(238, {{0, Hex("81 01 00 00")},
                                          {4, "AreaFix"},
                                          {40, "Joe Downlink"},
                                          {76, "Your Orvek Request"},
                                          {148, Hex("02 00  18 01  01 00  00 00")},
                                          {156, Hex("02 00  18 01  05 00  03 00")},
                                          {164, Hex("65 1a  e1 48")},
                                          {168, Hex("02 01  04 03")},
                                          {172, Hex("c4 ff")},
                                          {174, Hex("3a 18 97 2b")},
                                          {178, Hex("01 00 00 00")},
                                          {214, Hex("0d 0c 0b 0a")},
                                          {218, "05 Mar 93  09:07:03"}});
  unsigned char b[kXmsgSize];
  EncodeXmsg(x, b);
  EXPECT_EQ(Str(b), bytes);
  xmsg back;
  DecodeXmsg(Raw(bytes), back);
  unsigned char again[kXmsgSize];
  EncodeXmsg(back, again);
  EXPECT_EQ(Str(again), bytes);
  EXPECT_EQ(back.to.str(), "Joe Downlink");
  EXPECT_EQ(back.dest.point, 3);
  EXPECT_EQ(back.date_written.time, 0x48E1);
  EXPECT_EQ(back.replies[9], 0x0A0B0C0Du);
  EXPECT_EQ(back.ftsc_date.str(), "05 Mar 93  09:07:03");
}

}  // namespace
}  // namespace orvek
