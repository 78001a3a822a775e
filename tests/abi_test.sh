#!/usr/bin/env bash
# The ABI of libzdrel32.so.1 (its exported functions with their versions and
# the types of their arguments and results, read from the debug information)
# must be the one stored in tests/libzdrel32.so.1.abi: a changed signature, a
# new export or a removed one fails with abidiff's report.
#   abi_test.sh LIBRARY STORED_ABI
#   abi_test.sh --update LIBRARY STORED_ABI    after a change made on purpose
set -euo pipefail
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
library=$1
stored=$2
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v abidw >/dev/null && command -v abidiff >/dev/null ||
  { echo "skipped: abigail-tools is not installed (scripts/run-tests installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only what the public header declares, without paths, lines or the
# libraries it needs, so that the stored file changes with the ABI alone.
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --drop-undefined-syms \
  --type-id-style hash --headers-dir "$source_dir/include" --drop-private-types --exported-interfaces-only \
  --out-file "$work/current.abi" "$library"
if [ "$update" -eq 1 ]; then
  cp "$work/current.abi" "$stored"
  echo "stored the ABI of $library in $stored"
  exit 0
fi
grep -q "<function-decl name='UP_RegisterProduct'" "$work/current.abi" ||
  { echo "abidw found no function declarations: is $library built with debug information?" >&2; exit 1; }
status=0
abidiff "$stored" "$work/current.abi" >"$work/report.txt" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/report.txt"
  echo "the ABI differs from $stored (abidiff status $status); if the change is meant," \
       "run tests/abi_test.sh --update and say why in the commit" >&2
  exit 1
fi
echo "the ABI is the stored one: $(grep -c '<function-decl' "$stored") functions"
