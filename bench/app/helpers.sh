# Shell helpers of the whole-program benchmarks, sourced by their scripts (from the root of the sources).
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
# within LIMIT COMMAND...: runs COMMAND every 5 ms until it succeeds; fails after LIMIT seconds.
within() {
    local end=$(($(date +%s) + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || { echo "gave up waiting for: $*" >&2; return 1; }
        sleep 0.005
    done
}
# cpu_seconds PID: user and system time of a process so far.
cpu_seconds() { awk -v tick="$(getconf CLK_TCK)" '{print ($14 + $15) / tick}' "/proc/$1/stat"; }
# median_and_max: of the numbers on standard input, one a line.
median_and_max() { sort -n | awk '{a[NR]=$1} END {printf "median %.3f s, max %.3f s", a[int((NR+1)/2)], a[NR]}'; }

# start_simulator WORK: the club simulator on 127.0.0.1:8799, approving a pairing after half a second;
# sets $simulator to its process id.
start_simulator() {
    python3 tools/club-simulator/club_simulator.py --port 8799 --no-stdin --approve-after 0.5 >"$1/simulator.log" 2>&1 &
    simulator=$!
    within 30 curl -fs http://127.0.0.1:8799/_sim/status
}
# start_wine_bench_session SESSION: a Wine session of its own (tests/windows/wine_session.sh) with the
# menu builder off, every file inside SESSION and its environment exported; sets $wineserver_pid to the session's Wine server.
# LUMAREST_BENCH_FONT_MAPPING=1: the tests' session instead (start_wine_session), whose prefix maps the
# window's fonts, missing in Wine, to fonts of this machine.
start_wine_bench_session() {
    # shellcheck source=tests/windows/script_helpers.sh
    source tests/windows/script_helpers.sh
    if [ "${LUMAREST_BENCH_FONT_MAPPING:-0}" = 1 ]; then
        start_wine_session "$1"
    else
        tests/windows/wine_session.sh start "$1"
        wine_environment "$1"
        export DISPLAY=:$(cat "$1/display")
    fi
    local pid
    wineserver_pid=
    for pid in $(pgrep wineserver); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then wineserver_pid=$pid; fi
    done
}
# stop_wine_bench WORK SESSION: ends the session and the simulator, removes WORK.
stop_wine_bench() {
    tests/windows/wine_session.sh stop "$2" || true
    if [ -n "${simulator:-}" ]; then kill "$simulator" 2>/dev/null || true; fi
    rm -rf "$1"
}
