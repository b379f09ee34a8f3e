// The map job of classify_map() done in C++ over the package's own routines,
// one pixel at a time and on one core: what those routines allow, with no R
// around them. map_bench.R writes the job (the stack, the patterns, the step
// pattern, the weights, the breaks) to a file, runs this program and checks
// that its classes and distances are classify_map()'s on every pixel.
//
//   map_ceiling JOB OUT [ROUNDS]
//
// Per pixel, as the R layer does for one series alone: the observations
// with a missing value left out; per pattern, twdtw_ from a leading row of
// zeros (cost, direction and start pre-filled with 0, as R passes them), and
// tracepath_ from its match ends; matches whose path pairs the whole pattern
// with one observation (first column == end column) dropped; the match table
// (pattern by pattern, each in the order of its ends; spans in whole days,
// from the floor of the first day to the ceiling of the last) to
// bestmatches_ with the breaks, class cells pre-filled with +Inf; then each
// interval's class: the pattern of the smallest finite distance within the
// largest distance, the first among equals. The reasons of unclassified
// intervals are not worked out.
//
// The job file, the output and the rounds are map_job.h's.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "map_job.h"
#include "routines.h"

namespace {

using map_job::fail;
using map_job::Job;
using map_job::kNaInteger;

// The classes and distances of one pixel's intervals, and the buffers that
// every pixel reuses.
class PixelClassifier {
 public:
  explicit PixelClassifier(const Job& job)
      : job_(job), intervals_(job.break_count - 1) {
    const std::size_t T = job.dates;
    const int longest = *std::max_element(job.pattern_rows.begin(), job.pattern_rows.end());
    observed_.reserve(T);
    series_.resize(T * (job.attributes + 1));
    const std::size_t cells = static_cast<std::size_t>(longest + 1) * T;
    cost_.resize(cells);
    direction_.resize(cells);
    start_.resize(cells);
    ends_.resize(T);
    class_distances_.resize(static_cast<std::size_t>(intervals_) * job.patterns);
    results_.resize(static_cast<std::size_t>(intervals_) * 3);
    best_.resize(intervals_);
  }

  // Writes interval v's class and distance to classes[v * stride] and
  // distances[v * stride].
  void classify(std::size_t pixel, int* classes, double* distances, std::size_t stride) {
    for (int v = 0; v < intervals_; ++v) {
      classes[v * stride] = kNaInteger;
      distances[v * stride] = std::numeric_limits<double>::quiet_NaN();
    }
    const int A = job_.attributes;
    const std::size_t T = job_.dates;
    const double* values = &job_.values[pixel * A * T];
    observed_.clear();
    for (std::size_t t = 0; t < T; ++t) {
      bool seen = true;
      for (int a = 0; a < A; ++a) seen = seen && !std::isnan(values[a * T + t]);
      if (seen) observed_.push_back(static_cast<int>(t));
    }
    const int m = static_cast<int>(observed_.size());
    if (m == 0) return;
    for (int j = 0; j < m; ++j) {
      const int t = observed_[j];
      series_[j] = job_.day_of_year[t];
      for (int a = 0; a < A; ++a) series_[static_cast<std::size_t>(a + 1) * m + j] = values[a * T + t];
    }

    spans_start_.clear();
    spans_end_.clear();
    match_distance_.clear();
    match_pattern_.clear();
    for (int q = 0; q < job_.patterns; ++q) add_matches(q, m);
    const int count = static_cast<int>(match_distance_.size());
    if (count == 0) return;

    spans_.resize(static_cast<std::size_t>(count) * 2);
    std::copy(spans_start_.begin(), spans_start_.end(), spans_.begin());
    std::copy(spans_end_.begin(), spans_end_.end(), spans_.begin() + count);
    tags_.resize(count);
    for (int i = 0; i < count; ++i) tags_[i] = i + 1;
    std::fill(class_distances_.begin(), class_distances_.end(),
              std::numeric_limits<double>::infinity());
    std::fill(results_.begin(), results_.end(), kNaInteger);
    std::fill(best_.begin(), best_.end(), std::numeric_limits<double>::quiet_NaN());
    const int unused = 0;
    bestmatches_(spans_.data(), class_distances_.data(), match_distance_.data(),
                 job_.breaks.data(), match_pattern_.data(), results_.data(), best_.data(),
                 tags_.data(), &count, &job_.break_count, &unused, &job_.overlap);

    // The nearest pattern of each interval, the first among equals.
    for (int v = 0; v < intervals_; ++v) {
      int best = 0;
      double best_distance = 0.0;
      for (int q = 0; q < job_.patterns; ++q) {
        const double d = class_distances_[static_cast<std::size_t>(q) * intervals_ + v];
        if (std::isfinite(d) && d <= job_.max_distance && (best == 0 || d < best_distance)) {
          best = q + 1;
          best_distance = d;
        }
      }
      if (best > 0) {
        classes[v * stride] = job_.class_of[best - 1];
        distances[v * stride] = best_distance;
      }
    }
  }

