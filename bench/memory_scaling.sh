#!/bin/sh
# Starts 1, 2, 4 and 8 copies of memory_scaling at once, copy i on the i-th
# of the cores given (default 0-7), for each kind of work, and prints each
# count's mean seconds and its slowdown against one copy: 1.00 scales
# perfectly, 2.00 means that 8 copies do the work of 4.
#   sh bench/memory_scaling.sh [first core] [rounds]
set -e
here=$(dirname "$0")
first=${1:-0}
rounds=${2:-3}
bin=$(mktemp -d)/memory_scaling
${CC:-cc} -O2 -o "$bin" "$here/memory_scaling.c"
for mode in compute cache stream; do
  base=""
  for n in 1 2 4 8; do
    out=$(for r in $(seq 1 "$rounds"); do
      i=0
      while [ $i -lt $n ]; do taskset -c $((first + i)) "$bin" $mode & i=$((i + 1)); done
      wait
    done)
    mean=$(echo "$out" | awk '{ s += $2 } END { printf "%.3f", s / NR }')
    [ -z "$base" ] && base=$mean
    echo "$mode, $n at once: $mean s each, slowdown $(awk -v a="$mean" -v b="$base" 'BEGIN { printf "%.2f", a / b }')"
  done
done
rm -rf "$(dirname "$bin")"
