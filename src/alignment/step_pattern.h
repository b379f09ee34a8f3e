// The step-pattern matrix: K step elements of four int32 columns (step
// pattern number, row offset, column offset, weight), column-major. A weight
// of kOpeningWeight (-1) marks the opening element of its step pattern.
#ifndef ZEMBRIK_ALIGNMENT_STEP_PATTERN_H
#define ZEMBRIK_ALIGNMENT_STEP_PATTERN_H

#include <cstddef>

#include "../common/column_major_view.h"
#include "../common/constants.h"

namespace zembrik {

class StepPatternView {
 public:
  StepPatternView(const int* steps, int elements)
      : matrix_(steps, elements < 0 ? 0 : elements),
        elements_(elements < 0 ? 0 : elements) {}

  int elements() const { return elements_; }
  int number(std::ptrdiff_t e) const { return matrix_(e, 1); }
  int row_offset(std::ptrdiff_t e) const { return matrix_(e, 2); }
  int column_offset(std::ptrdiff_t e) const { return matrix_(e, 3); }
  int weight(std::ptrdiff_t e) const { return matrix_(e, 4); }
  bool moves(std::ptrdiff_t e) const {
    return row_offset(e) != 0 || column_offset(e) != 0;
  }

  // True when every offset is >= 0 and every step pattern number lies in
  // 1..highest: then each origin lies above or left of its cell and each
  // number names a scratch slot, so no run reads or writes outside its arrays.
  bool numbers_and_offsets_within(int highest) const;

 private:
  ColumnMajorView<const int> matrix_;
  int elements_;
};

}  // namespace zembrik

#endif
