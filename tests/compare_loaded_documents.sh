#!/usr/bin/env bash
# What a load writes must read the same natively and through the Windows
# module: profiles made by the native tool from awkward documents (the
# load tests' dumps, fixed ones, and generated ones from a seed), each read
# whole by both builds of the hand-edited-profiles driver. The seed is
# printed; ZDREL_COMPARE_SEED repeats a run.
#   compare_loaded_documents.sh NATIVE_TOOL NATIVE_DRIVER WINDOWS_DRIVER_COMMAND...
set -euo pipefail
tool=$1
shift
seed=${ZDREL_COMPARE_SEED:-$(date +%s)}
count=${ZDREL_COMPARE_COUNT:-150}
profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
loaded=$(python3 "$(dirname "$0")/loaded_documents.py" "$tool" "$seed" "$count" "$profiles")
echo "loaded documents: seed $seed, $loaded profiles (repeat with ZDREL_COMPARE_SEED=$seed)"
ZDREL_DRIVER_ARGS="--loaded $profiles $loaded" bash "$(dirname "$0")/compare_scenarios.sh" "$@"
