#!/usr/bin/env bash
# Who may open the files a Windows write makes: the profile that takes the
# old one's place, the copies on their way to it (those a killed writer
# leaves too) and the lock file. None may be open to more than the profile;
# the lock file is for those who may write it. Under Wine a file's rights
# are its Unix mode, which Wine tells the module without the group's bits
# (private_profile_windows.cpp and file_rights_windows.h say what it keeps).
#   windows_file_rights.sh WINE WINDOWS_USER
set -euo pipefail
# shellcheck source=tests/test_support.sh
source "$(dirname "$0")/test_support.sh"
# The copies' watcher, should the test stop while it runs.
before_cleanup() { touch "$work/stop"; wait; }
start_windows_profile_test "$1" "$2"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
mode() { stat -c %a "$1"; }
# Whether mode $1 gives no one a right that mode $2 does not.
within() { [ $((8#$1 & ~8#$2)) -eq 0 ]; }

echo "a new profile: $(mode "$profile"), its lock file $(mode "$profile.lock") (the directory's default, and the maker's alone)"
[ "$(mode "$profile.lock")" = 600 ] || fail "a new profile's lock file is $(mode "$profile.lock"), not 600"

# The profile's mode, the mode it keeps after a Windows write, the lock
# file's when the write makes it. Wine does not tell the group's bits: a
# 0640 or 0660 profile reads as 0600, and a 0664 one as 0644.
while read -r before after lock; do
  chmod "$before" "$profile"
  rm -f "$profile.lock"
  result=$("$wine" "$windows_user" set Anchor Mode "$before" | result_of)
  echo "profile $before: a write returns $result, leaves it $(mode "$profile"), makes its lock file $(mode "$profile.lock")"
  [ "$result" = 1 ] || fail "a write to a $before profile returned $result"
  [ "$(mode "$profile")" = "$after" ] || fail "a write made a $before profile $(mode "$profile"), not $after"
  [ "$(mode "$profile.lock")" = "$lock" ] || fail "a $before profile's new lock file is $(mode "$profile.lock"), not $lock"
done <<'TABLE'
600 600 600
644 644 600
640 600 600
660 600 600
664 644 600
666 666 666
TABLE

# The copies, watched while a writer writes and as killed writers leave
# them: none open to more than the profile.
for before in 600 644; do
  chmod "$before" "$profile"
  rm -f "$work/stop" "$work/modes"
  (
    while [ ! -e "$work/stop" ]; do
      find "$directory" -maxdepth 1 -name '.zandurel.ini.*.wtmp' -printf '%m\n' 2>/dev/null || true
    done >"$work/modes"
  ) &
  watcher=$!
  for round in 1 2 3 4 5 6 7 8; do
    "$wine" "$windows_user" write-until-killed Anchor $((round * 1000)) >/dev/null &
    writer=$!
    sleep "0.$((RANDOM % 5 + 3))"
    kill -KILL "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
  done
  touch "$work/stop"
  wait "$watcher"
  find "$directory" -maxdepth 1 -name '.zandurel.ini.*.wtmp' -printf '%m\n' >>"$work/modes"
  seen=$(sort -u "$work/modes" | tr '\n' ' ')
  echo "profile $before: copies seen $(wc -l <"$work/modes") times, with modes: ${seen:-none}; the profile now $(mode "$profile")"
  while read -r copy_mode; do
    within "$copy_mode" "$before" || fail "a copy of a $before profile was $copy_mode"
  done < <(sort -u "$work/modes")
  [ "$(mode "$profile")" = "$before" ] || fail "killed writers left a $before profile $(mode "$profile")"
  rm -f "$directory"/.zandurel.ini.*.wtmp
done

# A lock file made while a writer writes has its rights from its first
# moment at the name: a native writer that found it for its maker alone
# would take it for one of no use to it and replace it while its maker
# took its lock. Deleted again and again under a Windows writer of a 0666
# profile, whose every new lock file must be 0666, and watched meanwhile.
chmod 666 "$profile"
rm -f "$work/stop" "$work/modes"
(
  while [ ! -e "$work/stop" ]; do
    stat -c '%a' "$profile.lock" 2>/dev/null || true
  done >"$work/modes"
) &
watcher=$!
"$wine" "$windows_user" write LockRights 3 >"$work/writer.out" &
writer=$!
for ((step = 0; step < 150; step++)); do
  sleep 0.02
  rm -f "$profile.lock"
done
wait "$writer"
touch "$work/stop"
wait "$watcher"
seen=$(sort "$work/modes" | uniq -c | awk '{ printf "%s×%s ", $2, $1 }')
echo "a 0666 profile's lock file deleted 150 times under a writer: seen with modes ${seen:-none}; $(awk '$1 == "acknowledged" { print $2 }' "$work/writer.out" | tr -d '\r') writes acknowledged"
while read -r lock_mode; do
  [ "$lock_mode" = 666 ] || fail "a new lock file of a 0666 profile was at its name as $lock_mode"
done < <(sort -u "$work/modes")
[ -s "$work/modes" ] || fail "the lock file was never seen"

[ "$failures" -eq 0 ]
