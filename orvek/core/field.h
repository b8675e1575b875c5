// A text field of N bytes: at most N - 1 characters, cut on every assignment, and cut at an
// embedded NUL as the fixed C field would be.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvek {

// Eight bytes with a-z made A-Z (other bytes kept): tags and keywords are compared without
// regard to case, eight letters a step.
inline uint64_t UpperEight(uint64_t w) {
  const uint64_t low7 = w & 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t from_a = low7 + 0x1F1F1F1F1F1F1F1FULL;   // high bit where low7 >= 'a'
  const uint64_t past_z = low7 + 0x0505050505050505ULL;   // high bit where low7 > 'z'
  const uint64_t lower = from_a & ~past_z & ~w & 0x8080808080808080ULL;
  return w - (lower >> 2);  // 0x80 >> 2 is the distance from a to A
}
// Whether any of eight bytes is 0.
inline bool AnyZeroByte(uint64_t w) {
  return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0;
}

// Where the first byte `c` of `v` is (npos when none). Fields and lines are short: they are
// looked at eight bytes a step here, where a call to memchr costs more than the search.
inline size_t FindByte(std::string_view v, char c) {
  if (v.size() > 128) return v.find(c);
  const uint64_t all = 0x0101010101010101ULL * static_cast<unsigned char>(c);
  size_t i = 0;
  for (uint64_t w; i + 8 <= v.size(); i += 8) {
    std::memcpy(&w, v.data() + i, 8);
    if (AnyZeroByte(w ^ all)) break;
  }
  for (; i < v.size(); ++i)
    if (v[i] == c) return i;
  return std::string_view::npos;
}

template <size_t N>
class Field {
 public:
  static constexpr size_t kSize = N;
  Field() = default;
  Field(std::string_view v) { assign(v); }  // NOLINT: implicit like a C string copy
  Field& operator=(std::string_view v) {
    assign(v);
    return *this;
  }
  Field& operator=(const std::string& v) { return *this = std::string_view(v); }
  Field& operator=(const char* v) { return *this = std::string_view(v ? v : ""); }

  const std::string& str() const { return s_; }
  operator const std::string&() const { return s_; }  // NOLINT
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }
  char operator[](size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool operator==(std::string_view o) const { return s_ == o; }

 private:
  void assign(std::string_view v) {
    size_t z = FindByte(v, '\0');
    if (z != std::string_view::npos) v = v.substr(0, z);
    if (v.size() > N - 1) v = v.substr(0, N - 1);
    s_.assign(v.data(), v.size());
  }
  std::string s_;
};

}  // namespace orvek
