// Record storage for the lists of the run state: records are made in large chunks that
// never move, so a list links them by pointer, and a hub of 50,000 areas costs a few dozen
// allocations instead of one heap object per record.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvek {

// A zeroed table of n plain records that never grows, in huge pages when it is large enough
// to fill one: a hash table of a large hub is touched all over at once. A record's default
// value must be all zero bytes: a large table comes zeroed from the kernel, and is not
// written over again with zeros.
template <typename T>
class Table {
 public:
  Table() = default;
  explicit Table(size_t n) : n_(n) {
    if (n == 0) return;
    size_t bytes = n * sizeof(T);
    // From an eighth of a huge page on, one huge page costs less than its 4 KB pages'
    // faults.
    if (bytes >= kHugePage / 8) {
      bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      mapped_ = bytes + kHugePage;  // room to start at a huge page
      void* m = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw std::bad_alloc();
      base_ = m;
      const auto at = (reinterpret_cast<uintptr_t>(m) + kHugePage - 1) / kHugePage * kHugePage;
      p_ = reinterpret_cast<T*>(at);
      ::madvise(p_, bytes, MADV_HUGEPAGE);  // a hint only
      return;
    }
    p_ = static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    for (size_t i = 0; i < n; ++i) new (p_ + i) T{};
  }
  Table(Table&& o) noexcept { *this = std::move(o); }
  Table& operator=(Table&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(base_, o.base_);
    std::swap(mapped_, o.mapped_);
    return *this;
  }
  ~Table() {
    if (base_)
      ::munmap(base_, mapped_);
    else if (p_)
      ::operator delete(p_, std::align_val_t(alignof(T)));
  }
  size_t size() const { return n_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }

 private:
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
  static constexpr size_t kHugePage = size_t{2} << 20;
  T* p_ = nullptr;
  size_t n_ = 0;
  void* base_ = nullptr;  // a large table's mapping, and its length
  size_t mapped_ = 0;
};

template <typename T>
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { clear(); }

  // Room for n more records in one chunk, taken now: a store whose size is known
  // beforehand (from the size of the file its records are read from) gets it in huge
  // pages from the first record on.
  void reserve(size_t n) {
    if (!chunks_.empty() && chunks_.back().cap - chunks_.back().used >= n) return;
    if (n * sizeof(T) >= kSmall) Grow(n);
  }

  // A new default-constructed record; its address stays valid until the store goes.
  T* make() {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().cap) Grow();
    Chunk& c = chunks_.back();
    T* r = new (c.data.get() + c.used * sizeof(T)) T();
    ++c.used;
    ++size_;
    return r;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The record made last.
  T& back() {
    Chunk& c = chunks_.back();
    return *std::launder(reinterpret_cast<T*>(c.data.get() + (c.used - 1) * sizeof(T)));
  }

  // The i-th record made (0 = the first); a walk over the chunks, which are few.
  T& operator[](size_t i) {
    for (Chunk& c : chunks_) {
      if (i < c.used) return *std::launder(reinterpret_cast<T*>(c.data.get() + i * sizeof(T)));
      i -= c.used;
    }
    std::abort();  // past the records made: a caller's fault
  }

  void clear() {
    for (Chunk& c : chunks_)
      for (size_t i = 0; i < c.used; ++i)
        std::launder(reinterpret_cast<T*>(c.data.get() + i * sizeof(T)))->~T();
    chunks_.clear();
    size_ = 0;
  }

 private:
  static constexpr size_t kFirst = 16;
  // Chunks double up to kSmall; past it every chunk is kBig, aligned for huge pages, so a
  // hub of thousands of records takes a few page faults when its records are first written
  // instead of one per 4 KB (each costs microseconds on a virtual machine).
  static constexpr size_t kSmall = size_t{1} << 20;
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kBig = kHugePage;

  struct Deleter {
    size_t align = alignof(T);
    void operator()(unsigned char* p) const { ::operator delete(p, std::align_val_t(align)); }
  };
  struct Chunk {
    std::unique_ptr<unsigned char[], Deleter> data;
    size_t cap = 0;
    size_t used = 0;
  };

  // A new chunk for at least `atleast` records.
  void Grow(size_t atleast = 0) {
    size_t last = chunks_.empty() ? 0 : chunks_.back().cap * sizeof(T);
    size_t bytes = last == 0 ? kFirst * sizeof(T) : (2 * last <= kSmall ? 2 * last : kBig);
    if (atleast * sizeof(T) > bytes) bytes = (atleast * sizeof(T) + kBig - 1) / kBig * kBig;
    const bool big = bytes >= kBig && sizeof(T) <= kBig;
    const size_t align = big ? kHugePage : alignof(T);
    Chunk c;
    c.cap = bytes / sizeof(T);
    c.data = std::unique_ptr<unsigned char[], Deleter>(
        static_cast<unsigned char*>(::operator new(c.cap * sizeof(T), std::align_val_t(align))),
        Deleter{align});
    if (big) ::madvise(c.data.get(), c.cap * sizeof(T), MADV_HUGEPAGE);  // a hint only
    chunks_.push_back(std::move(c));
  }

  std::vector<Chunk> chunks_;
  size_t size_ = 0;
};

}  // namespace orvek
