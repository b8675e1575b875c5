#!/bin/sh
# Netmail scan benchmark: a Squish base of N requests and a *.MSG directory of M, all
# answered and then disposed of, and the writer adding N replies; run for N, M and twice
# that, so the growth can be read off.
# Usage: sh bench/scan.sh [build dir] [N] [M]
set -e
BUILD=${1:-build}
N=${2:-20000}
M=${3:-5000}
cmake --build "$BUILD" --target bench_scan >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for k in 1 2; do
  mkdir -p "$WORK/$k"
  "$BUILD/bench_scan" $((N * k)) $((M * k)) "$WORK/$k"
done
