#!/bin/sh
# Netmail scan benchmark: a Squish base of N requests, all answered and removed, and the
# writer adding N replies; run for N and 2N so the growth can be read off.
# Usage: sh bench/scan.sh [build dir] [N]
set -e
BUILD=${1:-build}
N=${2:-10000}
cmake --build "$BUILD" --target bench_scan >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for n in "$N" $((N * 2)); do
  mkdir -p "$WORK/$n"
  "$BUILD/bench_scan" "$n" "$WORK/$n"
done
