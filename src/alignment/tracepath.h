// Trace back of warping paths through a direction matrix.
#ifndef ZEMBRIK_ALIGNMENT_TRACEPATH_H
#define ZEMBRIK_ALIGNMENT_TRACEPATH_H

#include <cstddef>

#include "../common/column_major_view.h"
#include "../common/scratch.h"
#include "step_pattern.h"

namespace zembrik {

// The moving elements (offsets other than (0, 0)) of every step pattern,
// grouped by step pattern in the order in which they stand in the
// step-pattern matrix, so that a step costs only its own moves.
class MoveTable {
 public:
  // `steps` has numbers in 1..patterns and offsets >= 0.
  MoveTable(const StepPatternView& steps, int patterns);

  bool ok() const { return ok_; }
  // Moves of step pattern p (1..patterns) are [begin(p), end(p)).
  std::ptrdiff_t begin(int p) const { return first_[p - 1]; }
  std::ptrdiff_t end(int p) const { return first_[p]; }
  std::ptrdiff_t row_offset(std::ptrdiff_t move) const { return row_offsets_[move]; }
  std::ptrdiff_t column_offset(std::ptrdiff_t move) const { return column_offsets_[move]; }

 private:
  ScratchArray<std::ptrdiff_t> first_;
  ScratchArray<std::ptrdiff_t> row_offsets_;
  ScratchArray<std::ptrdiff_t> column_offsets_;
  bool ok_;
};

struct PathVectors {
  int* rows;
  int* columns;
  int* ends;  // E + 1 entries
};

// Walks each match end back from row N of `direction`, writing its cells one
// path after another while the position counter is below `bound`. A walk
// also stops before a step that it cannot take: a direction that names no
// step pattern with moves, or a move out of rows 1..N or below column 1.
void trace_paths(ColumnMajorView<const int> direction, const MoveTable& moves,
                 int patterns, const int* match_ends, std::ptrdiff_t count,
                 std::ptrdiff_t bound, const PathVectors& out);

}  // namespace zembrik

#endif
