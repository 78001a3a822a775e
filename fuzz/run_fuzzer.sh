#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time (ZDREL_FUZZ_SECONDS, 60 by
# default) on a fresh copy of its seed corpus, so that the corpus in the
# tree stays as it is. Any crash, or a broken property, fails the run and
# leaves the input that shows it in WORK_DIR/crashes-TARGET.
#   run_fuzzer.sh FUZZER SEED_CORPUS WORK_DIR TARGET
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 target=$4
seconds=${ZDREL_FUZZ_SECONDS:-60}
corpus=$work/corpus-$target crashes=$work/crashes-$target log=$work/$target.log
rm -rf "$corpus" && mkdir -p "$corpus" "$crashes"
cp "$seeds"/* "$corpus/"
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" 2>"$log" ||
  { tail -40 "$log" >&2; echo "fuzzing $target failed" >&2; exit 1; }
echo "$target: $(grep -o 'Done [0-9]* runs in [0-9]* second' "$log"), no crash"
