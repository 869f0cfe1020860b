# Shell helpers of the whole-program benchmarks, sourced by their scripts.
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
