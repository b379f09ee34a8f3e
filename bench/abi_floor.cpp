// The ABI floor of classify_map(): the map job in C++ over the package's
// own routines, called the way the R layer calls them and paying what R's
// `.Fortran` costs around every call, and nothing else of R. Against
// map_ceiling.cpp (the same job one pixel at a time, with no copies), it
// shows what the R layer's way of calling gains; against classify_map(),
// what R's own code costs beyond its copies. map_bench.R writes the job,
// runs this program and checks that its classes and distances are
// classify_map()'s on every pixel.
//
//   abi_floor JOB OUT [ROUNDS]
//
// The job as classify_map() does it in match mode with symmetric2 and no
// time window (R/engine_align.R, R/engine_decide.R, R/native.R), in blocks
// of 32 pixels:
// - the block's pixels with an observation chained: each one's observed
//   dates (no attribute missing) end to end, each pixel followed by one
//   separator column whose attributes are +Inf; the leading row of the
//   cost matrix +Inf above separators and 0 elsewhere;
// - per pattern, one twdtw_ over the chain, from the block's initial
//   matrices (cost with its leading row, 0 for direction and start);
// - each match's first column read from the start matrix where every cell
//   of the first pattern row has a positive cost, separators and the first
//   column left out (then every path entered that row vertically); else
//   one tracepath_ from the pattern's match ends;
// - matches whose path pairs the whole pattern with one observation (first
//   column == end column) dropped; the rest ordered by pixel, within a
//   pixel by pattern and end;
// - the matches of up to 8 pixels at a time to one bestmatches_, each
//   pixel's spans and breaks moved to a stretch of days of its own, as
//   match_groups() and decide_grouped() do (one call per pixel where fewer
//   than two pixels of the block have matches, or where the moved days
//   would leave the int32 range), and a second call with an overlap of 0
//   for the pixels of a call with an interval without any match, which R
//   makes to tell "too little overlap" from "no match";
// - each interval's class: the pattern of the smallest finite distance
//   within the largest distance, the first among equals.
//
// R's copies: `.Fortran` (R 4.2, without options(CBoundsCheck = TRUE))
// hands the routine a fresh copy of every argument, the scalars and the
// pre-filled outputs included, and returns those copies as the results,
// copying nothing after the call. So before every routine call this
// program mallocs and fills a copy of every argument, the routine works on
// the copies, the results are read from them, and they are freed as soon as
// the results are done with. R frees them later, at its next garbage
// collection, so that its next copies land in memory that is no longer in
// the caches; freeing at once is the floor's favourable case. The copies
// come from a heap that keeps its memory, as R's does: classify_map()
// takes no page faults per pixel once it has run, and glibc's default of
// returning the top of the heap to the system whenever 128 KiB or more lie
// free there (or of mapping large blocks afresh) would cost this program
// some 55 page faults a pixel that R does not pay, which nearly triples
// its time.
//
// The job file, the output and the rounds are map_job.h's. Besides, prints
// the routine calls and the bytes copied per pixel.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "map_job.h"
#include "routines.h"

namespace {

using map_job::fail;
using map_job::Job;
using map_job::kNaInteger;

constexpr int kBlockPixels = 32;     // classify_map()'s block_size
constexpr int kPixelsPerCall = 8;    // match_groups()'s largest
constexpr int kSeparatorWidth = 1;   // symmetric2 reaches one column back
constexpr double kInf = std::numeric_limits<double>::infinity();

// symmetric2 as the routines take it, K x 4, column-major.
constexpr std::array<int, 24> kSymmetric2 = {1, 1, 2, 2, 3, 3, 1, 0, 0, 0, 1, 0,
                                             1, 0, 1, 0, 0, 0, -1, 2, -1, 1, -1, 1};

struct Tally {
  long long twdtw = 0, tracepath = 0, bestmatches = 0, bestmatches_reasons = 0;
  long long copies = 0;
  double bytes = 0;
  long long page_faults = 0;
};

long long minor_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The copies of one routine call's arguments, alive until its results are
// read. At most 16 arguments: bestmatches_ has the most, 12.
class Copies {
 public:
  explicit Copies(Tally& tally) : tally_(tally) {}
  ~Copies() {
    for (int i = 0; i < count_; ++i) std::free(held_[i]);
  }
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;

