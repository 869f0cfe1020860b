#!/usr/bin/env bash
# The Windows program under Wine beside a bare Qt 6 Widgets window (bench/app/bare_window) built with the
# same mingw Qt and deployed with the same Qt DLLs and plugins, in one Wine session: the time from start
# until the window is shown, over RUNS starts of each (taken in turns), then the CPU each uses over
# SECONDS of idling (the program paired with the club simulator and polling it) and its resident memory
# at the end, with the CPU of the session's wineserver over the same time.
#   bench/app/windows_bare_window.sh [RUNS] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10} seconds=${2:-60}
source_dir=$PWD
# shellcheck source=bench/app/helpers.sh
source bench/app/helpers.sh
jobs=${LUMAREST_BENCH_JOBS:-6}
LUMAREST_QT_MINGW=$(scripts/build_qt_mingw.sh)
export LUMAREST_QT_MINGW

# The program against the simulator, deployed as its installer deploys it.
build=$source_dir/build/bench-windows
cmake --preset windows-mingw -B "$build" -DLUMAREST_BACKEND_ORIGIN=http://127.0.0.1:8799 \
    -DLUMAREST_PRINT_OVERLAY_URL=ON -DLUMAREST_TESTS=OFF >/dev/null
cmake --build "$build" --target lumarest -j "$jobs" >/dev/null
rm -rf "$build/deploy"
cmake --install "$build" --prefix "$build/deploy" --strip >/dev/null

# The bare window beside the same Qt DLLs and plugins (and the same runtime libraries).
bare=$source_dir/build/bench-bare-window
cmake -S bench/app/bare_window -B "$bare" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$LUMAREST_QT_MINGW/lib/cmake/Qt6/qt.toolchain.cmake" >/dev/null
cmake --build "$bare" -j "$jobs" >/dev/null
rm -rf "$bare/deploy"
mkdir -p "$bare/deploy"
(cd "$build/deploy" && cp -a -- *.dll platforms styles tls imageformats "$bare/deploy/")
cmake --install "$bare" --prefix "$bare/deploy" --strip >/dev/null

work=$(mktemp -d)
session=$work/session
trap 'stop_wine_bench "$work" "$session"' EXIT
start_simulator "$work"
version=$(sed -n 's/^project(lumarest VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

start_wine_bench_session "$session"

# start_shown NAME TITLE EXE: starts EXE, waits for its window titled TITLE and appends the time to
# $work/NAME.times; leaves the process id in $work/NAME.pid.
start_shown() {
    local name=$1 title=$2 exe=$3 start pid
    start=$(now)
    wine "$exe" </dev/null >>"$work/$name.out" 2>&1 &
    pid=$!
    within 120 xdotool search --onlyvisible --name "^$title\$"
    since "$start" >>"$work/$name.times"
    echo "$pid" >"$work/$name.pid"
}
stop_started() {
    local pid
    pid=$(cat "$work/$1.pid")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    # The next start must not find the previous window still mapped.
    within 30 bash -c "! xdotool search --onlyvisible --name '^$2\$'"
}
# idle NAME TITLE EXE: one more start, then the CPU of the process and of wineserver over SECONDS and
# the resident memory at their end.
idle() {
    local name=$1 title=$2 pid cpu server
    start_shown "$@"
    pid=$(cat "$work/$name.pid")
    sleep 5  # the start's own work (the program: pairing) is over
    cpu=$(cpu_seconds "$pid") server=$(cpu_seconds "$wineserver_pid")
    sleep "$seconds"
    printf '%s: idle %s s: CPU %.2f s (%.2f %%), wineserver CPU %.2f s, %s\n' "$name" "$seconds" \
        "$(echo "$(cpu_seconds "$pid") - $cpu" | bc)" "$(echo "($(cpu_seconds "$pid") - $cpu) * 100 / $seconds" | bc -l)" \
        "$(echo "$(cpu_seconds "$wineserver_pid") - $server" | bc)" "$(grep VmRSS "/proc/$pid/status" | tr -s ' \t' ' ')"
    stop_started "$name" "$title"
}

program_title="LumarestWin $version"
# The first start of a fresh prefix pays for Wine's own set-up: once each, not counted.
start_shown warm-bare BareWindow "$bare/deploy/bare_window.exe" && stop_started warm-bare BareWindow
start_shown warm-program "$program_title" "$build/deploy/lumarest.exe" && stop_started warm-program "$program_title"
for _ in $(seq "$runs"); do
    start_shown bare BareWindow "$bare/deploy/bare_window.exe" && stop_started bare BareWindow
    start_shown program "$program_title" "$build/deploy/lumarest.exe" && stop_started program "$program_title"
done
for name in bare program; do
    printf '%s: start to window shown, %s runs (s): %s\n  %s\n' "$name" "$runs" "$(tr '\n' ' ' <"$work/$name.times")" \
        "$(median_and_max <"$work/$name.times")"
done
idle bare BareWindow "$bare/deploy/bare_window.exe"
idle program "$program_title" "$build/deploy/lumarest.exe"
