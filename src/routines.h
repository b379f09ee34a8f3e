// The routines that leave the library. Every argument is the address of the
// caller's data, scalars included; matrices are column-major with one-based
// indices; int32 and double are the only element types. Each routine is a
// thin shell over the C++ in localcost/ and alignment/.
#ifndef ZEMBRIK_ROUTINES_H
#define ZEMBRIK_ROUTINES_H

extern "C" {

// value: in and out, one double. Read as a difference of two day numbers,
// overwritten with its magnitude folded once into the 366-day cycle; the
// folded value is also returned.
double ellapsed_(double* value);

// matrix:  in and out, double, rows x columns; every element above half a
//          cycle is replaced by its distance from one cycle.
// rows:    in, int32, also the leading dimension.
// columns: in, int32.
// cycle:   in, double, the cycle length in the unit of the elements.
void g_(double* matrix, const int* rows, const int* columns, const double* cycle);

// a, b:           in, double series matrices (date in column 1, attributes in
//                 columns 2..k), rows_a x >=k and rows_b x >=k.
// rows_a, rows_b: in, int32, their leading dimensions.
// k:              in, int32, last attribute column compared.
// i, j:           in, int32, one-based rows of a and of b.
// weights:        in, double[2]: steepness, midpoint in days.
// elapsed:        in, double, elapsed days between the two observations.
// Returns the Euclidean distance of the attributes plus the logistic time
// weight, rounded once to single precision.
float distance_(const double* a, const double* b, const int* rows_a,
                const int* rows_b, const int* k, const int* i, const int* j,
                const double* weights, const double* elapsed);

// series:     in, double, m x k series matrix (day number, attributes).
// pattern:    in, double, n x k series matrix.
// cost:       in and out, double, (n + 1) x m: leading row in, the rest out.
// direction:  out, int32, (n + 1) x m; cells without a winner keep their value.
// start:      out, int32, (n + 1) x m; cells without a winner keep their value.
// steps:      in, int32, K x 4 step-pattern matrix.
// n, m, k, K: in, int32: pattern rows, series rows, series columns, step
//             elements.
// weights:    in, double[2]: steepness, midpoint (also the window limit).
// window:     in, int32: nonzero masks pairs more than midpoint days apart.
// match_ends: out, int32, room for m entries; no count is written.
void twdtw_(const double* series, const double* pattern, double* cost,
            int* direction, int* start, const int* steps, const int* n,
            const int* m, const int* k, const int* K, const double* weights,
            const int* window, int* match_ends);

// cost:      in and out, double, nr x nc: local costs in, cumulative out.
// direction: out, int32, nr x nc; cells without a winner keep their value.
// start:     out, int32, nr x nc; cells without a winner keep their value.
// steps:     in, int32, K x 4 step-pattern matrix.
// nr, nc, K: in, int32: rows, columns, step elements.
void computecost_(double* cost, int* direction, int* start, const int* steps,
                  const int* nr, const int* nc, const int* K);

// direction:    in, int32, N rows.
// steps:        in, int32, K x 4 step-pattern matrix; columns 1 to 3 read.
// match_ends:   in, int32, E columns at whose row-N cells the walks begin.
// path_rows:    out, int32, room for L - 1 + the largest move count entries.
// path_columns: out, int32, as path_rows.
// path_ends:    out, int32, E + 1 entries: 0, then each path's last position.
// N:            in, int32, rows of the direction matrix.
// unused:       not read.
// K, E, L:      in, int32: step elements, match ends, path-length bound.
void tracepath_(const int* direction, const int* steps, const int* match_ends,
                int* path_rows, int* path_columns, int* path_ends,
                const int* N, const int* unused, const int* K, const int* E,
                const int* L);

// spans:            in, int32, N x 2: start and end of each match.
// class_distances:  in and out, double, (NB - 1) x C, pre-filled by the caller.
// distances:        in, double, N.
// breaks:           in, int32, NB, ascending.
// classes:          in, int32, N, class numbers 1..C.
// interval_results: out, int32, (NB - 1) x 3: class, match, tag of the best.
// interval_best:    out, double, NB - 1: distance of the best.
// tags:             in, int32, N.
// N, NB:            in, int32: matches, breaks.
// unused:           not read.
// threshold:        in, double, the smallest overlap fraction accepted.
void bestmatches_(const int* spans, double* class_distances,
                  const double* distances, const int* breaks,
                  const int* classes, int* interval_results,
                  double* interval_best, const int* tags, const int* N,
                  const int* NB, const int* unused, const double* threshold);
}

#endif