 private:
  // The matches of pattern q against the pixel's m observations.
  void add_matches(int q, int m) {
    const int n = job_.pattern_rows[q];
    const int rows = n + 1;
    const int k = job_.attributes + 1;
    const std::size_t cells = static_cast<std::size_t>(rows) * m;
    std::fill(cost_.begin(), cost_.begin() + cells, 0.0);
    std::fill(direction_.begin(), direction_.begin() + cells, 0);
    std::fill(start_.begin(), start_.begin() + cells, 0);
    std::fill(ends_.begin(), ends_.begin() + m, 0);
    twdtw_(series_.data(), job_.pattern_matrices[q].data(), cost_.data(), direction_.data(),
           start_.data(), job_.steps.data(), &n, &m, &k, &job_.elements, job_.weights,
           &job_.window, ends_.data());
    if (start_[0] != 1) fail("twdtw_ did not run");
    int count = 0;
    while (count < m && ends_[count] != 0) ++count;
    if (count == 0) return;

    // Each step moves at least one row or one column.
    double bound = 1;
    for (int e = 0; e < count; ++e) {
      const int end = ends_[e];
      bound += rows + end - start_[static_cast<std::size_t>(end - 1) * rows + n];
    }
    if (bound > INT_MAX) fail("paths beyond the int32 range");
    const int length = static_cast<int>(bound);
    path_rows_.resize(length);
    path_columns_.resize(length);
    path_ends_.assign(count + 1, -1);
    const int unused = 0;
    tracepath_(direction_.data(), job_.steps.data(), ends_.data(), path_rows_.data(),
               path_columns_.data(), path_ends_.data(), &rows, &unused, &job_.elements, &count,
               &length);
    if (path_ends_[0] != 0) fail("tracepath_ did not run");
    for (int e = 0; e < count; ++e) {
      const int last = path_ends_[e + 1];  // one-based position of the path's last cell
      if (path_rows_[last - 1] != 1) fail("a warping path stopped before the leading row");
      const int first = path_columns_[last - 2];
      const int end = ends_[e];
      if (first >= end) continue;  // the whole pattern on one observation
      spans_start_.push_back(static_cast<int>(std::floor(job_.day[observed_[first - 1]])));
      spans_end_.push_back(static_cast<int>(std::ceil(job_.day[observed_[end - 1]])));
      match_distance_.push_back(cost_[static_cast<std::size_t>(end - 1) * rows + n]);
      match_pattern_.push_back(q + 1);
    }
  }

  const Job& job_;
  const int intervals_;
  std::vector<int> observed_;
  std::vector<double> series_, cost_;
  std::vector<int> direction_, start_, ends_;
  std::vector<int> path_rows_, path_columns_, path_ends_;
  std::vector<int> spans_start_, spans_end_, match_pattern_, spans_, tags_;
  std::vector<double> match_distance_;
  std::vector<double> class_distances_, best_;
  std::vector<int> results_;
};

}  // namespace

int main(int argc, char** argv) {
  map_job::program_name() = "map_ceiling";
  if (argc < 3) {
    std::fprintf(stderr, "usage: map_ceiling JOB OUT [ROUNDS]\n");
    return 2;
  }
  const Job job = map_job::read_job(argv[1]);
  PixelClassifier classifier(job);
  const std::size_t P = job.pixels;
  return map_job::run(argc, argv, [&](int* classes, double* distances) {
    for (std::size_t p = 0; p < P; ++p) classifier.classify(p, &classes[p], &distances[p], P);
  }, job);
}
