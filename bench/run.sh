#!/bin/sh
# Whole runs of orvek on a generated hub (L, L with one request, 2L) each next to its copy
# floor, the configuration rewrite alone, then the netmail scan of a Squish base and the
# request interpreter alone, each at N and 2N, an uplink's reply against the forward queue,
# and a large configuration read and compared. `sh bench/profile.sh` profiles the runs.
#   sh bench/run.sh [build dir]      RUNS=N rounds of whole runs (default 7)
#   VS=/path/to/other/orvek          also times another build in each round (before/after)
set -e
build=${1:-build}
out=bench/out
rm -rf "$out"
mkdir -p "$out"
cmake --build "$build" -j "$(nproc)" --target bench_hub >/dev/null
echo "== whole runs of orvek (hub L, L1 and 2L, Squish base and *.MSG directory) and their copy floors"
if [ -n "${VS:-}" ]; then
  "$build/bench_hub" --runs "${RUNS:-7}" --vs "$VS" "$build/orvek" "$out"
else
  "$build/bench_hub" --runs "${RUNS:-7}" "$build/orvek" "$out"
fi
rm -rf "$out"
echo "== configuration rewrite against a plain copy of the same file"
mkdir -p "$out"
cmake --build "$build" -j "$(nproc)" --target bench_rewrite >/dev/null
"$build/bench_rewrite" "$out/rw1" 50000 1000
"$build/bench_rewrite" "$out/rw2" 100000 2000
rm -rf "$out"
echo "== netmail scan of a Squish base"
sh bench/scan.sh "$build"
echo "== request interpreter"
sh bench/request.sh "$build"
echo "== an uplink's reply checked against the forward queue (R lines, P pending records)"
cmake --build "$build" -j "$(nproc)" --target bench_uplink >/dev/null
"$build/bench_uplink" 80000 4000
"$build/bench_uplink" 160000 4000
"$build/bench_uplink" 80000 8000
echo "== a large configuration read, and the difference of two large configurations"
cmake --build "$build" -j "$(nproc)" --target bench_readcfg bench_udiff >/dev/null
"$build/bench_readcfg"
"$build/bench_udiff"
