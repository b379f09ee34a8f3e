// The library's boundary: each exported routine reads its scalar arguments,
// refuses sizes and step-pattern matrices that would take it outside the
// caller's arrays, takes its scratch before its first write, wraps the
// pointers in typed views and hands over to the C++ that does the work.
// A refused call, or one whose scratch cannot be had, writes nothing.
#include "routines.h"

#include <cstddef>

#include "alignment/alignment_matrices.h"
#include "alignment/cell_update.h"
#include "alignment/computecost.h"
#include "alignment/tracepath.h"
#include "alignment/twdtw.h"
#include "alignment/bestmatches.h"
#include "common/column_major_view.h"
#include "localcost/distance.h"
#include "localcost/elapsed.h"

using zembrik::ColumnMajorView;

// The fold runs once and in place: -200 becomes 200 and then |366 - 200| = 166, whereas 800
// becomes 434, which is still above half a cycle.
extern "C" double ellapsed_(double* value) {
  *value = zembrik::fold_elapsed_days(*value);
  return *value;
}

extern "C" void g_(double* matrix, const int* rows, const int* columns,
                   const double* cycle) {
  const int n = *rows;
  const int m = *columns;
  const double c = *cycle;
  // Both sizes are tested, because two negative ones would multiply to a positive element count in
  // fold_into_cycle.
  if (n <= 0 || m <= 0) return;
  // The row count is also the leading dimension, so the matrix is one unbroken run of n * m
  // elements. With a cycle of 366, 200 becomes 166, while 183 and -200 stay.
  zembrik::fold_into_cycle(ColumnMajorView<double>(matrix, n), m, c);
}

extern "C" float distance_(const double* a, const double* b, const int* rows_a,
                           const int* rows_b, const int* k, const int* i,
                           const int* j, const double* weights,
                           const double* elapsed) {
  const int columns = *k;
  // Without attribute columns neither the rows nor the matrices are read.
  const double d =
      columns < 2 ? 0.0
                  : zembrik::attribute_distance(
                        ColumnMajorView<const double>(a, *rows_a),
                        ColumnMajorView<const double>(b, *rows_b), columns,
                        *i, *j);
  // The elapsed days enter as given, without a fold. At the midpoint the exponent is 0, so the
  // weight is 1 / (1 + 1) = 0.5.
  const double weight =
      zembrik::logistic_time_weight(*elapsed, weights[0], weights[1]);
  const double total = weight + d;
  return static_cast<float>(total);
}

extern "C" void twdtw_(const double* series, const double* pattern,
                       double* cost, int* direction, int* start,
                       const int* steps, const int* n, const int* m,
                       const int* k, const int* K, const double* weights,
                       const int* window, int* match_ends) {
  // Held as ptrdiff_t, so that where this is wider than int, rows + 1 below cannot overflow.
  const std::ptrdiff_t rows = *n;
  const std::ptrdiff_t columns = *m;
  if (rows < 1 || columns < 1) return;
  const zembrik::StepPatternView step_view(steps, *K);
  if (!step_view.numbers_and_offsets_within(step_view.elements())) return;
  const zembrik::CellUpdateScratch scratch(*K);
  if (!scratch.ok()) return;

  // The leading dimensions cross over: the series has one row for each column of the alignment,
  // the pattern one for each of its rows. Any nonzero window turns the mask on.
  const zembrik::TwdtwInput in{ColumnMajorView<const double>(series, columns),
                               ColumnMajorView<const double>(pattern, rows),
                               *k, weights, *window != 0};
  // The three matrices have one row more than the pattern, for the leading row that the caller
  // fills in cost. With n = 3 and m = 5 each holds 4 x 5 = 20 cells.
  const zembrik::AlignmentMatrices out{ColumnMajorView<double>(cost, rows + 1),
                                       ColumnMajorView<int>(direction, rows + 1),
                                       ColumnMajorView<int>(start, rows + 1)};
  zembrik::align_pattern(in, out, rows, columns, step_view, scratch,
                         match_ends);
}

extern "C" void computecost_(double* cost, int* direction, int* start,
                             const int* steps, const int* nr, const int* nc,
                             const int* K) {
  const std::ptrdiff_t rows = *nr;
  const std::ptrdiff_t columns = *nc;
  if (rows < 1 || columns < 1) return;
  const zembrik::StepPatternView step_view(steps, *K);
  if (!step_view.numbers_and_offsets_within(step_view.elements())) return;
  const zembrik::CellUpdateScratch scratch(*K);
  if (!scratch.ok()) return;

  // Unlike in twdtw_, there is no extra leading row: the local costs fill all nr rows and are
  // replaced in place by the cumulative ones.
  const zembrik::AlignmentMatrices m{ColumnMajorView<double>(cost, rows),
                                     ColumnMajorView<int>(direction, rows),
                                     ColumnMajorView<int>(start, rows)};
  zembrik::accumulate_local_costs(m, rows, columns, step_view, scratch);
}

extern "C" void tracepath_(const int* direction, const int* steps,
                           const int* match_ends, int* path_rows,
                           int* path_columns, int* path_ends, const int* N,
                           const int* /*unused*/, const int* K, const int* E,
                           const int* L) {
  const std::ptrdiff_t rows = *N;
  const int elements = *K;
  // This must precede the read of the last element's number, which with no elements would lie
  // outside steps.
  if (rows < 1 || elements < 1) return;
  const zembrik::StepPatternView step_view(steps, elements);
  // The last element carries the highest step pattern number.
  const int patterns = step_view.number(elements);
  // The limit is the last element's number, which can be tighter than K: with K = 6 and a last
  // number of 3, a 4 elsewhere is refused. The range of patterns itself is tested first, so a bad
  // last number never serves as the limit.
  if (patterns < 1 || patterns > elements ||
      !step_view.numbers_and_offsets_within(patterns)) {
    return;
  }
  // Built only from a checked matrix, and before trace_paths writes to the path vectors.
  const zembrik::MoveTable moves(step_view, patterns);
  if (!moves.ok()) return;
  zembrik::trace_paths(ColumnMajorView<const int>(direction, rows), moves,
                       patterns, match_ends, *E, *L,
                       zembrik::PathVectors{path_rows, path_columns, path_ends});
}

extern "C" void bestmatches_(const int* spans, double* class_distances,
                             const double* distances, const int* breaks,
                             const int* classes, int* interval_results,
                             double* interval_best, const int* tags,
                             const int* N, const int* NB,
                             const int* /*unused*/, const double* threshold) {
  const std::ptrdiff_t count = *N;
  const std::ptrdiff_t break_count = *NB;
  // Neighbouring breaks bound an interval, so 4 breaks give 3 intervals and a single break gives
  // none.
  if (break_count <= 1) return;
  const std::ptrdiff_t intervals = break_count - 1;
  // A negative N gives the spans view zero rows, while count keeps its sign for best_matches.
  const zembrik::MatchTable matches{
      ColumnMajorView<const int>(spans, count < 0 ? 0 : count), distances,
      classes, tags, count};
  // Both matrices have one row per interval. The number of classes is not an argument, so the
  // caller must keep class numbers within the columns of class_distances.
  const zembrik::IntervalResults out{
      ColumnMajorView<double>(class_distances, intervals),
      ColumnMajorView<int>(interval_results, intervals), interval_best};
  zembrik::best_matches(matches, breaks, intervals, *threshold, out);
}
