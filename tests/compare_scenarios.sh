#!/usr/bin/env bash
# Runs a driver natively and as the Windows build, and fails on any
# difference in what the calls returned or read back.
#   compare_scenarios.sh NATIVE_DRIVER WINDOWS_DRIVER_COMMAND...
# ZDREL_DRIVER_ARGS, when set, is passed to both drivers. A driver whose
# output comes in blocks headed "== " gets the whole native block of the
# first difference shown, so that it can be made a fixed test case.
set -euo pipefail
native_driver=$1
shift
read -r -a driver_args <<<"${ZDREL_DRIVER_ARGS:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/profile"
ZDREL_PROFILE_DIR="$work/profile" "$native_driver" "${driver_args[@]}" >"$work/native.txt"
"$@" "${driver_args[@]}" | tr -d '\r' >"$work/windows.txt"
if ! cmp -s "$work/native.txt" "$work/windows.txt"; then
  diff -u "$work/native.txt" "$work/windows.txt" | head -40 || true
  first=$(cmp "$work/native.txt" "$work/windows.txt" | sed -n 's/.* line \([0-9]*\).*/\1/p')
  if [ -n "$first" ]; then
    echo "-- the block of the first difference (line $first), as the native library read it:"
    awk -v first="$first" '/^== /{ if (NR > first) exit; block = "" } { block = block $0 "\n" }
                          END { printf "%s", block }' "$work/native.txt" | head -400
  fi
  echo "the Windows module and the native library disagree (- native, + Windows)" >&2
  exit 1
fi
echo "$(wc -l <"$work/native.txt") results identical on both platforms"
