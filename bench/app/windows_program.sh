#!/usr/bin/env bash
# Windows figures: the mingw Qt from its cache (and, with LUMAREST_BENCH_FRESH_QT=1, once more from
# nothing in a throw-away prefix), the windows-mingw build from an empty folder, the Windows suite
# under Wine, then the deployed Windows program under Wine beside the Linux release build in one idle
# scenario: the time from start until the window is shown and the overlay server answers, over RUNS
# starts, and after the last start the CPU used over SECONDS of idling with the club simulator
# running, and the resident memory at their end.
#   bench/app/windows_program.sh [RUNS] [SECONDS]
# The Wine figures count the program's own process; the session's wineserver works for it too, and its
# CPU over the same time is given beside.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10} seconds=${2:-60}
source_dir=$PWD
# shellcheck source=bench/app/helpers.sh
source bench/app/helpers.sh

start=$(now)
LUMAREST_QT_MINGW=$(scripts/build_qt_mingw.sh)
printf 'Qt for mingw from the cache: %.2f s\n' "$(since "$start")"
export LUMAREST_QT_MINGW
if [ "${LUMAREST_BENCH_FRESH_QT:-0}" = 1 ]; then
    fresh=$(mktemp -d)
    start=$(now)
    LUMAREST_QT_MINGW=$fresh/qt scripts/build_qt_mingw.sh >/dev/null 2>"$fresh/build.log"
    printf 'Qt for mingw from nothing: %.0f s on %s cores\n' "$(since "$start")" "$(nproc)"
    rm -rf "$fresh"
fi

# The Windows build from an empty folder, against the simulator and printing the overlay address.
build=$source_dir/build/bench-windows
rm -rf "$build"
start=$(now)
cmake --preset windows-mingw -B "$build" -DLUMAREST_BACKEND_ORIGIN=http://127.0.0.1:8799 \
    -DLUMAREST_PRINT_OVERLAY_URL=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
printf 'windows-mingw build from an empty folder (program and test programs): %.1f s on %s cores\n' \
    "$(since "$start")" "$(nproc)"
cmake --install "$build" --prefix "$build/deploy" --strip >/dev/null

cmake --preset windows-mingw >/dev/null
cmake --build --preset windows-mingw >/dev/null
start=$(now)
ctest --preset windows-mingw >/dev/null
printf 'Windows suite under Wine (ctest --preset windows-mingw): %.1f s\n' "$(since "$start")"

linux=$source_dir/build/bench-app
cmake --preset release -B "$linux" -DLUMAREST_BACKEND_ORIGIN=http://127.0.0.1:8799 -DLUMAREST_PRINT_OVERLAY_URL=ON \
    -DLUMAREST_TESTS=OFF -DLUMAREST_BENCH=OFF >/dev/null
cmake --build "$linux" --target lumarest >/dev/null

work=$(mktemp -d)
session=$work/session
trap 'stop_wine_bench "$work" "$session"' EXIT
start_simulator "$work"
version=$(sed -n 's/^project(lumarest VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# measure NAME TITLE WINESERVER_PID COMMAND...: starts COMMAND RUNS times (each after the previous one
# ended), waits for its overlay address, the page answering and its window titled TITLE; the last one
# idles for SECONDS.
measure() {
    local name=$1 title=$2 server=$3
    shift 3
    local times=() run pid out url start
    for run in $(seq "$runs"); do
        out=$work/$name-$run.out
        start=$(now)
        "$@" >"$out" 2>/dev/null &
        pid=$!
        within 120 grep -q 'Адрес оверлея' "$out"
        url=$(awk '/Адрес оверлея/ {print $3}' "$out" | tr -d '\r')  # Windows ends its lines with CR LF
        within 60 curl -fs -o /dev/null "$url"
        within 60 xdotool search --onlyvisible --name "^$title\$"
        times+=("$(since "$start")")
        if [ "$run" -lt "$runs" ]; then
            kill "$pid"
            wait "$pid" 2>/dev/null || true
        fi
    done
    printf '%s: start to window shown and overlay answering, %s runs (s): %s\n' "$name" "$runs" "${times[*]}"
    printf '  %s\n' "$(printf '%s\n' "${times[@]}" | median_and_max)"
    local cpu_before server_before
    cpu_before=$(cpu_seconds "$pid")
    [ -z "$server" ] || server_before=$(cpu_seconds "$server")
    sleep "$seconds"
    printf '  idle %s s: CPU %.2f s (%.2f %%), %s' "$seconds" "$(echo "$(cpu_seconds "$pid") - $cpu_before" | bc)" \
        "$(echo "($(cpu_seconds "$pid") - $cpu_before) * 100 / $seconds" | bc -l)" "$(grep VmRSS "/proc/$pid/status" | tr -s ' \t' ' ')"
    [ -z "$server" ] || printf ', wineserver CPU %.2f s' "$(echo "$(cpu_seconds "$server") - $server_before" | bc)"
    printf '\n'
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# Linux: its own X server, session bus and throw-away keyring; the program keeps one storage root.
export runs seconds work version
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c "set -euo pipefail
    $(declare -f measure within now since cpu_seconds median_and_max)
    eval \"\$(printf bench | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)\" >/dev/null
    export LOCALAPPDATA=$work/linux-storage
    measure linux 'Lumarest $version' '' $linux/lumarest"

# Windows: a Wine session of its own; the program keeps one storage root in the prefix.
start_wine_bench_session "$session"
measure wine "LumarestWin $version" "$wineserver_pid" wine "$build/deploy/lumarest.exe"
