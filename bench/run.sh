#!/bin/sh
# Generates large hubs and times the main jobs at size N and 2N, so growth can be read off.
set -e
build=${1:-build}
out=bench/out
mkdir -p "$out"
cmake --build "$build" -j "$(nproc)" --target bench_hub >/dev/null
"$build/bench_hub" "$build/orvek" "$out/hub1" 50000 20 5000
"$build/bench_hub" "$build/orvek" "$out/hub2" 100000 20 10000
for extra in bench/scan.sh bench/request.sh; do
  [ -f "$extra" ] && sh "$extra" "$build"
done
rm -rf "$out"
