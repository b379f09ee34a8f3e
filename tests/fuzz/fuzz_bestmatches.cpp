// bestmatches_ on arrays of exactly the sizes it may touch. Inside the data
// model (breaks ascending, start <= end, class numbers 1..C, differences
// that fit an int32) the three outputs must equal the literal model's; with
// fewer than two breaks, or no matches, nothing may change; outside the data
// model (breaks and spans anywhere in the int32 range and in any order,
// class numbers below 1) the call must stay inside its arrays and repeat its
// result.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "literal_model.h"
#include "routines.h"

namespace {

using fuzz::Bytes;
using fuzz::Exact;

struct Outputs {
  Exact<double> cells, best;
  Exact<int> results;
  bool same_bytes(const Outputs& o) const {
    return cells.same_bytes(o.cells) && best.same_bytes(o.best) && results.same_bytes(o.results);
  }
  bool same_values(const Outputs& o) const {
    return fuzz::same_values(cells, o.cells) && fuzz::same_values(best, o.best) &&
           results.same_bytes(o.results);
  }
};

int wild_position(Bytes& in) {
  static const int kFar[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
  return in.chance(128) ? kFar[in.byte() % 7] : in.in_range(-50, 50);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const bool inside = in.flag();
  const int N = inside ? in.in_range(-1, 10) : in.wild_size(10);
  const int NB = inside ? in.in_range(-1, 6) : in.wild_size(6);
  const int C = in.in_range(1, 4);
  const std::size_t matches = N > 0 ? N : 0;
  const std::size_t intervals = NB > 1 ? NB - 1 : 0;

  Exact<int> spans(2 * matches), classes(matches), tags(matches);
  Exact<double> distances(matches);
  for (std::size_t i = 0; i < matches; ++i) {
    if (inside) {
      spans[i] = in.in_range(-5, 40);
      spans[matches + i] = spans[i] + in.in_range(0, 25);
      classes[i] = in.in_range(1, C);
    } else {
      spans[i] = wild_position(in);
      const std::int64_t near = static_cast<std::int64_t>(spans[i]) + in.in_range(-3, 3) / 2;
      spans[matches + i] = in.chance(128) ? wild_position(in)
                                          : static_cast<int>(std::min<std::int64_t>(INT_MAX, std::max<std::int64_t>(INT_MIN, near)));
      classes[i] = in.chance(200) ? in.in_range(1, C) : in.wild_size(C);
    }
    tags[i] = in.wild_int();
    distances[i] = in.value();
  }
  Exact<int> breaks(NB > 0 ? NB : in.in_range(0, 3));
  int b = in.in_range(-5, 10);
  for (std::size_t q = 0; q < breaks.size(); ++q) {
    breaks[q] = inside ? (b += in.in_range(0, 12)) : in.chance(100) ? wild_position(in) : (b += in.in_range(-2, 12));
  }

  // One fill value larger than every distance that is to count, now and
  // then another value in a cell; entry values of the results that no result
  // can take.
  Outputs before{Exact<double>(intervals * C), Exact<double>(intervals), Exact<int>(intervals * 3)};
  const double fill = in.chance(200) ? fuzz::kInf : in.value();
  for (std::size_t q = 0; q < before.cells.size(); ++q) before.cells[q] = in.chance(230) ? fill : in.value();
  for (std::size_t q = 0; q < intervals; ++q) before.best[q] = -7.5;
  for (std::size_t q = 0; q < before.results.size(); ++q) before.results[q] = INT_MIN;
  const double thresholds[] = {0.0, 0.3, 0.5, 0.7, 0.9, 1.0, 1.5, fuzz::kNaN, -fuzz::kInf};
  const double threshold = in.chance(180) ? thresholds[in.byte() % 9] : in.value();
  const int unused = in.wild_int();

  const Exact<int> spans_before(spans), classes_before(classes), tags_before(tags), breaks_before(breaks);
  const Exact<double> distances_before(distances);
  Outputs library = before;
  bestmatches_(spans.data(), library.cells.data(), distances.data(), breaks.data(), classes.data(),
               library.results.data(), library.best.data(), tags.data(), &N, &NB, &unused,
               &threshold);
  FUZZ_CHECK(spans.same_bytes(spans_before) && classes.same_bytes(classes_before) &&
                 tags.same_bytes(tags_before) && breaks.same_bytes(breaks_before) &&
                 distances.same_bytes(distances_before),
             "bestmatches_ changed an input argument");

  if (NB <= 1 || N <= 0) {
    FUZZ_CHECK(library.same_bytes(before), "bestmatches_ without intervals or matches wrote");
    return 0;
  }
  if (inside) {
    Outputs model = before;
    literal_model::bestmatches(spans.data(), model.cells.data(), distances.data(), breaks.data(),
                               classes.data(), model.results.data(), model.best.data(), tags.data(),
                               N, NB, threshold);
    FUZZ_CHECK(library.same_values(model), "bestmatches_ differs from the literal model");
    return 0;
  }
  // Outside the data model: a row of results is either untouched or names
  // a match of the table with its class and tag, and a second call repeats.
  for (std::size_t j = 0; j < intervals; ++j) {
    const int c = library.results[j], i = library.results[intervals + j];
    if (c == INT_MIN) continue;
    FUZZ_CHECK(i >= 1 && i <= N && c == classes[i - 1] && library.results[2 * intervals + j] == tags[i - 1],
               "bestmatches_ named a match that is not in the table");
  }
  Outputs again = before;
  bestmatches_(spans.data(), again.cells.data(), distances.data(), breaks.data(), classes.data(),
               again.results.data(), again.best.data(), tags.data(), &N, &NB, &unused, &threshold);
  FUZZ_CHECK(again.same_bytes(library), "bestmatches_ gave another result for the same inputs");
  return 0;
}