  template <typename T>
  T* of(const T* data, std::size_t count) {
    if (count_ == static_cast<int>(held_.size())) fail("too many arguments for one call");
    const std::size_t bytes = count * sizeof(T);
    void* copy = std::malloc(bytes);
    if (copy == nullptr) fail("out of memory");
    std::memcpy(copy, data, bytes);
    held_[count_++] = copy;
    tally_.copies += 1;
    tally_.bytes += static_cast<double>(bytes);
    return static_cast<T*>(copy);
  }
  template <typename T>
  T* of(const std::vector<T>& data) {
    return of(data.data(), data.size());
  }
  template <typename T>
  T* of_one(T value) {
    return of(&value, 1);
  }

 private:
  Tally& tally_;
  std::array<void*, 16> held_{};
  int count_ = 0;
};

// The initial matrices of the alignments of one pattern length over a
// block's chain, made once per block and shared by the patterns of that
// length, as native_initial_per_pattern() makes them.
struct Initial {
  int rows = 0;
  std::vector<double> cost;  // 0, the leading row +Inf above separators
  std::vector<int> zero;     // direction and start alike
};

class BlockClassifier {
 public:
  BlockClassifier(const Job& job, Tally& tally)
      : job_(job), tally_(tally), intervals_(job.break_count - 1) {
    if (job.window != 0) fail("the R layer chains pixels only without a time window");
    if (job.elements != static_cast<int>(kSymmetric2.size() / 4) ||
        !std::equal(kSymmetric2.begin(), kSymmetric2.end(), job.steps.begin())) {
      fail("the job's step pattern is not symmetric2, whose matches the R layer reads as here");
    }
    for (int rows : job.pattern_rows) {
      if (std::none_of(initial_.begin(), initial_.end(),
                       [rows](const Initial& i) { return i.rows == rows + 1; })) {
        initial_.push_back(Initial{rows + 1, {}, {}});
      }
    }
  }

  // Classifies pixels first .. first + count - 1, writing interval v of
  // pixel p to classes[p + v * stride] and distances[p + v * stride].
  void classify(std::size_t first, int count, int* classes, double* distances, std::size_t stride) {
    for (int s = 0; s < count; ++s) {
      for (int v = 0; v < intervals_; ++v) {
        classes[first + s + v * stride] = kNaInteger;
        distances[first + s + v * stride] = std::numeric_limits<double>::quiet_NaN();
      }
    }
    lay_out(first, count);
    if (columns_ == 0) return;
    matches_.clear();
    for (int q = 0; q < job_.patterns; ++q) align(q);
    if (matches_.empty()) return;
    order_matches(count);
    decide(first, classes, distances, stride);
  }

 private:
  struct Match {
    int pixel, start, end, pattern;  // columns one-based, pattern one-based
    double distance;
  };

  // The chain of the block's pixels, its series matrix and its initial
  // matrices.
  void lay_out(std::size_t first, int count) {
    const int A = job_.attributes;
    const std::size_t T = job_.dates;
    column_pixel_.clear();
    column_date_.clear();
    for (int s = 0; s < count; ++s) {
      const double* values = &job_.values[(first + s) * A * T];
      const std::size_t before = column_pixel_.size();
      for (std::size_t t = 0; t < T; ++t) {
        bool seen = true;
        for (int a = 0; a < A; ++a) seen = seen && !std::isnan(values[a * T + t]);
        if (seen) {
          column_pixel_.push_back(s);
          column_date_.push_back(static_cast<int>(t));
        }
      }
      if (column_pixel_.size() == before) continue;  // no data: not in the chain
      for (int w = 0; w < kSeparatorWidth; ++w) {
        column_pixel_.push_back(-1);
        column_date_.push_back(-1);
      }
    }
    columns_ = static_cast<int>(column_pixel_.size());
    const std::size_t M = columns_;
    series_.assign(M * (A + 1), kInf);
    day_.assign(M, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < M; ++j) {
      const int t = column_date_[j];
      if (t < 0) {
        series_[j] = 1;
        continue;
      }
      const double* values = &job_.values[(first + column_pixel_[j]) * A * T];
      series_[j] = job_.day_of_year[t];
      for (int a = 0; a < A; ++a) series_[(a + 1) * M + j] = values[a * T + t];
      day_[j] = job_.day[t];
    }
    for (Initial& i : initial_) {
      i.cost.assign(i.rows * M, 0.0);
      for (std::size_t j = 0; j < M; ++j) {
        if (column_pixel_[j] < 0) i.cost[j * i.rows] = kInf;
      }
      i.zero.assign(i.rows * M, 0);
    }
  }

