#!/usr/bin/env bash
# A 32-bit and a 64-bit program in one WINEPREFIX enrol, write and read the
# same zandurel.ini: each finds the other's value, and the newest query
# names the right writer, in both directions.
#   shared_profile_bitness.sh WINE PROBE32 PROBE64
set -euo pipefail
wine=$1
probe32=$2
probe64=$3
run() { "$wine" "$@" | tr -d '\r'; }

where32=$(run "$probe32" where)
where64=$(run "$probe64" where)
echo "32-bit programs reach $where32, 64-bit ones $where64"
[ "$where32" = "$where64" ] || { echo "the two reach different profiles" >&2; exit 1; }

run "$probe32" write Writer32 Shared from32
run "$probe64" expect Shared from32 Writer32
# Timestamps count seconds, and among equal ones the first listed wins:
# the second write must fall in a later second to be the newest.
sleep 1.1
run "$probe64" write Writer64 Shared from64
run "$probe32" expect Shared from64 Writer64
run "$probe64" expect Shared from64 Writer64
echo "one profile for both bitnesses, both ways"
