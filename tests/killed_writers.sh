#!/usr/bin/env bash
# Writers killed with SIGKILL at random moments of their writes, one after
# another, many times, on a profile of about 9 KB (an anchor, another
# product's 50 values, the killed product's own 100 and more). Half the kills
# fall within the first milliseconds after a writer started (its enrolment),
# half at a random moment of its stream of sets. After every kill the profile
# must be whole: the anchor, the other product's values, and every write
# any killed writer acknowledged. Throughout, a native writer beside them
# stores keys of its own, every one it acknowledged must be there at the
# end, and a native reader that takes no lock (as a backup program or an
# editor reads) must never find the file cut.
#   killed_writers.sh NATIVE_USER                      native writers killed
#   killed_writers.sh NATIVE_USER WINE WINDOWS_USER    Windows writers under Wine
#   killed_writers.sh ... LAYOUT                      the same where no rename
#                                                     can replace the profile
# The Windows writers use the prefix's profile, which the native side reaches
# through ZDREL_PROFILE_DIR. ZDREL_KILLS sets the number of kills (200).
#
# LAYOUT makes every write go in place under the rollback journal:
#   refusing-directory  the profile's directory takes no new file (made
#                       immutable with chattr, which holds for root too: root
#                       only); the profile and its lock file stay writable
#   held-open           another Windows program keeps the profile open as
#                       fopen does, so that it cannot be replaced (Windows
#                       writers only)
# A reader that takes no lock may then find the file cut while a write runs
# in place, which is counted, not failed; a native reader of ours, which
# takes the lock, must never find the anchor missing.
set -euo pipefail
# shellcheck source=tests/test_support.sh
source "$(dirname "$0")/test_support.sh"
native_user=$1
wine=${2:-}
windows_user=${3:-}
layout=${4:-}
[ -z "$windows_user" ] && layout=${2:-}
kills=${ZDREL_KILLS:-200}
if [ "$layout" = refusing-directory ] && [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a directory that refuses new files even to its owner needs chattr, as root"
  exit 77
fi
work=$(mktemp -d)
if [ -n "$windows_user" ]; then
  wine=$2
  export ZDREL_PROFILE_DIR="${WINEPREFIX:-$HOME/.wine}/drive_c/windows"
  writer=("$wine" "$windows_user")
  side="Windows writers under Wine"
else
  export ZDREL_PROFILE_DIR="$work/profile"
  mkdir "$ZDREL_PROFILE_DIR"
  writer=("$native_user")
  side="native writers"
fi
profile=$ZDREL_PROFILE_DIR/zandurel.ini
finish() {
  touch "$work/stop"
  # The writer beside writes until it is killed, and so does a round's.
  for pid in ${holder:-} ${beside:-} ${pid:-}; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ "$layout" = refusing-directory ]; then chattr -i "$ZDREL_PROFILE_DIR"; fi
  wait
  rm -rf "$work"
  rm -f "$profile" "$profile.lock" "$ZDREL_PROFILE_DIR"/.zandurel.ini.*tmp
}
trap finish EXIT

# Waits until the writer $2 has printed a line that begins with $1: at most
# 60 s, for a Wine start on a loaded machine. Fails at once if the writer
# ended without printing it.
await_line() {
  local tries out=${3:-$work/round.out}
  for ((tries = 0; tries < 6000; tries++)); do
    grep -q "^$1" "$out" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || { grep -q "^$1" "$out" 2>/dev/null && return 0; return 1; }
    sleep 0.01
  done
  return 1
}

# What the writer of this round printed, on one line.
printed() { tr -d '\r' <"$work/round.out" | head -c 300 | tr '\n' ' '; }

rm -f "$profile" "$profile.lock"
"$native_user" anchor
"$native_user" fill Other 50
"$native_user" fill Killed 100
seq 0 99 >"$work/acknowledged"
case $layout in
  refusing-directory) chattr +i "$ZDREL_PROFILE_DIR" ;;
  held-open)
    "${writer[@]}" hold-open 3600 >"$work/holder.out" 2>/dev/null &
    holder=$!
    await_line held-open "$holder" "$work/holder.out" || { echo "the holder did not open the profile" >&2; exit 1; }
    ;;
