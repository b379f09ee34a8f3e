// tracepath_ on arrays of exactly the sizes it may touch. Inside the data
// model (every direction value that a walk meets names a step pattern whose
// moves stay in the matrix) the path vectors must equal the literal model's;
// a call that the library refuses (N or K below 1, a last step pattern
// number outside 1..K, a number outside 1..P or a negative offset) must
// leave every output byte as it was; any other call must stay inside its
// arrays, write only cells of the matrix and repeat its result.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "literal_model.h"
#include "routines.h"

namespace {

using fuzz::Bytes;
using fuzz::Exact;

struct Paths {
  Exact<int> rows, columns, ends;
  bool same_bytes(const Paths& o) const {
    return rows.same_bytes(o.rows) && columns.same_bytes(o.columns) && ends.same_bytes(o.ends);
  }
};

// Total moves of each step pattern 1..P, as a walk applies them.
struct Moves {
  std::vector<std::int64_t> count, rows, columns;
};
Moves moves_of(const Exact<int>& steps, int K, int P) {
  Moves mv{std::vector<std::int64_t>(P + 1), std::vector<std::int64_t>(P + 1),
           std::vector<std::int64_t>(P + 1)};
  for (int e = 0; e < K; ++e) {
    const int r = steps[e + static_cast<std::size_t>(K)], c = steps[e + 2 * static_cast<std::size_t>(K)];
    if (r == 0 && c == 0) continue;
    const int p = steps[e];
    ++mv.count[p];
    mv.rows[p] += r;
    mv.columns[p] += c;
  }
  return mv;
}

// In-format steps for the trace back: patterns 1..P in blocks, the last
// element carrying P, one chosen pattern moving one row up and nothing else,
// so that every cell below row 1 has a step pattern that stays inside.
Exact<int> trace_steps(Bytes& in, int* K_out, int* P_out) {
  const int P = in.in_range(1, 4);
  const int up = in.in_range(1, P);
  std::vector<int> rows;
  for (int p = 1; p <= P; ++p) {
    const int elements = in.in_range(1, 3);
    for (int q = 0; q < elements; ++q) {
      int r = in.in_range(0, 2), c = in.in_range(0, 2);
      if (p == up) {
        r = q == 0 ? 1 : 0;
        c = 0;
      }
      rows.insert(rows.end(), {p, r, c, in.wild_int()});
    }
  }
  const int K = static_cast<int>(rows.size() / 4);
  Exact<int> steps(rows.size());
  fuzz::lay_out_steps(rows.data(), K, steps);
  *K_out = K;
  *P_out = P;
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const bool inside = in.flag();
  const int N = inside ? in.in_range(1, 8) : in.wild_size(8);
  const int M = in.in_range(1, 10);
  int K = 0, P = 0;
  const Exact<int> steps =
      inside ? trace_steps(in, &K, &P) : fuzz::wild_steps(in, K = in.wild_size(12));
  if (!inside) P = K >= 1 ? steps[K - 1] : 0;
  const bool accepted = N >= 1 && K >= 1 && P >= 1 && P <= K && fuzz::steps_within(steps, K, P);
  const Moves mv = accepted ? moves_of(steps, K, P) : Moves{};

  Exact<int> direction(N >= 1 ? static_cast<std::size_t>(N) * M : in.in_range(0, 4));
  for (int j = 1; j <= M && N >= 1; ++j) {
    for (int i = 1; i <= N; ++i) {
      int& cell = direction[(i - 1) + static_cast<std::size_t>(j - 1) * N];
      if (!inside || i == 1) {
        cell = in.chance(160) ? in.in_range(-1, std::min(std::max(P, 0), 12) + 1) : in.wild_int();
        continue;
      }
      std::vector<int> fits;
      for (int p = 1; p <= P; ++p) {
        if (mv.count[p] > 0 && i - mv.rows[p] >= 1 && j - mv.columns[p] >= 1) fits.push_back(p);
      }
      cell = fits[in.byte() % fits.size()];
    }
  }

  const int E = inside ? in.in_range(-1, 6) : in.wild_size(6);
  Exact<int> match_ends(E > 0 ? E : in.in_range(0, 2));
  for (std::size_t e = 0; e < match_ends.size(); ++e) {
    match_ends[e] = inside || in.chance(200) ? in.in_range(1, M) : in.wild_size(M);
  }
  const int L = inside ? (in.chance(128) ? in.in_range(-2, 30) : INT_MAX - in.in_range(0, 2))
                       : in.wild_int();

  // Room for the positions that the routine may write: it writes none above
  // L - 1 + the largest move count, and each path takes at most N + j - 1
  // positions (every move lowers row plus column), one when it does not run.
  std::size_t room = in.in_range(0, 4);
  if (accepted) {
    const std::int64_t largest = *std::max_element(mv.count.begin(), mv.count.end());
    const std::int64_t by_bound = static_cast<std::int64_t>(L) - 1 + largest;
    std::int64_t by_walks = 0;
    for (int e = 0; e < E; ++e) by_walks += std::max<std::int64_t>(1, N + match_ends[e] - 1);
    room = static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(by_bound, by_walks)));
    // Inside the data model the caller sizes by the bound alone.
    if (inside && L < INT_MAX - 2) room = static_cast<std::size_t>(std::max<std::int64_t>(0, by_bound));
  }
  Paths before{Exact<int>(room), Exact<int>(room), Exact<int>(E > 0 ? E + 1 : 1)};
  for (std::size_t q = 0; q < room; ++q) before.rows[q] = before.columns[q] = INT_MIN;
  for (std::size_t q = 0; q < before.ends.size(); ++q) before.ends[q] = INT_MIN;
  if (!accepted) {
    fuzz::fill_raw(before.rows, in);
    fuzz::fill_raw(before.columns, in);
    fuzz::fill_raw(before.ends, in);
  }

  const Exact<int> direction_before(direction), steps_before(steps), ends_before(match_ends);
  const int unused = in.wild_int();
  Paths library = before;
  tracepath_(direction.data(), steps.data(), match_ends.data(), library.rows.data(),
             library.columns.data(), library.ends.data(), &N, &unused, &K, &E, &L);
  FUZZ_CHECK(direction.same_bytes(direction_before) && steps.same_bytes(steps_before) &&
                 match_ends.same_bytes(ends_before),
             "tracepath_ changed an input argument");

  if (!accepted) {
    FUZZ_CHECK(library.same_bytes(before), "a refused tracepath_ call wrote to an output");
    return 0;
  }
  if (inside) {
    Paths model = before;
    literal_model::tracepath(direction.data(), steps.data(), match_ends.data(), model.rows.data(),
                             model.columns.data(), model.ends.data(), N, K, E, L);
    FUZZ_CHECK(library.same_bytes(model), "tracepath_ differs from the literal model");
    return 0;
  }
  // Outside the data model: path ends start at 0 and rise by at least one
  // per match end; every position written holds a cell of the matrix.
  FUZZ_CHECK(library.ends[0] == 0, "tracepath_ did not start the path ends at 0");
  for (int e = 1; e <= E; ++e) {
    FUZZ_CHECK(library.ends[e] > library.ends[e - 1], "tracepath_ path ends do not rise");
  }
  for (std::size_t q = 0; q < room; ++q) {
    const int i = library.rows[q], j = library.columns[q];
    FUZZ_CHECK((i == INT_MIN && j == INT_MIN) || (i >= 1 && i <= N && j >= 1 && j <= M),
               "tracepath_ wrote a cell outside the direction matrix");
  }
  Paths again = before;
  tracepath_(direction.data(), steps.data(), match_ends.data(), again.rows.data(),
             again.columns.data(), again.ends.data(), &N, &unused, &K, &E, &L);
  FUZZ_CHECK(again.same_bytes(library), "tracepath_ gave another result for the same inputs");
  return 0;
}
