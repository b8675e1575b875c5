/*
 * Converts the 190-byte stored-message header to and from raw bytes at fixed offsets. The four
 * texts take 36, 36, 72 and 20 bytes from offset 0, and thirteen 16-bit numbers follow from offset
 * 164. The buffer must hold at least 190 bytes.
 */
#include "orvek/core/fidomsg.h"

#include "orvek/platform/bytes.h"

namespace orvek {

void EncodeFidoMsg(const fidomsg& m, unsigned char* p) {
  PutText(p + 0, 36, m.from);
  PutText(p + 36, 36, m.to);
  PutText(p + 72, 72, m.subject);
  PutText(p + 144, 20, m.date);
  // Signed fields pass through uint16_t, so -1 is written as ff ff. Numbers go low byte first: 280
  // becomes 18 01.
  Put16(p + 164, static_cast<uint16_t>(m.timesread));
  Put16(p + 166, m.destnode);
  Put16(p + 168, m.orignode);
  Put16(p + 170, static_cast<uint16_t>(m.cost));
  Put16(p + 172, m.orignet);
  Put16(p + 174, m.destnet);
  Put16(p + 176, m.destzone);
  Put16(p + 178, m.origzone);
  Put16(p + 180, m.destpoint);
  Put16(p + 182, m.origpoint);
  Put16(p + 184, static_cast<uint16_t>(m.replyto));
  Put16(p + 186, static_cast<uint16_t>(m.attribute));
  Put16(p + 188, static_cast<uint16_t>(m.nextreply));
}

void DecodeFidoMsg(const unsigned char* p, fidomsg& m) {
  // The Field assignment keeps at most N - 1 characters, so a 'from' that fills all 36 bytes reads
  // back as 35 characters.
  m.from = GetText(p + 0, 36);
  m.to = GetText(p + 36, 36);
  m.subject = GetText(p + 72, 72);
  m.date = GetText(p + 144, 20);
  m.timesread = static_cast<int16_t>(Get16(p + 164));
  m.destnode = Get16(p + 166);
  m.orignode = Get16(p + 168);
  m.cost = static_cast<int16_t>(Get16(p + 170));
  m.orignet = Get16(p + 172);
  m.destnet = Get16(p + 174);
  m.destzone = Get16(p + 176);
  m.origzone = Get16(p + 178);
  m.destpoint = Get16(p + 180);
  m.origpoint = Get16(p + 182);
  m.replyto = static_cast<int16_t>(Get16(p + 184));
  m.attribute = static_cast<int16_t>(Get16(p + 186));
  m.nextreply = static_cast<int16_t>(Get16(p + 188));
}

}  // namespace orvek
