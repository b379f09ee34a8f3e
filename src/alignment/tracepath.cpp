/*
 * Sorts the moves of the step patterns into a table, then follows a direction matrix backwards
 * with it, from the last row towards the first. The direction held by a cell selects a run of
 * moves, whose offsets are subtracted to reach the next cells. All paths share the output vectors,
 * divided by their end positions.
 */
#include "tracepath.h"

namespace zembrik {

MoveTable::MoveTable(const StepPatternView& steps, int patterns)
    : first_(static_cast<std::ptrdiff_t>(patterns) + 1),
      row_offsets_(steps.elements()),
      column_offsets_(steps.elements()),
      ok_(false) {
  ScratchArray<std::ptrdiff_t> next(static_cast<std::ptrdiff_t>(patterns) + 1);
  if (!first_.ok() || !row_offsets_.ok() || !column_offsets_.ok() || !next.ok()) {
    return;
  }
  for (int p = 0; p <= patterns; ++p) first_[p] = 0;
  for (int e = 1; e <= steps.elements(); ++e) {
    if (steps.moves(e)) ++first_[steps.number(e)];
  }
  // Counts become end positions, and next starts each pattern where the one before it ends: counts
  // 1, 2, 1 give first_ 0, 1, 3, 4 and next 0, 1, 3.
  for (int p = 1; p <= patterns; ++p) {
    first_[p] += first_[p - 1];
    next[p] = first_[p - 1];
  }
  for (int e = 1; e <= steps.elements(); ++e) {
    if (!steps.moves(e)) continue;
    const std::ptrdiff_t slot = next[steps.number(e)]++;
    row_offsets_[slot] = steps.row_offset(e);
    column_offsets_[slot] = steps.column_offset(e);
  }
  ok_ = true;
}

void trace_paths(ColumnMajorView<const int> direction, const MoveTable& moves,
                 int patterns, const int* match_ends, std::ptrdiff_t count,
                 std::ptrdiff_t bound, const PathVectors& out) {
  const std::ptrdiff_t rows = direction.rows();
  out.ends[0] = 0;
  std::ptrdiff_t d = 1;  // position counter, runs on across all paths
  for (std::ptrdiff_t e = 1; e <= count; ++e) {
    std::ptrdiff_t j = match_ends[e - 1];
    if (d < bound && rows != 1 && j >= 1) {
      std::ptrdiff_t i = rows;
      out.rows[d - 1] = static_cast<int>(i);
      out.columns[d - 1] = static_cast<int>(j);
      int p = direction(i, j);
      // Terminates because offsets are never negative and a move has one above zero, so i + j
      // falls with every move.
      for (;;) {
        if (p < 1 || p > patterns || moves.begin(p) == moves.end(p)) break;
        std::ptrdiff_t ti = i;
        std::ptrdiff_t tj = j;
        bool inside = true;
        // Tried on copies first, so that a step of several moves is written whole or not at all.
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
          out.rows[d - 1] = static_cast<int>(i);
          out.columns[d - 1] = static_cast<int>(j);
        }
        if (i == 1 || d >= bound) break;
        p = direction(i, j);
      }
    }
    // A skipped match still takes one position, left unwritten, so path e spans ends[e - 1] + 1 to
    // ends[e] in either case.
    out.ends[e] = static_cast<int>(d);
    ++d;
  }
}

}  // namespace zembrik
