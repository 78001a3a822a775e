#!/usr/bin/env bash
# Runs one Windows test program under Wine:  wine_program.sh WINE PROGRAM [ARG...]
#
# Now and then, on a loaded machine, Wine fails to start a program at all
# ("Application could not be started", before any of the program's code has
# run). That says nothing of the program, so the start is tried again, at
# most twice, and the retry is said; any failure of the program itself is
# its result, at once.
set -uo pipefail
wine=$1
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || ! grep -q '^Application could not be started' "$output"; then
    exit "$status"
  fi
  echo "wine_program.sh: Wine did not start $1 (attempt $attempt); trying again" >&2
  sleep 1
done
exit "$status"
