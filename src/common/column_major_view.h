// A typed, non-owning window on a column-major array that R allocated.
//
// Every routine receives its matrices as bare pointers; this view gives them
// the one-based (i, j) indexing in which the algorithms are written, with the
// offset computed in 64 bits so that large matrices never overflow an int.
#ifndef ZEMBRIK_COMMON_COLUMN_MAJOR_VIEW_H
#define ZEMBRIK_COMMON_COLUMN_MAJOR_VIEW_H

#include <cstddef>

namespace zembrik {

template <typename T>
class ColumnMajorView {
 public:
  ColumnMajorView(T* data, std::ptrdiff_t rows) : data_(data), rows_(rows) {}

  // Element (i, j), both one-based.
  T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) const {
    return data_[(i - 1) + (j - 1) * rows_];
  }

  std::ptrdiff_t rows() const { return rows_; }
  T* data() const { return data_; }

 private:
  T* data_;
  std::ptrdiff_t rows_;
};

}  // namespace zembrik

#endif
