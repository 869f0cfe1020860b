#!/usr/bin/env bash
# Whole-program figures: time from process start until the window is mapped and the overlay server
# answers, over RUNS starts; then the resident memory after SECONDS with the club simulator running.
#   bench/app/startup_and_memory.sh [RUNS] [SECONDS]
# Runs on its own X server, session bus and throw-away keyring; builds a release program against
# the simulator in build/bench-app.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10} seconds=${2:-60}
build=$PWD/build/bench-app
cmake --preset release -B "$build" -DLUMAREST_BACKEND_ORIGIN=http://127.0.0.1:8799 -DLUMAREST_PRINT_OVERLAY_URL=ON \
    -DLUMAREST_TESTS=OFF -DLUMAREST_BENCH=OFF >/dev/null
cmake --build "$build" --target lumarest >/dev/null

exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -s "$build" "$runs" "$seconds" <<'INNER'
set -euo pipefail
build=$1 runs=$2 seconds=$3
eval "$(printf bench | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" >/dev/null
work=$(mktemp -d)
python3 tools/club-simulator/club_simulator.py --port 8799 --no-stdin --approve-after 0.5 >"$work/simulator.log" 2>&1 &
simulator=$!
trap 'kill $simulator 2>/dev/null; rm -rf "$work"' EXIT
until curl -fs http://127.0.0.1:8799/_sim/status >/dev/null; do sleep 0.05; done

source bench/app/helpers.sh
times=()
for run in $(seq "$runs"); do
    export LOCALAPPDATA="$work/storage-$run"
    start=$(now)
    "$build/lumarest" >"$work/out-$run" 2>/dev/null &
    pid=$!
    until grep -q 'Адрес оверлея' "$work/out-$run" 2>/dev/null; do sleep 0.005; done
    url=$(awk '/Адрес оверлея/ {print $3}' "$work/out-$run")
    until curl -fs -o /dev/null "$url"; do sleep 0.005; done
    until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do sleep 0.005; done
    times+=("$(echo "$(now) - $start" | bc)")
    if [ "$run" -lt "$runs" ]; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
done
printf 'start to window shown and overlay answering, %s runs (s): %s\n' "$runs" "${times[*]}"
printf '%s\n' "$(printf '%s\n' "${times[@]}" | median_and_max)"
sleep "$seconds"
state=$(curl -fs "${url%index.html}state")
printf 'after %s s: %s, players in state: %s\n' "$seconds" "$(grep VmRSS /proc/$pid/status)" \
    "$(printf '%s' "$state" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["players"]))')"
kill "$pid"; wait "$pid" 2>/dev/null || true
INNER
