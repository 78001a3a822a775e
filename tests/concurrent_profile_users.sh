#!/usr/bin/env bash
# Several products on one profile at once, under Wine and natively: Wine
# writers alone, and Wine writers beside native ones, each storing fresh keys
# for a few seconds while a reader on each side reads a value that is never
# written again. Every acknowledged write must be in the final profile, no
# read may find nothing, and the profile must keep its products; also while
# the lock file is deleted, or replaced, every 50 ms. Then the
# waits for a stuck and for a dead holder of the lock.
#   concurrent_profile_users.sh NATIVE_USER WINE WINDOWS_USER
# The native side reaches the prefix's profile through ZDREL_PROFILE_DIR, as
# the README and docs/file-layer.md tell users to. ZDREL_CONCURRENT_SECONDS sets the time a run
# (3 s).
set -euo pipefail
shopt -s nullglob
# shellcheck source=tests/test_support.sh
source "$(dirname "$0")/test_support.sh"
native_user=$1
wine=$2
windows_user=$3
seconds=${ZDREL_CONCURRENT_SECONDS:-3}
prefix=${WINEPREFIX:-$HOME/.wine}
export ZDREL_PROFILE_DIR="$prefix/drive_c/windows"
profile="$ZDREL_PROFILE_DIR/zandurel.ini"
work=$(mktemp -d)
trap 'rm -rf "$work" "$profile.lock"; rm -f "$profile"' EXIT

# The sum of one counter over the outputs named.
total() {
  local name=$1
  shift
  cat /dev/null "$@" | tr -d '\r' | awk -v name="$name" '$1 == name { sum += $2 } END { print sum + 0 }'
}

# What a tidy-minded user does to the lock file every 50 ms for the run:
# deletes it, or puts another file in its place.
churn_lock_file() {
  local how=$1 step
  for ((step = 0; step < seconds * 20; step++)); do
    sleep 0.05
    if [ "$how" = delete ]; then
      rm -f "$profile.lock"
    else
      : >"$work/spare.lock" && mv -f "$work/spare.lock" "$profile.lock"
    fi
  done
}

