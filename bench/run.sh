#!/bin/sh
# Generates large hubs and times the main jobs at size N and 2N, so growth can be read off.
set -e
build=${1:-build}
out=bench/out
rm -rf "$out"
mkdir -p "$out"
cmake --build "$build" -j "$(nproc)" --target bench_hub >/dev/null
echo "== whole runs of orvek: configuration only, then with requests in a *.MSG directory"
"$build/bench_hub" "$build/orvek" "$out/hub1" 50000 20 5000
"$build/bench_hub" "$build/orvek" "$out/hub2" 100000 20 10000
"$build/bench_hub" "$build/orvek" "$out/hub3" 50000 20 5000 2000
"$build/bench_hub" "$build/orvek" "$out/hub4" 100000 20 10000 4000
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
