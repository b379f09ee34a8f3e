// Best match per interval of a classification, per class and overall.
#ifndef ZEMBRIK_ALIGNMENT_BESTMATCHES_H
#define ZEMBRIK_ALIGNMENT_BESTMATCHES_H

extern "C" {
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
