#!/usr/bin/env bash
# Runs the scenario driver natively and as the Windows build, and fails on
# any difference in what the calls returned or read back.
#   compare_scenarios.sh NATIVE_DRIVER WINDOWS_DRIVER_COMMAND...
set -euo pipefail
native_driver=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/profile"
ZDREL_PROFILE_DIR="$work/profile" "$native_driver" >"$work/native.txt"
"$@" | tr -d '\r' >"$work/windows.txt"
if ! diff -u "$work/native.txt" "$work/windows.txt"; then
  echo "the Windows module and the native library disagree (- native, + Windows)" >&2
  exit 1
fi
echo "$(wc -l <"$work/native.txt") results identical on both platforms"
