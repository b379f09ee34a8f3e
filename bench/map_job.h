// The map job that bench/map_bench.R hands to the C++ programs beside
// classify_map() (map_ceiling.cpp, abi_floor.cpp): reading the job file,
// timing rounds of a program's pixel loop and writing its classes and
// distances. Both programs take the same command line:
//
//   PROGRAM JOB OUT [ROUNDS]
//
// JOB, every number in the machine's byte order: int32 magic, pixels P,
// dates T, attributes A, patterns Q, step elements K, breaks NB, window;
// int32 steps (K x 4, column-major); double steepness weight, midpoint,
// overlap, largest distance; int32 breaks (NB); int32 the class of each
// pattern (Q); int32 the rows of each pattern (Q); each pattern's native
// matrix, double, rows x (A + 1), column-major (day of year, attributes);
// double the day of year of each date (T) and its day number (T); double
// the values, P x T x A as an R array (NaN where missing).
//
// OUT: int32 classes, P x I column-major (I = NB - 1; R's NA where none),
// then double distances, P x I (NaN where none).
//
// Prints the seconds of each round and the pixels per second of the best
// and of the median round; reading the job and writing the result are not
// timed. Every round must give the first round's results to the bit.
#ifndef ZEMBRIK_BENCH_MAP_JOB_H
#define ZEMBRIK_BENCH_MAP_JOB_H

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace map_job {

constexpr std::int32_t kMagic = 0x5a4d4331;  // "ZMC1"
constexpr int kNaInteger = INT_MIN;          // R's NA_integer_

// The program's name in its error messages; each program sets it first.
inline const char*& program_name() {
  static const char* name = "map_job";
  return name;
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_name(), what.c_str());
  std::exit(1);
}

class Reader {
 public:
  explicit Reader(const char* path) : file_(std::fopen(path, "rb")) {
    if (file_ == nullptr) fail(std::string("cannot open ") + path);
  }
  ~Reader() { std::fclose(file_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  template <typename T>
  std::vector<T> read(std::size_t count) {
    std::vector<T> out(count);
    if (count > 0 && std::fread(out.data(), sizeof(T), count, file_) != count) {
      fail("the job file ends too soon");
    }
    return out;
  }
  bool at_end() { return std::fgetc(file_) == EOF; }

 private:
  std::FILE* file_;
};

struct Job {
  int pixels, dates, attributes, patterns, elements, break_count, window;
  std::vector<int> steps;
  double weights[2];
  double overlap, max_distance;
  std::vector<int> breaks, class_of, pattern_rows;
  std::vector<std::vector<double>> pattern_matrices;
  std::vector<double> day_of_year, day;
  // Pixel-major: pixel p's attribute a at date t is values[(p * A + a) * T + t].
  std::vector<double> values;
};

inline Job read_job(const char* path) {
  Reader in(path);
  Job job;
  const auto header = in.read<std::int32_t>(8);
  if (header[0] != kMagic) fail("not a job file of map_bench.R");
  job.pixels = header[1];
  job.dates = header[2];
  job.attributes = header[3];
  job.patterns = header[4];
  job.elements = header[5];
  job.break_count = header[6];
  job.window = header[7];
  if (job.pixels < 0 || job.dates < 1 || job.attributes < 1 || job.patterns < 1 ||
      job.elements < 1 || job.break_count < 2) {
    fail("the job's sizes are out of range");
  }
  job.steps = in.read<int>(static_cast<std::size_t>(job.elements) * 4);
  const auto numbers = in.read<double>(4);
  job.weights[0] = numbers[0];
  job.weights[1] = numbers[1];
  job.overlap = numbers[2];
  job.max_distance = numbers[3];
  job.breaks = in.read<int>(job.break_count);
  job.class_of = in.read<int>(job.patterns);
  job.pattern_rows = in.read<int>(job.patterns);
  for (int q = 0; q < job.patterns; ++q) {
    if (job.pattern_rows[q] < 1) fail("a pattern without rows");
    job.pattern_matrices.push_back(
        in.read<double>(static_cast<std::size_t>(job.pattern_rows[q]) * (job.attributes + 1)));
  }
  job.day_of_year = in.read<double>(job.dates);
  job.day = in.read<double>(job.dates);
  const std::size_t P = job.pixels, T = job.dates, A = job.attributes;
  const auto as_array = in.read<double>(P * T * A);
  if (!in.at_end()) fail("the job file is longer than its sizes say");
  job.values.resize(P * T * A);
  for (std::size_t a = 0; a < A; ++a) {
    for (std::size_t t = 0; t < T; ++t) {
      for (std::size_t p = 0; p < P; ++p) {
        job.values[(p * A + a) * T + t] = as_array[p + P * (t + T * a)];
      }
    }
  }
  return job;
}

// Runs the command line's rounds of `classify_all(classes, distances)`,
// which fills the P x I column-major results, and writes the results.
// Returns the exit status.
template <typename ClassifyAll>
int run(int argc, char** argv, ClassifyAll&& classify_all, const Job& job) {
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  if (rounds < 1) fail("ROUNDS must be at least 1");
  const std::size_t P = job.pixels;
  const std::size_t I = job.break_count - 1;
  std::vector<int> classes(P * I), first_classes;
  std::vector<double> distances(P * I), first_distances;

  std::vector<double> seconds;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    classify_all(classes.data(), distances.data());
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (r == 0) {
      first_classes = classes;
      first_distances = distances;
    } else if (classes != first_classes ||
               std::memcmp(distances.data(), first_distances.data(),
                           distances.size() * sizeof(double)) != 0) {
      fail("a round gave other results than the first");
    }
    std::printf("round %d: %.4f s\n", r + 1, seconds.back());
  }

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) fail(std::string("cannot write ") + argv[2]);
  const bool written = std::fwrite(classes.data(), sizeof(int), classes.size(), out) == classes.size() &&
                       std::fwrite(distances.data(), sizeof(double), distances.size(), out) ==
                           distances.size();
  if (std::fclose(out) != 0 || !written) fail(std::string("cannot write ") + argv[2]);

  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  const double median = rounds % 2 == 1 ? sorted[rounds / 2]
                                        : (sorted[rounds / 2 - 1] + sorted[rounds / 2]) / 2;
  std::printf("%zu pixels, %d rounds: best %.0f, median %.0f pixels per second\n", P, rounds,
              P / sorted.front(), P / median);
  return 0;
}

}  // namespace map_job

#endif
