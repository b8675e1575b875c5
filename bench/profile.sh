#!/bin/sh
# Profiles whole runs of orvek on the bench hubs: L with a Squish base, L with *.MSG files,
# and L1 (L with one request; Squish base). Any build can be profiled the same way, so a
# before and an after profile compare.
#   sh bench/profile.sh [source tree] [out dir]
# The tree (default: this one) is built in <tree>/build-prof with frame pointers, otherwise
# as `make` builds it (RelWithDebInfo, linked statically where it can be). The hubs come
# from this tree's bench_hub. RUNS=N runs per hub (default 10), each on a fresh copy of the
# hub, all under one `perf record -g`; the report counts only the orvek process.
# Writes <out dir>/<hub>.txt (self time by function, then the call chains) and prints the
# top entries. Without a usable perf (or with PROFILER=callgrind) it takes valgrind's
# callgrind instead, one run each.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
src=$(cd "${1:-$here}" && pwd)
out=${2:-$here/bench/out-prof}
runs=${RUNS:-10}
top=${TOP:-25}
jobs=$(nproc)

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j "$jobs" --target bench_hub >/dev/null
cmake -S "$src" -B "$src/build-prof" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer" >/dev/null
cmake --build "$src/build-prof" -j "$jobs" --target orvek >/dev/null
orvek=$src/build-prof/orvek

rm -rf "$out"
mkdir -p "$out"
"$here/build/bench_hub" hub L squish "$out/hub-L-squish"
"$here/build/bench_hub" hub L msg "$out/hub-L-msg"
"$here/build/bench_hub" hub L1 squish "$out/hub-L1-squish"

use_perf=no
if [ "${PROFILER:-perf}" = perf ] && command -v perf >/dev/null &&
  perf record -q -g -o "$out/probe.data" true 2>/dev/null; then
  use_perf=yes
fi
rm -f "$out/probe.data"

echo "orvek: $orvek ($(git -C "$src" log -1 --format='%h %s' 2>/dev/null || echo 'not a git tree'))"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Self time by function; then time in each function with what it calls (the phases of
# the run); then the call chains behind the self time. The empty columns perf adds
# (cycles per instruction, which this machine cannot count) are cut.
report() {
  data=$1
  shift
  perf report -i "$data" --comm orvek --percentage relative --sort symbol \
    --stdio "$@" 2>/dev/null | grep -v '^#' | grep -v '^$' | sed 's/  *- *- *$//; s/ *$//'
}

for hub in L-squish L-msg L1-squish; do
  master=$out/hub-$hub
  run=$out/run
  if [ $use_perf = yes ]; then
    # One recording over all the runs; the copies and syncs between them are other
    # processes and are left out of the report.
    perf record -q -g -F 4999 -o "$out/$hub.data" -- sh -c '
      i=0
      while [ $i -lt "$1" ]; do
        rm -rf "$3" && cp -a "$2" "$3" && sync
        code=0
        (cd "$3" && "$4" squish.cfg >/dev/null 2>&1) || code=$?
        [ $code -le 2 ] || echo "orvek ended with $code" >&2
        i=$((i + 1))
      done' sh "$runs" "$master" "$run" "$orvek" 2>"$out/$hub.err"
    grep -v '^\[ perf record' "$out/$hub.err" >&2 || true
    {
      report "$out/$hub.data" --no-children -g none
      echo
      echo "-- with callees (--children)"
      report "$out/$hub.data" --children -g none | head -n 60
      echo
      echo "-- call chains (--no-children)"
      report "$out/$hub.data" --no-children -g caller,0.5,callee --percent-limit 2
    } >"$out/$hub.txt"
  else
    rm -rf "$run" && cp -a "$master" "$run" && sync
    (cd "$run" && valgrind --tool=callgrind --callgrind-out-file="$out/$hub.callgrind" \
      "$orvek" squish.cfg >/dev/null 2>&1) || true
    callgrind_annotate "$out/$hub.callgrind" >"$out/$hub.txt"
  fi
  rm -rf "$run"
  echo
  if [ $use_perf = yes ]; then
    echo "== $hub: $runs runs, self time by function (perf record -g, perf report --no-children)"
    head -n "$top" "$out/$hub.txt"
    echo "-- with callees (--children)"
    sed -n '/^-- with callees/,/^-- call chains/p' "$out/$hub.txt" | sed -n "2,$((top + 1))p"
  else
    echo "== $hub: 1 run under callgrind"
    grep 'PROGRAM TOTALS' "$out/$hub.txt"
    sed -n '/file:function/,$p' "$out/$hub.txt" | sed -n "3,$((top + 2))p"
  fi
done
