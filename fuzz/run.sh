#!/bin/sh
# Runs every fuzz target for the given number of seconds, seeded from the example hub.
set -e
build=${1:-build-fuzz}
secs=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/readcfg" "$work/request" "$work/squish" "$work/lang"
cp examples/hub/squish.cfg examples/hub/deutsch.lng "$work/readcfg/"
cp examples/hub/netmail/*.MSG "$work/request/"
printf '\000\000' > "$work/squish/empty"
cp examples/hub/*.lng "$work/lang/"
for t in readcfg request squish lang; do
  echo "== fuzz_$t ($secs s)"
  "$build/fuzz_$t" -max_total_time="$secs" -max_len=65536 -print_final_stats=1 "$work/$t" 2>&1 |
    grep -E 'stat::number_of_executed_units|stat::peak_rss|ERROR|SUMMARY|Done' || true
done
