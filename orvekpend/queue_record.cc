/*
 * Converts between the 256-byte on-disk record and areafwrd_t field by field at fixed offsets,
 * with addresses as little-endian 16-bit words. Text fields are copied in full, bytes after the
 * first NUL included, so nothing is lost on a round trip. Visible escapes control bytes before
 * record text is printed.
 */
#include "queue_record.h"

namespace orvekpend {

namespace {

constexpr std::size_t kDeleted = 0;
constexpr std::size_t kName = 1;
constexpr std::size_t kDesc = 49;
constexpr std::size_t kUplink = 129;
constexpr std::size_t kMynode = 137;
constexpr std::size_t kDownlink = 145;
constexpr std::size_t kUser = 153;
constexpr std::size_t kCallednode = 189;
constexpr std::size_t kFluff = 197;

// Low byte first, e.g. bytes 0x18 0x01 give 0x0118 = 280.
uint16_t get16(const RecordBytes& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

void put16(RecordBytes& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

fidonode getaddr(const RecordBytes& b, std::size_t at) {
  fidonode n;
  n.zone = get16(b, at);
  n.net = get16(b, at + 2);
  n.node = get16(b, at + 4);
  n.point = get16(b, at + 6);
  return n;
}

void putaddr(RecordBytes& b, std::size_t at, const fidonode& n) {
  put16(b, at, n.zone);
  put16(b, at + 2, n.net);
  put16(b, at + 4, n.node);
  put16(b, at + 6, n.point);
}

template <typename T, std::size_t N>
void getbytes(const RecordBytes& b, std::size_t at, std::array<T, N>& f) {
  for (std::size_t i = 0; i < N; ++i) f[i] = static_cast<T>(b[at + i]);
}

template <typename T, std::size_t N>
void putbytes(RecordBytes& b, std::size_t at, const std::array<T, N>& f) {
  for (std::size_t i = 0; i < N; ++i) b[at + i] = static_cast<uint8_t>(f[i]);
}

}  // namespace

areafwrd_t decode(const RecordBytes& b) {
  areafwrd_t r;
  r.deleted = b[kDeleted];
  getbytes(b, kName, r.name);
  getbytes(b, kDesc, r.desc);
  r.uplink = getaddr(b, kUplink);
  r.mynode = getaddr(b, kMynode);
  r.downlink = getaddr(b, kDownlink);
  getbytes(b, kUser, r.user);
  r.callednode = getaddr(b, kCallednode);
  getbytes(b, kFluff, r.fluff);
  return r;
}

RecordBytes encode(const areafwrd_t& r) {
  // Zeroed first, though the fields cover every byte: 1 + 48 + 80 + 3*8 + 36 + 8 + 59 = 256.
  RecordBytes b{};
  b[kDeleted] = r.deleted;
  putbytes(b, kName, r.name);
  putbytes(b, kDesc, r.desc);
  putaddr(b, kUplink, r.uplink);
  putaddr(b, kMynode, r.mynode);
  putaddr(b, kDownlink, r.downlink);
  putbytes(b, kUser, r.user);
  putaddr(b, kCallednode, r.callednode);
  putbytes(b, kFluff, r.fluff);
  return b;
}

std::string Visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // Caret notation adds 0x40 to the control byte, e.g. 0x01 becomes ^A. The tab passes through
    // unchanged.
    if (c < 0x20 && c != '\t') {
      out += '^';
      out += static_cast<char>(c + '@');
    } else if (c == 0x7F) {
      out += "^?";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace orvekpend