  const Initial& initial_for(int rows) const {
    for (const Initial& i : initial_) {
      if (i.rows == rows) return i;
    }
    fail("no initial matrices for a pattern length");
  }

  // The matches of pattern q over the chain, as group_matches() and
  // collect_matches() find them.
  void align(int q) {
    const int n = job_.pattern_rows[q];
    const int rows = n + 1;
    const int m = columns_;
    const int k = job_.attributes + 1;
    const Initial& initial = initial_for(rows);
    ends_source_.assign(m, 0);

    Copies call(tally_);
    const double* series = call.of(series_);
    const double* pattern = call.of(job_.pattern_matrices[q]);
    double* cost = call.of(initial.cost);
    int* direction = call.of(initial.zero);
    int* start = call.of(initial.zero);
    const int* steps = call.of(job_.steps);
    const int* n_arg = call.of_one(n);
    const int* m_arg = call.of_one(m);
    const int* k_arg = call.of_one(k);
    const int* K_arg = call.of_one(job_.elements);
    const double* weights = call.of(job_.weights, 2);
    const int* window = call.of_one(job_.window);
    int* ends = call.of(ends_source_);
    twdtw_(series, pattern, cost, direction, start, steps, n_arg, m_arg, k_arg, K_arg, weights,
           window, ends);
    tally_.twdtw += 1;
    if (start[0] != 1) fail("twdtw_ did not run");
    int count = 0;
    while (count < m && ends[count] != 0) ++count;
    if (count == 0) return;

    first_column_.resize(count);
    for (int e = 0; e < count; ++e) {
      first_column_[e] = start[static_cast<std::size_t>(ends[e] - 1) * rows + n];
    }
    bool entered_vertically = true;
    for (int j = 1; j < m && entered_vertically; ++j) {
      if (std::isfinite(series_[static_cast<std::size_t>(m) + j])) {
        entered_vertically = cost[static_cast<std::size_t>(j) * rows + 1] > 0;
      }
    }
    if (!entered_vertically) trace(direction, ends, count, rows);

    for (int e = 0; e < count; ++e) {
      const int end = ends[e];
      if (first_column_[e] >= end) continue;  // the whole pattern on one observation
      matches_.push_back(Match{column_pixel_[end - 1], first_column_[e], end, q + 1,
                               cost[static_cast<std::size_t>(end - 1) * rows + n]});
    }
  }

  // The first column of each match from its warping path.
  void trace(const int* direction_result, const int* ends_result, int count, int rows) {
    double bound = 1;
    for (int e = 0; e < count; ++e) bound += rows + ends_result[e] - first_column_[e];
    if (bound > INT_MAX) fail("paths beyond the int32 range");
    const int length = static_cast<int>(bound);
    path_zero_.assign(length, 0);
    path_ends_source_.assign(count + 1, -1);

    Copies call(tally_);
    const int* direction = call.of(direction_result, static_cast<std::size_t>(rows) * columns_);
    const int* steps = call.of(job_.steps);
    const int* ends = call.of(ends_result, count);
    int* path_rows = call.of(path_zero_);
    int* path_columns = call.of(path_zero_);
    int* path_ends = call.of(path_ends_source_);
    const int* N = call.of_one(rows);
    const int* unused = call.of_one(0);
    const int* K = call.of_one(job_.elements);
    const int* E = call.of_one(count);
    const int* L = call.of_one(length);
    tracepath_(direction, steps, ends, path_rows, path_columns, path_ends, N, unused, K, E, L);
    tally_.tracepath += 1;
    if (path_ends[0] != 0) fail("tracepath_ did not run");
    for (int e = 0; e < count; ++e) {
      const int last = path_ends[e + 1];  // one-based position of the path's last cell
      if (path_rows[last - 1] != 1) fail("a warping path stopped before the leading row");
      first_column_[e] = path_columns[last - 2];
    }
  }

