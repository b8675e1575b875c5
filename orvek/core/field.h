// A text field of N bytes: at most N - 1 characters, cut on every assignment, and cut at an
// embedded NUL as the fixed C field would be.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "orvek/platform/text.h"

namespace orvek {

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

template <size_t N>
void strzcpy(Field<N>& d, std::string_view s) {
  d = s;
}

}  // namespace orvek
