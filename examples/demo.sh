#!/bin/sh
# Runs orvek on a copy of the example hub and shows what it did.
set -e
build=${1:-build}
top=$(pwd)
demo="$top/$build/demo-hub"
rm -rf "$demo"
cp -r "$top/examples/hub" "$demo"
cd "$demo"
echo "== orvek squish.cfg (in $demo)"
set +e
"$top/$build/orvek" squish.cfg
code=$?
set -e
echo "== exit code: $code"
if [ -f squish.log ]; then
  echo "== squish.log"
  tr -d '\r' < squish.log
fi
for f in netmail/*.MSG netmail/*.msg; do
  [ -f "$f" ] || continue
  [ -f "$top/examples/hub/$f" ] && continue
  echo "== reply $f"
  # The 190-byte header holds the names and subject; the text follows with CR line ends.
  head -c 144 "$f" | tr '\0' '\n' | grep -v '^$' | sed 's/^/   /'
  tail -c +191 "$f" | tr '\r\001' '\n@' | sed 's/^/   | /'
done
if [ -f squish.cfg.OLD ] || [ -f squish.OLD ]; then
  echo "== squish.cfg changes"
  diff squish.OLD squish.cfg || true
fi
