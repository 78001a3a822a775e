#!/usr/bin/env bash
# The randomized comparison: a few hundred generated hand-edited profiles,
# read and written natively and through the Windows module. The seed is
# printed; ZDREL_COMPARE_SEED repeats a run.
#   compare_hand_edited.sh NATIVE_DRIVER WINDOWS_DRIVER_COMMAND...
set -euo pipefail
seed=${ZDREL_COMPARE_SEED:-$(date +%s)}
count=${ZDREL_COMPARE_COUNT:-300}
echo "hand-edited profiles: seed $seed, $count profiles (repeat with ZDREL_COMPARE_SEED=$seed)"
ZDREL_DRIVER_ARGS="$seed $count" exec bash "$(dirname "$0")/compare_scenarios.sh" "$@"
