#!/usr/bin/env bash
# run_fuzzer.sh BINARY SEED_CORPUS WORK_DIR SECONDS
# Runs one libFuzzer target for a bounded time. New inputs go to WORK_DIR (not the committed seeds);
# a crash leaves its input in WORK_DIR/crashes and fails the run. The seed is fixed so that a run
# repeats the same mutations: a finding reproduces, and a green suite stays green.
set -euo pipefail
binary=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus" "$work/crashes"
"$binary" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds"
