// Compact forms of two fixed-size parts of an area record, which a hub has tens of
// thousands of: the 64 link slots, and the short description. Both behave as the fixed
// fields would; they only take less room, so that the records of a large hub fit in a
// few megabytes the kernel must zero and map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "orvek/core/field.h"

namespace orvek {

// Per-link values of an area in 64 slots. Links may sit in any slot; an empty one reads as
// zero. The first kInline slots are held in the record; the others get a block of their
// own when one of them is first written, so an area with the usual few links stays small.
template <typename T>
class LinkSlots {
 public:
  static constexpr size_t kSlots = 64;
  static constexpr size_t kInline = 24;

  LinkSlots() = default;
  LinkSlots(const LinkSlots& o) : in_(o.in_), more_(o.more_ ? new More(*o.more_) : nullptr) {}
  LinkSlots& operator=(const LinkSlots& o) {
    if (this != &o) {
      in_ = o.in_;
      more_.reset(o.more_ ? new More(*o.more_) : nullptr);
    }
    return *this;
  }
  LinkSlots(LinkSlots&&) noexcept = default;
  LinkSlots& operator=(LinkSlots&&) noexcept = default;

  static constexpr size_t size() { return kSlots; }
  const T& operator[](size_t i) const {
    if (i < kInline) return in_[i];
    return more_ ? (*more_)[i - kInline] : Empty();
  }
  // Slot i for writing: one past the record's own takes the block.
  T& operator[](size_t i) {
    if (i < kInline) return in_[i];
    if (!more_) more_.reset(new More{});
    return (*more_)[i - kInline];
  }
  // Empties slot i without taking room for it.
  void reset(size_t i) {
    if (i < kInline)
      in_[i] = T{};
    else if (more_)
      (*more_)[i - kInline] = T{};
  }
  void fill(const T& v) {
    in_.fill(v);
    if (v == T{})
      more_.reset();
    else
      (more_ ? *more_ : *(more_ = std::unique_ptr<More>(new More{}))).fill(v);
  }
  // Whether slots past the record's own can hold anything: a walk over the links may stop
  // at kInline when not.
  bool spilled() const { return more_ != nullptr; }
  // The slots as two arrays, for a scan over all of them at once: [0, kInline) in the
  // record, and [kInline, 64) when spilled() (else null).
  const T* own_slots() const { return in_.data(); }
  const T* more_slots() const { return more_ ? more_->data() : nullptr; }
  // The record's own slots for writing, [0, kInline): a reader filling many at once.
  T* own_slots() { return in_.data(); }
  bool operator==(const LinkSlots& o) const {
    for (size_t i = 0; i < kSlots; ++i)
      if (!((*this)[i] == o[i])) return false;
    return true;
  }

  // Walks all 64 slots, read-only.
  class const_iterator {
   public:
    const_iterator(const LinkSlots* s, size_t i) : s_(s), i_(i) {}
    const T& operator*() const { return (*s_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const LinkSlots* s_;
    size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, kSlots}; }

 private:
  using More = std::array<T, kSlots - kInline>;
  static const T& Empty() {
    static const T empty{};
    return empty;
  }
  std::array<T, kInline> in_{};
  std::unique_ptr<More> more_;
};

// A mark per link slot of an area (the link is read-only or not), in one bit each: the 64
// slots take 8 bytes of the record. A slot reads 1 or 0; a value written sets it when it is
// not 0.
class LinkMarks {
 public:
  static constexpr size_t size() { return 64; }
  uint8_t operator[](size_t i) const { return static_cast<uint8_t>(bits_ >> i & 1); }
  // Slot i for writing.
  class Ref {
   public:
    Ref(uint64_t& bits, size_t i) : bits_(bits), bit_(uint64_t{1} << i) {}
    Ref& operator=(uint8_t v) {
      bits_ = v ? bits_ | bit_ : bits_ & ~bit_;
      return *this;
    }
    Ref& operator=(const Ref& o) { return *this = static_cast<uint8_t>(o); }
    operator uint8_t() const { return (bits_ & bit_) != 0; }  // NOLINT: reads as the mark

