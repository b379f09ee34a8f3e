#include "twdtw.h"

#include "../localcost/distance.h"
#include "../localcost/elapsed.h"
#include "match_ends.h"

namespace zembrik {
namespace {

// Local cost of pattern row p against series row t, widened back to double.
inline double local_cost(const TwdtwInput& in, std::ptrdiff_t p,
                         std::ptrdiff_t t, double elapsed) {
  return static_cast<double>(time_weighted_distance(
      in.pattern, in.series, in.k, p, t, in.weights, elapsed));
}

// Pattern date minus series date, folded into the yearly cycle.
inline double folded_days(const TwdtwInput& in, std::ptrdiff_t p,
                          std::ptrdiff_t t) {
  return fold_elapsed_days(in.pattern(p, 1) - in.series(t, 1));
}

void fill_first_column(const TwdtwInput& in, const AlignmentMatrices& out,
                       std::ptrdiff_t n) {
  for (std::ptrdiff_t p = 1; p <= n; ++p) {
    const double elapsed = folded_days(in, p, 1);
    out.cost(p + 1, 1) = out.cost(p, 1) + local_cost(in, p, 1, elapsed);
    out.direction(p + 1, 1) = 3;
    out.start(p + 1, 1) = 1;
  }
}

void fill_leading_row(const AlignmentMatrices& out, std::ptrdiff_t m) {
  for (std::ptrdiff_t j = 2; j <= m; ++j) {
    out.direction(1, j) = 2;
    out.start(1, j) = static_cast<int>(j);
  }
}

void fill_inner_cells(const TwdtwInput& in, const AlignmentMatrices& out,
                      std::ptrdiff_t n, std::ptrdiff_t m,
                      const StepPatternView& steps,
                      const CellUpdateScratch& scratch) {
  const double limit = in.weights[1];
  for (std::ptrdiff_t j = 2; j <= m; ++j) {
    for (std::ptrdiff_t i = 2; i <= n + 1; ++i) {
      const double elapsed = folded_days(in, i - 1, j);
      if (in.window && elapsed > limit) {
        out.cost(i, j) = kMaskCost;
        out.direction(i, j) = -1;
        out.start(i, j) = 0;
        continue;
      }
      out.cost(i, j) = local_cost(in, i - 1, j, elapsed);
      if (steps.elements() >= 1) {
        update_cell(out, i, j, steps, kMaskCost, scratch);
      }
    }
  }
}

}  // namespace

void align_pattern(const TwdtwInput& in, const AlignmentMatrices& out,
                   std::ptrdiff_t n, std::ptrdiff_t m,
                   const StepPatternView& steps,
                   const CellUpdateScratch& scratch, int* match_ends) {
  out.start(1, 1) = 1;
  fill_first_column(in, out, n);
  // Before the inner cells: their updates copy starts out of the leading row.
  fill_leading_row(out, m);
  fill_inner_cells(in, out, n, m, steps, scratch);
  scan_match_ends(ColumnMajorView<const double>(out.cost.data(), n + 1),
                  ColumnMajorView<const int>(out.start.data(), n + 1), n + 1,
                  m, match_ends);
}

}  // namespace zembrik
