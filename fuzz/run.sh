#!/bin/sh
# Runs fuzz targets for the given number of seconds each, seeded from the example hub, and
# fails when one of them finds a fault (its input is kept as crash-* in the corpus folder).
#
#   fuzz/run.sh [build dir] [seconds] [corpus dir] [target ...]
#
# Without a corpus dir the corpora live in a temporary folder; with one they are kept and
# grow from run to run. Without targets every one is run.
set -e
build=${1:-build-fuzz}
secs=${2:-60}
keep=${3:-}
shift $(($# < 3 ? $# : 3))
targets=${*:-"readcfg request squish lang fwdlist domsg uplink orvekpend orvektag rewrite"}
hub=examples/hub
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# seed TARGET NAME: standard input becomes one seed of the target.
seed() {
  mkdir -p "$work/$1"
  cat > "$work/$1/$2"
}

# Seeds are laid out once; a kept corpus keeps what it has grown.
if [ ! -e "$work/.seeded" ]; then
  mkdir -p "$work/readcfg" "$work/request" "$work/squish" "$work/lang"
  cp $hub/squish.cfg $hub/areas.bbs "$work/readcfg/"
  cp $hub/netmail/*.MSG "$work/request/"
  printf '\000\000' | seed squish empty
  cp $hub/*.lng "$work/lang/"

  seed fwdlist hub < $hub/uplink.lst
  printf '  fido.lower\tdesc\r\nTOO.LONG.AN.AREA.NAME.FOR.ANY.QUEUE.RECORD.TO.HOLD.X  d\r\n\n' |
    seed fwdlist odd

  # domsg: set-up byte, subject, NUL, text.
  printf '\000SECRET -L -Q -H -F -U -LI\000+FIDO.TEST\r-FIDO.NEWS\r+fido.linux\r+SYSOP\r%%CHANGE PASS NEWPW\r%%CHANGE LANG DEU\r---\r+X\r' |
    seed domsg node
  printf '\001anything\000%%RESCAN\r+FIDO.TEST\r%%CHANGE LANGUAGE ENG\r%%QUERY\r%%LIST\r%%LINKED\r%%UNLINKED\r%%REQ\r%%HELP\r' |
    seed domsg nopass
  printf '\013GUEST -R\000+FIDO.TEST\r+FIDO.NEWS\n-FIDO.TEST\215+FULL\r+FIDO.DOS\r' | seed domsg guest
  printf '\004UPLINK\000+FIDO.ASTRO\r+FIDO.LINUX\r' | seed domsg uplink
  printf '\002wrong\000+FIDO.TEST\r' | seed domsg badpass

  # uplink: set-up byte, reply text.
  printf '\000FIDO.LINUX Added\rOK FIDO.DOS\rFIDO.TEST added\r\001MSGID: x\r--- Area\r' | seed uplink added
  printf '\020FIDO.ASTRO ADDED\r../ESCAPE.DIR ADDED\rA/B:C\\D.E ADDED\rfido.lower added\r' |
    seed uplink other
  printf '\141LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL ADDED\rFIDO.DOS ADDED\r' | seed uplink bbs

  # orvekpend: command byte, arguments one a line, NUL, queue file.
  for c in 0 1 4 5 70; do
    { printf "\\$(printf %o $c)\\000"; cat $hub/orvek.que $hub/orvek.que; } | seed orvekpend "cmd$c"
  done
  { printf '\002\061\000'; cat $hub/orvek.que; } | seed orvekpend del
  { printf '\003FIDO.NEW\nNew area\n2:280/100\n280/5\nJoe Down\n2:280/1\n1.3\000'; cat $hub/orvek.que; } |
    seed orvekpend add

  # orvektag: option byte, echo list, NUL, configuration.
  { printf '\000'; cat $hub/uplink.lst; printf 'FIDO.TEST Tests\r\nphoto Pictures\001\r\n\000'
    cat $hub/squish.cfg; } | seed orvektag hub
  { printf '\001'; printf 'FIDO.TEST\r\nFIDO.NEWS News\r\n\000'; cat $hub/squish.cfg; } |
    seed orvektag all

  # rewrite: change byte, configuration, NUL, AREAS.BBS-format file.
  for c in 0 1 2 3 4 5 128; do
    { printf "\\$(printf %o $c)"; cat $hub/squish.cfg; printf '\000'; cat $hub/areas.bbs; } |
      seed rewrite "hub$c"
  done
  { printf '\001Address 2:280/1\nEchoArea A.VERY.LONG.AREA.TAG.OF.FORTY.CHARS.XX p -$ 5 6\n'
    printf 'EchoArea SPLIT p -0 -x7 2:281/1.1 2 3\nEchoArea SPLIT p -0 4\n;EchoSDesc s\n'; } |
    seed rewrite odd
  touch "$work/.seeded"
fi

# The targets' scratch folders go with the corpora.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
failed=0
for t in $targets; do
  echo "== fuzz_$t ($secs s)"
  mkdir -p "$work/$t"
  rc=0
  # The companions print on standard output and error; libFuzzer keeps its own reports.
  "$build/fuzz_$t" -max_total_time="$secs" -max_len=65536 -print_final_stats=1 \
    -close_fd_mask=3 -artifact_prefix="$work/$t/" "$work/$t" >"$work/$t.log" 2>&1 || rc=$?
  grep -E 'stat::number_of_executed_units|stat::peak_rss|ERROR|SUMMARY|fuzz check|Done' \
    "$work/$t.log" || true
  if [ $rc -ne 0 ]; then
    echo "fuzz_$t found a fault (exit $rc):"
    tail -n 40 "$work/$t.log"
    failed=1
  fi
done
exit $failed