  // The block's matches ordered by pixel (a stable order: within a pixel,
  // by pattern and end), with their spans in whole days.
  void order_matches(int pixels) {
    const int N = static_cast<int>(matches_.size());
    per_pixel_.assign(pixels, 0);
    for (const Match& x : matches_) ++per_pixel_[x.pixel];
    first_match_.assign(pixels, 0);
    for (int s = 1; s < pixels; ++s) first_match_[s] = first_match_[s - 1] + per_pixel_[s - 1];
    std::vector<int>& next = scratch_;
    next = first_match_;
    spans_.resize(static_cast<std::size_t>(N) * 2);
    distance_.resize(N);
    pattern_.resize(N);
    const double limit = INT_MAX / 2;
    for (const Match& x : matches_) {
      const int i = next[x.pixel]++;
      const double start_day = std::floor(day_[x.start - 1]);
      const double end_day = std::ceil(day_[x.end - 1]);
      if (std::fabs(start_day) > limit || std::fabs(end_day) > limit) {
        fail("the dates lie beyond the integer range of days");
      }
      spans_[i] = static_cast<int>(start_day);
      spans_[N + i] = static_cast<int>(end_day);
      distance_[i] = x.distance;
      pattern_[i] = x.pattern;
    }
  }

  // Each interval's class from the best matches, in calls of several
  // pixels where match_groups() allows it.
  void decide(std::size_t first, int* classes, double* distances, std::size_t stride) {
    with_matches_.clear();
    for (int s = 0; s < static_cast<int>(per_pixel_.size()); ++s) {
      if (per_pixel_[s] > 0) with_matches_.push_back(s);
    }
    const int N = static_cast<int>(matches_.size());
    int size = 1;
    int low = 0, shift = 0;
    if (with_matches_.size() >= 2) {
      low = std::min(*std::min_element(spans_.begin(), spans_.begin() + N), job_.breaks.front());
      const int high = std::max(*std::max_element(spans_.begin() + N, spans_.end()), job_.breaks.back());
      const double span = static_cast<double>(high) - low + 2;
      const double fits = std::floor(INT_MAX / span);
      size = static_cast<int>(std::min<double>({kPixelsPerCall, double(with_matches_.size()), fits}));
      if (size >= 2) {
        shift = static_cast<int>(span);
      } else {
        size = 1;
        low = 0;
      }
    }
    const int members = static_cast<int>(with_matches_.size());
    for (int from = 0; from < members; from += size) {
      const int part = std::min(size, members - from);
      const bool none_somewhere = best_matches(from, part, low, shift, job_.overlap, true, first,
                                               classes, distances, stride);
      if (none_somewhere && job_.overlap > 0) {
        best_matches(from, part, low, shift, 0, false, first, classes, distances, stride);
      }
    }
  }

  // One bestmatches_ over the matches of `part` pixels from with_matches_
  // [from], pixel i of the call moved by i * shift days (low first taken
  // off) where part > 1. With `write`, the class and distance of their
  // intervals. Returns whether one of their intervals has no match.
  bool best_matches(int from, int part, int low, int shift, double threshold, bool write,
                    std::size_t first, int* classes, double* distances, std::size_t stride) {
    const int Q = job_.patterns;
    const int NB = job_.break_count;
    const int first_pixel = with_matches_[from];
    const int last_pixel = with_matches_[from + part - 1];
    const int row0 = first_match_[first_pixel];
    const int N = first_match_[last_pixel] + per_pixel_[last_pixel] - row0;
    const int all = static_cast<int>(matches_.size());
    const int breaks = NB * part;
    const int rows = breaks - 1;

    call_spans_.resize(static_cast<std::size_t>(N) * 2);
    call_breaks_.resize(breaks);
    tags_.resize(N);
    for (int i = 0; i < part; ++i) {
      const int s = with_matches_[from + i];
      const int offset = i * shift - low;
      for (int r = first_match_[s]; r < first_match_[s] + per_pixel_[s]; ++r) {
        call_spans_[r - row0] = spans_[r] + offset;
        call_spans_[N + r - row0] = spans_[all + r] + offset;
      }
      for (int b = 0; b < NB; ++b) call_breaks_[i * NB + b] = job_.breaks[b] + offset;
    }
    for (int i = 0; i < N; ++i) tags_[i] = i + 1;
    class_source_.assign(static_cast<std::size_t>(rows) * Q, kInf);
    results_source_.assign(static_cast<std::size_t>(rows) * 3, kNaInteger);
    best_source_.assign(rows, std::numeric_limits<double>::quiet_NaN());

    Copies call(tally_);
    const int* spans = call.of(call_spans_);
    double* class_distances = call.of(class_source_);
    const double* match_distances = call.of(&distance_[row0], N);
    const int* breaks_arg = call.of(call_breaks_);
    const int* patterns = call.of(&pattern_[row0], N);
    int* results = call.of(results_source_);
    double* best = call.of(best_source_);
    const int* tags = call.of(tags_);
    const int* N_arg = call.of_one(N);
    const int* NB_arg = call.of_one(breaks);
    const int* unused = call.of_one(0);
    const double* threshold_arg = call.of_one(threshold);
    bestmatches_(spans, class_distances, match_distances, breaks_arg, patterns, results, best, tags,
                 N_arg, NB_arg, unused, threshold_arg);
    if (write) {
      tally_.bestmatches += 1;
    } else {
      tally_.bestmatches_reasons += 1;
    }

    bool none_somewhere = false;
    for (int i = 0; i < part; ++i) {
      const std::size_t pixel = first + with_matches_[from + i];
      for (int v = 0; v < intervals_; ++v) {
        const int row = i * NB + v;  // the rows between two pixels' breaks belong to none
        int nearest = 0;
        double nearest_distance = 0;
        bool found = false;
        for (int q = 0; q < Q; ++q) {
          const double d = class_distances[static_cast<std::size_t>(q) * rows + row];
          if (!std::isfinite(d)) continue;
          found = true;
          if (d <= job_.max_distance && (nearest == 0 || d < nearest_distance)) {
            nearest = q + 1;
            nearest_distance = d;
          }
        }
        none_somewhere = none_somewhere || !found;
        if (write && nearest > 0) {
          classes[pixel + v * stride] = job_.class_of[nearest - 1];
          distances[pixel + v * stride] = nearest_distance;
        }
      }
    }
    return none_somewhere;
  }

