#!/usr/bin/env bash
# The functions carry the version ZDREL32_1.0: a program linked now asks for
# it, and a program linked against the library before it had a version
# (which asks for the bare names) still runs against today's library.
#   symbol_version_test.sh LIBRARY UNVERSIONED_CALLER VERSIONED_CALLER
set -euo pipefail
library=$1
old_caller=$2
new_caller=$3
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT

# Each listing is taken whole before it is searched: grep -q stops reading at
# its first match, and readelf, still writing, would die of SIGPIPE and fail
# the pipeline under pipefail.
old_versions=$(readelf -V --wide "$old_caller")
new_versions=$(readelf -V --wide "$new_caller")
library_versions=$(readelf -V --wide "$library")
if grep -q ZDREL32_ <<<"$old_versions"; then
  echo "the old program asks for a version: it was not linked against the unversioned library" >&2
  exit 1
fi
grep -q 'Name: ZDREL32_1.0' <<<"$new_versions" ||
  { echo "a program linked now does not ask for ZDREL32_1.0" >&2; exit 1; }
grep -q 'Name: ZDREL32_1.0' <<<"$library_versions" ||
  { echo "the library defines no ZDREL32_1.0" >&2; exit 1; }

output=$(ZDREL_PROFILE_DIR=$profile LD_LIBRARY_PATH=$(dirname "$library") LD_BIND_NOW=1 "$old_caller")
[ "$output" = "newest City: Lisbon, stored by Alpha" ] ||
  { echo "the old program against today's library: $output" >&2; exit 1; }
echo "a program linked against the unversioned library runs against ZDREL32_1.0; new programs ask for ZDREL32_1.0"
