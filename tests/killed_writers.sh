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
# The Windows writers use the prefix's profile, which the native side reaches
# through ZDREL_PROFILE_DIR. ZDREL_KILLS sets the number of kills (200).
set -euo pipefail
native_user=$1
wine=${2:-}
windows_user=${3:-}
kills=${ZDREL_KILLS:-200}
work=$(mktemp -d)
if [ -n "$windows_user" ]; then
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
trap 'touch "$work/stop"; wait; rm -rf "$work"; rm -f "$profile" "$profile.lock" "$ZDREL_PROFILE_DIR"/.zandurel.ini.*tmp' EXIT

# A count from a program's "name value" lines.
field() { tr -d '\r' | awk -v name="$1" '$1 == name { print $2 }'; }

# Waits (at most 30 s, for a slow Wine start) until the writer has printed
# a line that begins with $1.
await_line() {
  local tries
  for ((tries = 0; tries < 3000; tries++)); do
    grep -q "^$1" "$work/round.out" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}

rm -f "$profile" "$profile.lock"
"$native_user" anchor
"$native_user" fill Other 50
"$native_user" fill Killed 100
seq 0 99 >"$work/acknowledged"
"$native_user" raw-read 3600 "$profile" "$work/stop" >"$work/raw.out" &
reader=$!
"$native_user" write-until-killed Beside 0 20 >"$work/beside.out" &
beside=$!

next=100 damaged=0 stalled=0
for ((round = 1; round <= kills; round++)); do
  "${writer[@]}" write-until-killed Killed "$next" >"$work/round.out" 2>/dev/null &
  pid=$!
  if ((round % 2)); then
    await_line started || stalled=$((stalled + 1))
    sleep "0.00$((RANDOM % 10))"
  else
    await_line acknowledged-key || stalled=$((stalled + 1))
    sleep "$(printf '0.%03d' $((RANDOM % 50)))"
  fi
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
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
wait "$reader"
kill -KILL "$beside" 2>/dev/null || true
wait "$beside" 2>/dev/null || true
field acknowledged-key <"$work/beside.out" >"$work/beside.keys"
beside_lost=$("$native_user" verify-keys Beside "$work/beside.keys" | field lost)
raw_reads=$(field raw-reads <"$work/raw.out")
cut=$(field cut <"$work/raw.out")
acknowledged=$(wc -l <"$work/acknowledged")
echo "$side: $kills kills, after $damaged of them the profile had lost data; $((acknowledged - 100)) acknowledged writes" \
     "of the killed writers, all checked after every kill; $cut of $raw_reads reads without a lock found" \
     "the file cut; $stalled writers did not start in time; the native writer beside them lost" \
     "$beside_lost of its $(wc -l <"$work/beside.keys") acknowledged writes"
[ "$damaged" -eq 0 ] && [ "$cut" -eq 0 ] && [ "$stalled" -eq 0 ] && [ "$beside_lost" -eq 0 ]
