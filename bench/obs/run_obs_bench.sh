#!/usr/bin/env bash
# Starts a private headless OBS, then measures against it, in the same run:
#   obs_bench (GetInputMute round trips and the 14-read projection through ObsAdapter) and
#   obs-websocket-js doing the same GetInputMute round trips.
# usage: bench/obs/run_obs_bench.sh [BUILD_DIR]   (default build/obs-release, a release build)
set -euo pipefail
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$source_root/build/obs-release}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$source_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMAREST_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target obs_bench >/dev/null

js="$source_root/bench/obs/obs_websocket_js"
[[ -d "$js/node_modules/obs-websocket-js" ]] || (cd "$js" && npm ci --no-audit --no-fund >/dev/null)

folder="$(mktemp -d)"
headless="$source_root/tests/scripts/obs_headless.sh"
trap '"$headless" stop "$folder"; rm -rf "$folder"' EXIT
"$headless" start "$folder" --owner-pid $$
export LUMAREST_OBS_PORT="$(cat "$folder/port")"
export LUMAREST_OBS_PASSWORD="$(cat "$folder/password")"
export LUMAREST_OBS_INPUT="Bench microphone"

"$build/bench/obs/obs_bench" --benchmark_counters_tabular=true
node "$js/mute_round_trip.mjs"