# One run: NATIVE native writers and WINE_WRITERS Wine writers, a reader
# on each side. With a third argument, "mutex", the lock file cannot be made
# (a directory stands at its name), so the Windows programs meet on their
# session's mutex instead, and only they take part; "delete" or "replace"
# has the lock file deleted or replaced every 50 ms while they run;
# "held-open" has another Windows program keep the profile open as fopen
# does, so that no write can replace it and every one goes in place under
# the journal.
run() {
  local native=$1 wine_writers=$2 mode=${3:-file} index
  rm -f "$profile" "$work"/*.out "$work"/*.err
  rm -rf "$profile.lock"
  "$native_user" anchor
  if [ "$mode" = mutex ]; then rm -f "$profile.lock" && mkdir "$profile.lock"; fi
  case $mode in delete | replace) churn_lock_file "$mode" & ;; esac
  if [ "$mode" = held-open ]; then
    "$wine" "$windows_user" hold-open $((seconds + 3)) >"$work/holder.log" &
    local tries=0
    until grep -q held-open "$work/holder.log" 2>/dev/null; do
      sleep 0.1
      tries=$((tries + 1))
      [ "$tries" -lt 600 ] || { echo "the holder did not open the profile" >&2; return 1; }
    done
  fi
  for ((index = 0; index < native; ++index)); do
    "$native_user" write "Native$index" "$seconds" >"$work/native$index.out" &
  done
  for ((index = 0; index < wine_writers; ++index)); do
    "$wine" "$windows_user" write "Wine$index" "$seconds" >"$work/wine$index.out" &
  done
  if [ "$mode" != mutex ]; then "$native_user" read "$seconds" >"$work/native-reader.out" 2>"$work/native-reader.err" & fi
  "$wine" "$windows_user" read "$seconds" >"$work/wine-reader.out" 2>"$work/wine-reader.err" &
  wait
  # What a reader that missed says of its misses.
  for side in native wine; do
    [ -s "$work/$side-reader.err" ] && sed "s/^/$side reader: /" "$work/$side-reader.err" >&2
  done
  local lost=0 acknowledged refused found_nothing reads wiped=0
  for ((index = 0; index < native; ++index)); do
    count=$(total acknowledged "$work/native$index.out")
    lost=$((lost + $("$native_user" verify "Native$index" "$count" | awk '$1 == "lost" { print $2 }')))
  done
  for ((index = 0; index < wine_writers; ++index)); do
    count=$(total acknowledged "$work/wine$index.out")
    lost=$((lost + $("$native_user" verify "Wine$index" "$count" | awk '$1 == "lost" { print $2 }')))
  done
  "$native_user" verify Anchor 0 | grep -q '^anchor-missing 0$' && grep -q '^\[Products\]' "$profile" ||
    wiped=1
  acknowledged=$(total acknowledged "$work"/native*[0-9].out "$work"/wine*[0-9].out)
  refused=$(total refused "$work"/native*[0-9].out "$work"/wine*[0-9].out)
  reads=$(total reads "$work"/*-reader.out)
  found_nothing=$(total found-nothing "$work"/*-reader.out)
  rm -rf "$profile.lock"
  local how=
  case $mode in
    mutex) how=' (no lock file: the mutex)' ;;
    delete) how=' (the lock file deleted every 50 ms)' ;;
    replace) how=' (the lock file replaced every 50 ms)' ;;
    held-open) how=" (the profile held open: $((acknowledged * 100 / (plain_acknowledged > 0 ? plain_acknowledged : 1)))% of the writes without the holder)" ;;
  esac
  [ "$mode" = file ] && [ "$native" -eq 0 ] && [ "$wine_writers" -eq 4 ] && plain_acknowledged=$acknowledged
  printf '| %d, %d%s | %d | %d | %d | %d | %d of %d |\n' "$native" "$wine_writers" "$how" "$acknowledged" "$lost" \
    "$refused" "$wiped" "$found_nothing" "$reads"
  # Under a lock file that keeps vanishing, a write that found its lock
  # taken from under it several times over is refused, and says so; none
  # may be lost.
  case $mode in delete | replace) refused=0 ;; esac
  [ "$lost" -eq 0 ] && [ "$wiped" -eq 0 ] && [ "$found_nothing" -eq 0 ] && [ "$refused" -eq 0 ]
}

# The waits: a Windows program that holds the lock (a stuck one) makes a
# Windows caller's and a native caller's write fail after five seconds with
# nothing written, and then let the next one through; a program killed while
# it held the session mutex leaves it abandoned, and the next caller takes
# it over instead of waiting for a dead program.
check_waits() {
  rm -rf "$profile" "$profile.lock" "$work"/*.out
  "$native_user" anchor
  cp "$profile" "$work/before.ini"
  "$wine" "$windows_user" hold-lock 20 >"$work/holder.out" &
  local holder=$! tries=0
  # A minute, for a Wine start on a loaded machine.
  until grep -q held "$work/holder.out" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "the lock holder did not start" >&2; return 1; }
  done
  local windows_result native_result
  windows_result=$("$wine" "$windows_user" set Anchor Held changed | result_of)
  native_result=$("$native_user" set Anchor Held changed | result_of)
  cmp -s "$profile" "$work/before.ini" || { echo "a refused write changed the profile" >&2; return 1; }
  wait "$holder"
  echo "with the lock held: Windows caller $windows_result, native caller $native_result (0: refused)"
  [ "$windows_result" = 0 ] && [ "$native_result" = 0 ] || return 1
  [ "$("$wine" "$windows_user" set Anchor Held after | result_of)" = 1 ] || return 1
  rm -f "$profile.lock" && mkdir "$profile.lock"
  "$wine" "$windows_user" abandon-mutex >/dev/null
  local after_abandon
  after_abandon=$("$wine" "$windows_user" set Anchor Held taken-over | result_of)
  rm -rf "$profile.lock"
  echo "after a holder of the mutex died: $after_abandon (1: taken over)"
  [ "$after_abandon" = 1 ]
}

echo "| writers: native, Wine | writes acknowledged | lost | refused | profile wiped | reads that found nothing |"
echo "|---|---|---|---|---|---|"
status=0
plain_acknowledged=0
for pair in "0 2" "0 4" "1 1" "4 4" "0 4 mutex" "2 2 delete" "2 2 replace" "0 4 held-open" "2 2 held-open"; do
  # shellcheck disable=SC2086
  run $pair || status=1
done
[ "$status" -eq 0 ] || echo "a write was lost or refused, or a read found nothing" >&2
check_waits || { echo "a held or abandoned lock was not handled as it must be" >&2; status=1; }
exit $status
