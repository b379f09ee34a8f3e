/* How work of three kinds scales over processes on this machine: the
   reference for the map benchmark's workers. Each process runs a fixed
   amount of one kind of work and prints its seconds; memory_scaling.sh
   starts 1, 2, 4 and 8 copies at once, one a core.

   compute  arithmetic on registers (16 independent chains), no memory;
   cache    passes of read, multiply-add and write over 256 KiB (within the
            private L2 cache of a core);
   stream   the same over 256 MiB (main memory: bandwidth shared by all).

   Build: cc -O2 -o memory_scaling memory_scaling.c */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

static double passes(size_t bytes, double touched) {
  size_t n = bytes / sizeof(double);
  double *a = malloc(bytes);
  if (a == NULL) return -1;
  for (size_t i = 0; i < n; i++) a[i] = (double) i;
  long count = (long) (touched / bytes);
  double t0 = now();
  for (long p = 0; p < count; p++) {
    for (size_t i = 0; i < n; i++) a[i] = a[i] * 0.5 + 1.0;
  }
  double t = now() - t0;
  if (a[n / 2] < 0) t = -t;  /* keeps the loop */
  free(a);
  return t;
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "stream";
  double t;
  if (strcmp(mode, "compute") == 0) {
    double a[16];
    for (int k = 0; k < 16; k++) a[k] = k;
    double t0 = now();
    for (long i = 0; i < 100000000L; i++) {
      for (int k = 0; k < 16; k++) a[k] = a[k] * 0.9999999 + 1e-7;
    }
    t = now() - t0;
    double s = 0;
    for (int k = 0; k < 16; k++) s += a[k];
    if (s < 0) t = -t;
  } else if (strcmp(mode, "cache") == 0) {
    t = passes((size_t) 256 << 10, 8e9);
  } else if (strcmp(mode, "stream") == 0) {
    t = passes((size_t) 256 << 20, 8e9);
  } else {
    fprintf(stderr, "mode: compute, cache or stream\n");
    return 1;
  }
  printf("%s %.3f\n", mode, t);
  return 0;
}
