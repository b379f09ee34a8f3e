// Heap scratch taken once per routine call. Allocation never throws across
// the C boundary: a failed allocation leaves the array empty, and the routine
// returns before it has written anything.
#ifndef ZEMBRIK_COMMON_SCRATCH_H
#define ZEMBRIK_COMMON_SCRATCH_H

#include <cstddef>
#include <memory>
#include <new>

namespace zembrik {

template <typename T>
class ScratchArray {
 public:
  // Always at least one element, so that a zero count still yields a valid
  // allocation.
  explicit ScratchArray(std::ptrdiff_t count)
      : data_(new (std::nothrow) T[count < 1 ? 1 : static_cast<std::size_t>(count)]) {}

  bool ok() const { return data_ != nullptr; }
  T* get() const { return data_.get(); }
  T& operator[](std::ptrdiff_t q) const { return data_[q]; }

 private:
  std::unique_ptr<T[]> data_;
};

}  // namespace zembrik

#endif
