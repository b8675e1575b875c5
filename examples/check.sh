#!/bin/sh
# Shows the configuration check (orvek -t): first on a copy of the example hub, which is
# clean, then on a second copy with a few mistakes planted at the end of its squish.cfg.
# Usage: sh examples/check.sh [build dir] [hub dir]
set -e
build=${1:-build}
hub=${2:-examples/hub}
top=$(pwd)
orvek="$top/$build/orvek"
case $hub in
  /*) ;;
  *) hub="$top/$hub" ;;
esac

run_check() {
  echo "== orvek -t squish.cfg ($1)"
  set +e
  "$orvek" -t squish.cfg 2>/dev/null
  code=$?
  set -e
  echo "== exit code: $code"
}

clean="$top/$build/check-hub"
rm -rf "$clean"
cp -r "$hub" "$clean"
cd "$clean"
run_check "the example hub"

planted="$top/$build/check-hub-planted"
rm -rf "$planted"
cp -r "$hub" "$planted"
cd "$planted"
tag=$(awk 'toupper($1) == "ECHOAREA" { print $2; exit }' squish.cfg)
long=$(printf '%0600d' 0 | tr 0 x)
# A mistyped keyword, an area defined twice, a node without a password whose forward list
# does not exist, and a line too long for the reader.
if [ -n "$(tail -c 1 squish.cfg)" ]; then printf '\r\n' >> squish.cfg; fi
printf ';NodePas secret\r\n' >> squish.cfg
if [ -n "$tag" ]; then printf 'EchoArea %s planted\r\n' "$tag" >> squish.cfg; fi
printf ';Node 2:999/1\r\n;NodeFwrd missing.lst secret\r\n;%s\r\n' "$long" >> squish.cfg
run_check "the same hub with planted mistakes"
