// Little-endian field codec for the binary records (stored message header, Squish headers,
// index and queue records). Records are always read and written field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace orvek {

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// A NUL-terminated text field of n bytes; reads stop at the first NUL or the field's end.
inline std::string GetText(const unsigned char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}
// Writes at most n - 1 bytes of s and pads with NUL bytes.
inline void PutText(unsigned char* p, size_t n, const std::string& s) {
  std::memset(p, 0, n);
  size_t len = s.size() < n - 1 ? s.size() : n - 1;
  std::memcpy(p, s.data(), len);
}

}  // namespace orvek