   private:
    uint64_t& bits_;
    uint64_t bit_;
  };
  Ref operator[](size_t i) { return Ref(bits_, i); }
  void reset(size_t i) { bits_ &= ~(uint64_t{1} << i); }
  // Clears the marks of slots [from, to), to <= 64.
  void reset(size_t from, size_t to) {
    if (from < to) bits_ &= ~((~uint64_t{0} >> (64 - (to - from))) << from);
  }
  void fill(uint8_t v) { bits_ = v ? ~uint64_t{0} : 0; }
  // Exchanges the marks of slots i and j.
  void swap(size_t i, size_t j) {
    const uint8_t a = (*this)[i];
    (*this)[i] = (*this)[j];
    (*this)[j] = a;
  }
  bool operator==(const LinkMarks&) const = default;

 private:
  uint64_t bits_ = 0;
};

// Copies n bytes in overlapping moves of 16, 8 or 4: a copy of a few dozen bytes of unknown
// length otherwise becomes a string instruction that takes longer to start than to copy
// (every area's description is copied so).
inline void CopyShort(char* d, const char* s, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

// A text field of N bytes held in the record itself (at most N - 1 characters, cut on
// every assignment and at an embedded NUL, as Field does), for a field every area has.
template <size_t N>
class InlineText {
  static_assert(N >= 2 && N <= 256, "the length is kept in one byte");

 public:
  static constexpr size_t kSize = N;
  InlineText() = default;
  InlineText(std::string_view v) { assign(v); }  // NOLINT: implicit like a C string copy
  InlineText& operator=(std::string_view v) {
    assign(v);
    return *this;
  }
  InlineText& operator=(const std::string& v) { return *this = std::string_view(v); }
  InlineText& operator=(const char* v) { return *this = std::string_view(v ? v : ""); }

  std::string_view view() const { return std::string_view(s_, len_); }
  std::string str() const { return std::string(s_, len_); }
  const char* c_str() const { return s_; }
  bool empty() const { return len_ == 0; }
  size_t size() const { return len_; }
  bool operator==(std::string_view o) const { return view() == o; }

 private:
  void assign(std::string_view v) {
    size_t z = FindByte(v, '\0');
    if (z != std::string_view::npos) v = v.substr(0, z);
    if (v.size() > N - 1) v = v.substr(0, N - 1);
    CopyShort(s_, v.data(), v.size());
    s_[v.size()] = '\0';
    len_ = static_cast<uint8_t>(v.size());
  }
  char s_[N] = {};
  uint8_t len_ = 0;
};

// A text few records hold (a tag longer than an area name, a long description): held
// apart, so an empty one takes a pointer's room in the record instead of a string's.
// Copies are deep, as the string's would be.
class RareText {
 public:
  RareText() = default;
  RareText(const RareText& o) : s_(o.s_ ? new std::string(*o.s_) : nullptr) {}
  RareText& operator=(const RareText& o) {
    if (this != &o) *this = o.str();
    return *this;
  }
  RareText(RareText&&) noexcept = default;
  RareText& operator=(RareText&&) noexcept = default;
  RareText& operator=(std::string_view v) {
    if (v.empty())
      s_.reset();
    else if (s_)
      s_->assign(v.data(), v.size());
    else
      s_.reset(new std::string(v));
    return *this;
  }
  RareText& operator=(const std::string& v) { return *this = std::string_view(v); }
  RareText& operator=(const char* v) { return *this = std::string_view(v ? v : ""); }

  const std::string& str() const { return s_ ? *s_ : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as the string
  bool empty() const { return !s_; }
  size_t size() const { return s_ ? s_->size() : 0; }
  bool operator==(std::string_view o) const { return std::string_view(str()) == o; }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::unique_ptr<std::string> s_;  // null when empty
};

}  // namespace orvek