  const Job& job_;
  Tally& tally_;
  const int intervals_;
  std::vector<Initial> initial_;
  int columns_ = 0;
  std::vector<int> column_pixel_, column_date_;  // pixel in the block (-1: separator), date
  std::vector<double> series_, day_;
  std::vector<int> ends_source_, first_column_, path_zero_, path_ends_source_;
  std::vector<Match> matches_;
  std::vector<int> per_pixel_, first_match_, scratch_, with_matches_;
  std::vector<int> spans_, pattern_, call_spans_, call_breaks_, tags_, results_source_;
  std::vector<double> distance_, class_source_, best_source_;
};

}  // namespace

int main(int argc, char** argv) {
  map_job::program_name() = "abi_floor";
  if (argc < 3) {
    std::fprintf(stderr, "usage: abi_floor JOB OUT [ROUNDS]\n");
    return 2;
  }
#if defined(__GLIBC__)
  // Blocks of up to 32 MiB from the heap, and the heap never trimmed.
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, INT_MAX) != 1) {
    fail("cannot set the heap's thresholds");
  }
#endif
  const Job job = map_job::read_job(argv[1]);
  Tally tally;
  BlockClassifier classifier(job, tally);
  const std::size_t P = job.pixels;
  int rounds = 0;
  const int status = map_job::run(argc, argv, [&](int* classes, double* distances) {
    const long long faults = minor_page_faults();
    for (std::size_t first = 0; first < P; first += kBlockPixels) {
      const int count = static_cast<int>(std::min<std::size_t>(kBlockPixels, P - first));
      classifier.classify(first, count, classes, distances, P);
    }
    tally.page_faults += minor_page_faults() - faults;
    ++rounds;
  }, job);
  const double per_round = rounds > 0 ? 1.0 / rounds : 0;
  const double per_pixel = P > 0 ? per_round / static_cast<double>(P) : 0;
  std::printf("calls a round: %.0f twdtw_, %.0f tracepath_, %.0f bestmatches_ (and %.0f for the reasons)\n",
              static_cast<double>(tally.twdtw) * per_round, static_cast<double>(tally.tracepath) * per_round,
              static_cast<double>(tally.bestmatches) * per_round,
              static_cast<double>(tally.bestmatches_reasons) * per_round);
  std::printf("per pixel: %.2f arguments copied, %.0f bytes; %.2f minor page faults\n",
              static_cast<double>(tally.copies) * per_pixel, tally.bytes * per_pixel,
              static_cast<double>(tally.page_faults) * per_pixel);
  return status;
}
