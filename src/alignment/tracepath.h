// Trace back of warping paths through a direction matrix.
#ifndef ZEMBRIK_ALIGNMENT_TRACEPATH_H
#define ZEMBRIK_ALIGNMENT_TRACEPATH_H

extern "C" {
// direction:    in, int32, N rows, column-major (Parts of twdtw/computecost).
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
}

#endif