esac
"$native_user" raw-read 3600 "$profile" "$work/stop" >"$work/raw.out" &
reader=$!
"$native_user" read 3600 "$work/stop" >"$work/locked-reads.out" &
locked_reader=$!
"$native_user" write-until-killed Beside 0 20 >"$work/beside.out" &
beside=$!

# A round whose writer never reached the moment it was to be killed at
# (a start that took over a minute or that Wine's start program could not
# make, or an enrolment refused after the lock's wait) kills nothing: it is reported, and another round takes its
# place. A few such rounds are the machine's; more, or a writer that died
# by itself, fail the test.
next=100 damaged=0 stalled=0 died=0 slowest=0 hot=0
for ((round = 1, kill_count = 0; kill_count < kills; round++)); do
  "${writer[@]}" write-until-killed Killed "$next" >"$work/round.out" 2>/dev/null &
  pid=$!
  started_at=$EPOCHREALTIME
  if ((round % 2)); then awaited=started; else awaited=acknowledged-key; fi
  if await_line "$awaited" "$pid"; then
    slowest=$(awk -v a="$started_at" -v b="$EPOCHREALTIME" -v s="$slowest" 'BEGIN { print (b - a > s ? b - a : s) }')
    if ((round % 2)); then
      sleep "0.00$((RANDOM % 10))"
    else
      sleep "$(printf '0.%03d' $((RANDOM % 50)))"
    fi
    kill_count=$((kill_count + 1))
  elif kill -0 "$pid" 2>/dev/null || grep -q -e "^enrolment-refused" -e "could not be started" "$work/round.out"; then
    stalled=$((stalled + 1))
    echo "round $round: the writer had not printed \"$awaited\"; it printed: $(printed)" >&2
  else
    died=$((died + 1))
    echo "round $round: the writer ended by itself before \"$awaited\"; it printed: $(printed)" >&2
  fi
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # A writer killed in the middle of a write in place leaves its journal.
  [ -s "$profile.lock" ] && hot=$((hot + 1))
  field acknowledged-key <"$work/round.out" >>"$work/acknowledged"
  last=$(tail -n 1 "$work/acknowledged")
  # The key the writer was on when it died may or may not be there.
  next=$((last + 2 > next ? last + 2 : next + 1))
  killed=$("$native_user" verify-keys Killed "$work/acknowledged")
  other=$("$native_user" verify Other 50)
  if [ "$(field lost <<<"$killed")" != 0 ] || [ "$(field lost <<<"$other")" != 0 ] ||
     [ "$(field anchor-missing <<<"$killed")" != 0 ]; then
    damaged=$((damaged + 1))
    echo "round $round: the profile lost data ($(wc -c <"$profile") bytes left)" >&2
  fi
done
touch "$work/stop"
wait "$reader" "$locked_reader"
kill -KILL "$beside" 2>/dev/null || true
wait "$beside" 2>/dev/null || true
field acknowledged-key <"$work/beside.out" >"$work/beside.keys"
beside_lost=$("$native_user" verify-keys Beside "$work/beside.keys" | field lost)
raw_reads=$(field raw-reads <"$work/raw.out")
cut=$(field cut <"$work/raw.out")
locked_reads=$(field reads <"$work/locked-reads.out")
found_nothing=$(field found-nothing <"$work/locked-reads.out")
# Where writes go in place, a reader that takes no lock sees them half done.
cut_allowed=0
[ -n "$layout" ] && { side="$side, $layout ($hot kills left a rollback journal to undo)"; cut_allowed=$raw_reads; }
acknowledged=$(wc -l <"$work/acknowledged")
echo "$side: $kills kills, after $damaged of them the profile had lost data; $((acknowledged - 100)) acknowledged writes" \
     "of the killed writers, all checked after every kill; $cut of $raw_reads reads without a lock found" \
     "the file cut; the slowest writer reached its moment in $(printf '%.2f' "$slowest") s; $stalled did not" \
     "reach it and were replaced, $died ended by themselves; the native writer beside them lost" \
     "$beside_lost of its $(wc -l <"$work/beside.keys") acknowledged writes; $found_nothing of $locked_reads" \
     "reads of a native reader that takes the lock found nothing"
[ "$damaged" -eq 0 ] && [ "$cut" -le "$cut_allowed" ] && [ "$found_nothing" -eq 0 ] && [ "$stalled" -le 3 ] && [ "$died" -eq 0 ] && [ "$beside_lost" -eq 0 ]
