#include "tracepath.h"

#include <cstddef>

#include "../column_major_view.h"
#include "scratch.h"
#include "step_pattern.h"

namespace zembrik {
namespace {

// The moving elements of every step pattern, grouped by step pattern in the
// order in which they stand in the step-pattern matrix, so that a step costs
// only its own moves.
class MoveTable {
 public:
  MoveTable(const StepPatternView& steps, int patterns)
      : first_(patterns + 1), row_offsets_(steps.elements()),
        column_offsets_(steps.elements()) {
    if (!ok()) return;
    for (int p = 0; p <= patterns; ++p) first_[p] = 0;
    for (int e = 1; e <= steps.elements(); ++e) {
      if (steps.moves(e)) ++first_[steps.number(e)];
    }
    // Prefix sums: pattern p's moves occupy [first_[p-1], first_[p]).
    for (int p = 1; p <= patterns; ++p) first_[p] += first_[p - 1];
    ScratchArray<std::ptrdiff_t> next(patterns + 1);
    if (!next.ok()) {
      failed_ = true;
      return;
    }
    for (int p = 1; p <= patterns; ++p) next[p] = first_[p - 1];
    for (int e = 1; e <= steps.elements(); ++e) {
      if (!steps.moves(e)) continue;
      const std::ptrdiff_t slot = next[steps.number(e)]++;
      row_offsets_[slot] = steps.row_offset(e);
      column_offsets_[slot] = steps.column_offset(e);
    }
  }

  bool ok() const {
    return !failed_ && first_.ok() && row_offsets_.ok() &&
           column_offsets_.ok();
  }
  std::ptrdiff_t begin(int p) const { return first_[p - 1]; }
  std::ptrdiff_t end(int p) const { return first_[p]; }
  std::ptrdiff_t row_offset(std::ptrdiff_t move) const {
    return row_offsets_[move];
  }
  std::ptrdiff_t column_offset(std::ptrdiff_t move) const {
    return column_offsets_[move];
  }

 private:
  bool failed_ = false;
  ScratchArray<std::ptrdiff_t> first_;
  ScratchArray<std::ptrdiff_t> row_offsets_;
  ScratchArray<std::ptrdiff_t> column_offsets_;
};

}  // namespace
}  // namespace zembrik

extern "C" void tracepath_(const int* direction, const int* steps,
                           const int* match_ends, int* path_rows,
                           int* path_columns, int* path_ends, const int* N,
                           const int* /*unused*/, const int* K, const int* E,
                           const int* L) {
  using namespace zembrik;
  const std::ptrdiff_t rows = *N;
  const int elements = *K;
  const std::ptrdiff_t ends = *E;
  const std::ptrdiff_t bound = *L;
  if (rows < 1 || elements < 1) return;

  const StepPatternView pattern_steps(steps, elements);
  // The last element carries the highest step pattern number.
  const int patterns = pattern_steps.number(elements);
  if (patterns < 1 || patterns > elements ||
      !pattern_steps.numbers_and_offsets_within(patterns)) {
    return;
  }
  const MoveTable moves(pattern_steps, patterns);
  if (!moves.ok()) return;

  const ColumnMajorView<const int> dir(direction, rows);
  path_ends[0] = 0;
  std::ptrdiff_t d = 1;  // position counter, runs on across all paths
  for (std::ptrdiff_t e = 1; e <= ends; ++e) {
    std::ptrdiff_t j = match_ends[e - 1];
    if (d < bound && rows != 1 && j >= 1) {
      std::ptrdiff_t i = rows;
      path_rows[d - 1] = static_cast<int>(i);
      path_columns[d - 1] = static_cast<int>(j);
      int p = dir(i, j);
      for (;;) {
        // A direction that names no moving step pattern, or a step that
        // would leave the matrix, ends the path where it stands.
        if (p < 1 || p > patterns || moves.begin(p) == moves.end(p)) break;
        std::ptrdiff_t ti = i;
        std::ptrdiff_t tj = j;
        bool inside = true;
        for (std::ptrdiff_t q = moves.begin(p); q < moves.end(p); ++q) {
          ti -= moves.row_offset(q);
          tj -= moves.column_offset(q);
          if (ti < 1 || ti > rows || tj < 1) inside = false;
        }
        if (!inside) break;
        for (std::ptrdiff_t q = moves.begin(p); q < moves.end(p); ++q) {
          i -= moves.row_offset(q);
          j -= moves.column_offset(q);
          ++d;
          path_rows[d - 1] = static_cast<int>(i);
          path_columns[d - 1] = static_cast<int>(j);
        }
        if (i == 1 || d >= bound) break;
        p = dir(i, j);
      }
    }
    path_ends[e] = static_cast<int>(d);
    ++d;
  }
}
