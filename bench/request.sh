#!/bin/sh
# The request interpreter alone: a long request and a full list on a large hub, N and 2N.
set -e
build=${1:-build}
cmake --build "$build" -j "$(nproc)" --target bench_request >/dev/null
"$build/bench_request" 50000 5000
