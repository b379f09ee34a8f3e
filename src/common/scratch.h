// Heap scratch taken once per routine call. Allocation never throws across
// the C boundary: a failed allocation leaves the array empty, and the routine
// returns before it has written anything.
#ifndef ZEMBRIK_COMMON_SCRATCH_H
#define ZEMBRIK_COMMON_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace zembrik {

// Elements of plain types (never constructed, left as allocated), the first
// one at a multiple of 64 bytes: a cache line, so that four-lane loads and
// stores of an array stay off line boundaries the same way in every call,
// whatever the allocator handed out before.
template <typename T>
class ScratchArray {
  static_assert(std::is_trivial<T>::value, "scratch holds plain values");

 public:
  static constexpr std::size_t kAlignment = 64;

  // Always at least one element, so that a zero count still yields a valid
  // allocation.
  explicit ScratchArray(std::ptrdiff_t count)
      : storage_(new (std::nothrow) unsigned char[bytes(count) + kAlignment - 1]),
        data_(aligned(storage_.get())) {}

  bool ok() const { return storage_ != nullptr; }
  T* get() const { return data_; }
  T& operator[](std::ptrdiff_t q) const { return data_[q]; }

 private:
  // A count beyond what memory can hold asks for more than any allocator
  // gives, rather than for a product that wraps around.
  static std::size_t bytes(std::ptrdiff_t count) {
    constexpr std::size_t kTooMany = (static_cast<std::size_t>(PTRDIFF_MAX) / 2) / sizeof(T);
    const std::size_t c = count < 1 ? 1 : static_cast<std::size_t>(count);
    return (c < kTooMany ? c : kTooMany) * sizeof(T);
  }
  static T* aligned(unsigned char* p) {
    if (p == nullptr) return nullptr;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t up = (a + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
    return reinterpret_cast<T*>(p + (up - a));
  }

  std::unique_ptr<unsigned char[]> storage_;
  T* data_;
};

}  // namespace zembrik

#endif
