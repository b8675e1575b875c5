// The stored-message header byte for byte: known field values against the bytes the format
// description gives for them, both ways, so that the encoder and the decoder cannot agree on
// a wrong layout between themselves.
#include "orvek/core/fidomsg.h"

#include <gtest/gtest.h>

#include <string>

#include "orvek/core/records.h"
#include "orvek/platform/text.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::BytesAt;
using testing::Hex;

std::string Shown(const fidomsg& m) {
  return strf(
      "from=%s to=%s subject=%s date=%s timesread=%d dest=%u:%u/%u.%u orig=%u:%u/%u.%u "
      "cost=%d replyto=%d attribute=%d nextreply=%d",
      m.from.c_str(), m.to.c_str(), m.subject.c_str(), m.date.c_str(), m.timesread, m.destzone,
      m.destnet, m.destnode, m.destpoint, m.origzone, m.orignet, m.orignode, m.origpoint, m.cost,
      m.replyto, m.attribute, m.nextreply);
}

TEST(FidoMsgHeader, FieldsAtTheirOffsets) {
  struct Case {
    const char* what;
    fidomsg m;
    std::string bytes;
  };
  Case reply{"a reply from the robot", {}, {}};
  reply.m.from = "AreaFix";
  reply.m.to = "Joe Downlink";
  reply.m.subject = "Your Orvek Request";
  reply.m.date = "05 Mar 93  09:07:03";
  reply.m.destnode = 5, reply.m.orignode = 1, reply.m.orignet = 280, reply.m.destnet = 280;
  reply.m.destzone = 2, reply.m.origzone = 2;
  reply.m.attribute = 0x0181;  // private, kill/sent, local
  reply.bytes = BytesAt(190, {{0, "AreaFix"},
                              {36, "Joe Downlink"},
                              {72, "Your Orvek Request"},
                              {144, "05 Mar 93  09:07:03"},
                              {166, Hex("05 00")},    // destnode
                              {168, Hex("01 00")},    // orignode
                              {172, Hex("18 01")},    // orignet 280
                              {174, Hex("18 01")},    // destnet
                              {176, Hex("02 00")},    // destzone
                              {178, Hex("02 00")},    // origzone
                              {186, Hex("81 01")}});  // attribute
  Case full{"every field, texts as long as they may be, numbers at their limits", {}, {}};
  full.m.from = std::string(35, 'F');
  full.m.to = std::string(35, 'T');
  full.m.subject = std::string(71, 'S');
  full.m.date = "31 Dec 99  23:59:59";
  full.m.timesread = -1;
  full.m.destnode = 0xFFFF, full.m.orignode = 0x1234, full.m.cost = -2;
  full.m.orignet = 0x8001, full.m.destnet = 0x00FF, full.m.destzone = 0xFFFE;
  full.m.origzone = 7, full.m.destpoint = 0x0102, full.m.origpoint = 0xABCD;
  full.m.replyto = 0x7FFF, full.m.attribute = -32768, full.m.nextreply = 0x0203;
  full.bytes = BytesAt(190, {{0, std::string(35, 'F')},
                             {36, std::string(35, 'T')},
                             {72, std::string(71, 'S')},
                             {144, "31 Dec 99  23:59:59"},
                             {164, Hex("ff ff  ff ff  34 12  fe ff  01 80  ff 00  fe ff  07 00")},
                             {180, Hex("02 01  cd ab  ff 7f  00 80  03 02")}});
  for (const Case& c : {reply, full}) {
    SCOPED_TRACE(c.what);
    unsigned char b[kFidoMsgSize];
    EncodeFidoMsg(c.m, b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), sizeof b), c.bytes);
    fidomsg back;
    DecodeFidoMsg(reinterpret_cast<const unsigned char*>(c.bytes.data()), back);
    EXPECT_EQ(Shown(back), Shown(c.m));
  }
}

// Other writers fill a text field to its end without a NUL, or leave bytes after the NUL:
// the text ends at its field or at its first NUL.
TEST(FidoMsgHeader, TextsEndAtTheirFieldOrTheirFirstNul) {
  std::string bytes = BytesAt(190, {{0, std::string(36, 'F')},
                                    {36, std::string("To\0junk", 7)},
                                    {72, std::string(72, 'S')},
                                    {144, std::string(20, 'D')},
                                    {164, Hex("2a 00")}});
  fidomsg m;
  DecodeFidoMsg(reinterpret_cast<const unsigned char*>(bytes.data()), m);
  EXPECT_EQ(m.from.str(), std::string(35, 'F'));
  EXPECT_EQ(m.to.str(), "To");
  EXPECT_EQ(m.subject.str(), std::string(71, 'S'));
  EXPECT_EQ(m.date.str(), std::string(19, 'D'));
  EXPECT_EQ(m.timesread, 42);  // the field after the texts is read from its own place
}

}  // namespace
}  // namespace orvek
