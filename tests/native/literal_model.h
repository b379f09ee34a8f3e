// The straightforward path: a literal model of the library's routines, cell
// by cell in the order of the recursion, with no shortcut, no specialisation
// and no guard beyond the data model. Its local cost is ellapsed_ and then
// distance_ for every cell; its cell update forms every step pattern's sum
// (an opening element takes its origin's cost, every other element adds
// weight times cost) and keeps the first sum strictly below the ceiling,
// skipping NaN. The native tests compare the library with it, bit for bit,
// on random inputs; the benchmarks time it beside the library.
#ifndef ZEMBRIK_TESTS_LITERAL_MODEL_H
#define ZEMBRIK_TESTS_LITERAL_MODEL_H

namespace literal_model {

void twdtw(const double* series, const double* pattern, double* cost,
           int* direction, int* start, const int* steps, int n, int m, int k,
           int K, const double* weights, int window, int* match_ends);

void computecost(double* cost, int* direction, int* start, const int* steps,
                 int nr, int nc, int K);

void tracepath(const int* direction, const int* steps, const int* match_ends,
               int* path_rows, int* path_columns, int* path_ends, int N, int K,
               int E, int L);

void bestmatches(const int* spans, double* class_distances,
                 const double* distances, const int* breaks, const int* classes,
                 int* interval_results, double* interval_best, const int* tags,
                 int N, int NB, double threshold);

}  // namespace literal_model

#endif
