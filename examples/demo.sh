#!/bin/sh
# make demo: runs orvek on a copy of the example hub and shows what it did: each message of
# the netmail areas and what became of it, each message written, the changes to squish.cfg
# and areas.bbs, the log and the exit code.
#
#   sh examples/demo.sh [build directory]
set -e
build=${1:-build}
top=$(pwd)
bin="$top/$build"
view="$bin/orvekview"
demo="$bin/demo-hub"
work="$bin/demo-work"
tab=$(printf '\t')

rm -rf "$demo" "$work"
cp -r "$top/examples/hub" "$demo"
mkdir -p "$work"
cd "$demo"

section() {
  printf '\n'
  printf '=%.0s' $(seq 1 78)
  printf '\n%s\n' "$1"
  printf '=%.0s' $(seq 1 78)
  printf '\n\n'
}
indent() { sed 's/^/    /'; }

# The notes of examples/netmail.txt by MSGID: msgid <tab> note <tab> why left alone.
awk -v tab="$tab" '
  function flush() { if (id != "") print id tab note tab alone; id = ""; note = ""; alone = "" }
  /^(file|squish) / { flush() }
  /^kludge MSGID: / { id = substr($0, 15) }
  /^note / { note = substr($0, 6) }
  /^alone / { alone = substr($0, 7) }
  END { flush() }' "$top/examples/netmail.txt" > "$work/notes"
field() { awk -F"$tab" -v id="$1" -v n="$2" '$1 == id { print $n; exit }' "$work/notes"; }

areas="netmail sqmail/netmail"
"$view" -l $areas > "$work/before" || true
# Each message as it stands before the run, for showing it afterwards.
n=0
while IFS="$tab" read -r id rest; do
  n=$((n + 1))
  case $id in
    *#*) { "$view" -m "${id##*#}" "${id%#*}" || true; } | sed -n '/^== /,$p' > "$work/msg$n" ;;
    *) "$view" "$id" > "$work/msg$n" || true ;;
  esac
done < "$work/before"

section "The example hub"
cat <<EOF
A copy of examples/hub is in $demo.
It is the hub 2:280/1 (AKA 2:280/2) of Jane Sysop in Sample Town: squish.cfg holds
Squish's own lines and Orvek's keywords as ';' comments, 13 echo areas in groups A, B
and L (two of them also in areas.bbs), six downlinks with their passwords, groups,
levels and marks, a default entry for everybody else, and the uplink 2:280/100, whose
area list (uplink.lst) Orvek may ask areas of; orvek.que holds one request already
waiting there. Replies to Klaus come in German (deutsch.lng), %HELP sends orvek.hlp,
and every reply ends with footer.txt.

There are two netmail areas: NETMAIL, a directory of *.MSG files, and SQMAIL, a Squish
base (sqmail/netmail.SQD and .SQI). Orvek is run in the hub's directory:

    orvek squish.cfg
EOF

section "Orvek's console output"
set +e
"$bin/orvek" squish.cfg > "$work/console" 2>&1
code=$?
set -e
indent < "$work/console"

"$view" -l $areas > "$work/after" || true

section "The messages of the netmail areas, and what became of each"
n=0
while IFS="$tab" read -r id from orig to dest subj attr msgid reply; do
  n=$((n + 1))
  cat "$work/msg$n"
  note=$(field "$msgid" 2)
  [ -n "$note" ] && printf '%s\n' "$note" | fold -s -w 76 | sed 's/^/  # /'
  still=$(awk -F"$tab" -v m="$msgid" -v f="$from" '$8 == m && $2 == f { print $1 "\t" $7; exit }' "$work/after")
  if [ -n "$still" ]; then
    now_attr=${still#*"$tab"}
    if [ $((now_attr & 4)) -ne 0 ] && [ $((attr & 4)) -eq 0 ]; then
      echo "  => Answered, and kept marked received (NoKill)."
    else
      why=$(field "$msgid" 3)
      printf '%s\n' "Left alone: ${why:-Orvek did not take it as a request to its robot.}" |
        fold -s -w 74 | sed '1s/^/  => /; 2,$s/^/     /'
    fi
  else
    answers=$(awk -F"$tab" -v m="$msgid" '$9 == m { printf "%s%s (\"%s\")", sep, $1, $6; sep = ", " }' "$work/after")
    if [ -n "$answers" ]; then
      printf '%s\n' "Answered and removed from the area; the replies: $answers" |
        fold -s -w 74 | sed '1s/^/  => /; 2,$s/^/     /'
    else
      echo "  => Removed from the area, with no reply of its own."
    fi
  fi
  echo
done < "$work/before"

section "The messages Orvek wrote"
echo "Each one as it stands in its area; ^A marks a kludge line. A message with a"
echo "REPLY kludge answers the request of that MSGID; one without answers no request"
echo "(a request to an uplink's area manager, a notice)."
echo
written=0
while IFS="$tab" read -r id from orig to dest subj attr msgid reply; do
  grep -qF "$tab$msgid$tab" "$work/before" && continue
  written=$((written + 1))
  case $id in
    *#*) { "$view" -m "${id##*#}" "${id%#*}" || true; } | sed -n '/^== /,$p' ;;
    *) "$view" "$id" || true ;;
  esac
done < "$work/after"
[ "$written" -eq 0 ] && echo "(none)"
echo "The Squish base after the run:"
{ "$view" -c sqmail/netmail || true; } | indent

section "Changes to squish.cfg and areas.bbs"
for f in squish.cfg areas.bbs; do
  old="${f%.*}.OLD"
  if [ -f "$old" ]; then
    echo "--- $f: the lines that changed ($old holds the file as it was)"
    diff "$old" "$f" | tr -d '\r' | indent || true
  else
    echo "--- $f: not rewritten, byte for byte as before."
  fi
  echo
done
if grep -qs 'not rewritten' "$work/console" squish.log; then
  echo "The configuration could not be written back in full (the log below says why):"
  echo "changes the replies report may be missing from the files above."
fi

section "The log (squish.log, Squish's LogFile)"
if [ -f squish.log ]; then tr -d '\r' < squish.log | indent; else echo "(no log written)"; fi

section "Exit code"
case $code in
  0) meaning="the configuration was not rewritten: nothing for the batch file to do" ;;
  1) meaning="a bad option, another run holding the run lock, or memory ran out" ;;
  2) meaning="the configuration was rewritten: the batch file should let Squish read it again" ;;
  3) meaning="an @ADD or @DROP from the command line failed" ;;
  *) meaning="unexpected" ;;
esac
echo "orvek ended with exit code $code: $meaning."
echo
echo "The hub as the run left it is in $demo; look around with"
echo "  $view netmail sqmail/netmail"
