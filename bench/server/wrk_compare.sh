#!/usr/bin/env bash
# wrk_compare.sh BUILD_DIR [SECONDS] [CONNECTIONS] [THREADS]
#
# Environment: SERVER_CPU (default 2) is the one core both servers run on, WRK_CPUS (default 4,5)
# the cores of wrk, so that the two servers meet the same conditions on a busy machine.
#
# Requests per second and p99 latency of the overlay server for `state` (the ten-player state of
# ten_player_state.json, then the same state with 100 players) and `index.html` of the built-in
# design, side by side with nginx serving the same bytes in the same run. BUILD_DIR is a release
# build that holds tests/server/overlay_host and bench/server/server_load
# (cmake --preset release && cmake --build --preset release --target overlay_host server_load).
#
# Then, with server_load, how each server shares its places: the page's fetch time while 400 local
# clients trickle request heads and reconnect whenever dropped, and the replies per client and the
# longest wait between two replies of 1,000 clients that open a new connection per request
# (LOAD_SECONDS, default 10, each).
#
# nginx is our own instance: a private configuration and prefix in a scratch folder, one worker
# (the overlay server answers on one thread), free ports on 127.0.0.1, stopped by its PID. It
# listens twice: with keep-alive, as nginx normally serves, and with keep-alive off, which is the
# overlay server's model (HTTP/1.0, one request per connection).
#
# wrk and replies ended by closing: wrk counts each such reply, then also books a "read" socket
# error for the close and opens one more connection that it drops unused. For the overlay server the
# read errors therefore match the replies, and the server handles two connections per counted one.
# So the same pairs are also measured with ab (apache2-utils), when present: HTTP/1.0 without
# keep-alive for both servers, one connection per request, each reply read to its end.
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-5}
connections=${3:-32}
threads=${4:-2}
server_cpu=${SERVER_CPU:-2}
wrk_cpus=${WRK_CPUS:-4,5}
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$build/tests/server/overlay_host
design=$root/server/public/club/broadcast-renderer
load=$build/bench/server/server_load
load_seconds=${LOAD_SECONDS:-10}
for tool in wrk nginx curl python3 taskset; do
    command -v "$tool" >/dev/null || { echo "wrk_compare: $tool is missing" >&2; exit 2; }
done
[ -x "$host" ] || { echo "wrk_compare: $host is missing; build the overlay_host target" >&2; exit 2; }

work=$(mktemp -d)
chmod 755 "$work"
host_pid="" nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Polls until `curl` gets an answer from $1 (at most 10 s).
wait_for() {
    for _ in $(seq 200); do
        curl -s -o /dev/null "$1" && return 0
        sleep 0.05
    done
    echo "wrk_compare: no answer from $1" >&2
    exit 1
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The overlay server, kept running by an open pipe on its stdin.
mkfifo "$work/host.in"
taskset -c "$server_cpu" "$host" "$design" "$root/bench/server/ten_player_state.json" <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
exec 3>"$work/host.in"
for _ in $(seq 200); do
    [ -s "$work/host.out" ] && break
    kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.err" >&2; exit 1; }
    sleep 0.05
done
url=$(head -n 1 "$work/host.out")
base=${url%index.html*}
wait_for "${base}state"

# nginx with the very bytes the overlay server sends.
mkdir -p "$work/www" "$work/logs"
curl -s "${base}state" >"$work/www/state"
curl -s "${base}index.html" >"$work/www/index.html"
chmod -R a+rX "$work/www"
keep_port=$(free_port)
close_port=$(free_port)
cat >"$work/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/client_body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    types { text/html html; }
    default_type application/json;
    sendfile on;
    tcp_nopush on;
    add_header Cache-Control no-store;
    add_header X-Content-Type-Options nosniff;
    add_header Content-Security-Policy "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' https:; object-src 'none'; frame-ancestors 'none'";
    server { listen 127.0.0.1:$keep_port; root $work/www; }
    server { listen 127.0.0.1:$close_port; root $work/www; keepalive_timeout 0; }
}
EOF
taskset -c "$server_cpu" nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" &
nginx_pid=$!
wait_for "http://127.0.0.1:$keep_port/state"
wait_for "http://127.0.0.1:$close_port/state"

# One wrk run: prints "requests/s p99 errors".
measure() {
    local out
    out=$(taskset -c "$wrk_cpus" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$1")
    local rate p99 errors
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(awk '/Socket errors|Non-2xx/ {printf "%s ", $0}' <<<"$out")
    printf '%12s %10s  %s\n' "$rate" "$p99" "${errors:-none}"
}

# One ab run (HTTP/1.0, one connection per request): prints "requests/s p99 failed".
measure_ab() {
    local out
    out=$(taskset -c "${wrk_cpus%%,*}" ab -q -n "$((seconds * 10000))" -c "$connections" "$1" 2>&1)
    printf '%12s %8sms  %s\n' "$(awk '/^Requests per second:/ {print $4}' <<<"$out")" \
        "$(awk '$1 == "99%" {print $2}' <<<"$out")" "$(awk '/^Failed requests:/ {print $3}' <<<"$out")"
}

# Publishes the state file $1 on the overlay server and gives nginx the very bytes it then sends.
publish() {
    local answers
    answers=$(wc -l <"$work/host.out")
    echo "publish $1" >&3
    for _ in $(seq 200); do
        [ "$(wc -l <"$work/host.out")" -gt "$answers" ] && break
        sleep 0.05
    done
    [ "$(tail -n 1 "$work/host.out")" = ok ] || { echo "wrk_compare: publish failed" >&2; exit 1; }
    curl -s "${base}state" >"$work/www/state"
}

# The ten players of ten_player_state.json, each ten times over.
python3 - "$root/bench/server/ten_player_state.json" "$work/hundred_players.json" <<'PY'
import json, sys
state = json.load(open(sys.argv[1], encoding="utf-8"))
ten = state["players"]
state["players"] = []
for round in range(10):
    for player in ten:
        seat = round * len(ten) + player["seatNumber"]
        state["players"].append(dict(player, seatNumber=seat, snapshotPlayerId=f"snapshot-player-{seat}",
                                     displayName=f"Игрок номер {seat}"))
json.dump(state, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY

echo "wrk -t$threads -c$connections -d${seconds}s --latency on cores $wrk_cpus; servers on core $server_cpu; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %-22s %12s %10s  %s\n' "file" "server" "requests/s" "p99" "errors"
runs=("10 state" "10 index.html" "100 state")
# Publishes the run's state and sets `file` and `label` for it.
begin_run() {
    local players
    read -r players file <<<"$1"
    [ "$players" = 100 ] && publish "$work/hundred_players.json"
    label="$file"
    [ "$file" = state ] && label="state, $players players"
    return 0
}
for run in "${runs[@]}"; do
    begin_run "$run"
    printf '%-16s %-22s ' "$label" "overlay server"
    measure "${base}${file}"
    printf '%-16s %-22s ' "$label" "nginx, keep-alive"
    measure "http://127.0.0.1:$keep_port/$file"
    printf '%-16s %-22s ' "$label" "nginx, keep-alive off"
    measure "http://127.0.0.1:$close_port/$file"
done
publish "$root/bench/server/ten_player_state.json"

if command -v ab >/dev/null; then
    echo
    echo "ab -n $((seconds * 10000)) -c $connections (HTTP/1.0, one connection per request) on core ${wrk_cpus%%,*}"
    printf '%-16s %-22s %12s %10s  %s\n' "file" "server" "requests/s" "p99" "failed"
    for run in "${runs[@]}"; do
        begin_run "$run"
        printf '%-16s %-22s ' "$label" "overlay server"
        measure_ab "${base}${file}"
        printf '%-16s %-22s ' "$label" "nginx"
        measure_ab "http://127.0.0.1:$close_port/$file"
    done
    publish "$root/bench/server/ten_player_state.json"
fi

if [ -x "$load" ]; then
    echo
    echo "server_load on core ${wrk_cpus%%,*}, ${load_seconds} s each (nginx: one worker, its default listen queue)"
    for pair in "overlay server|${base}index.html?cardsOnly=1" "nginx|http://127.0.0.1:$close_port/index.html"; do
        printf '%-16s ' "${pair%%|*}"
        taskset -c "${wrk_cpus%%,*}" "$load" trickle "${pair#*|}" 400 "$load_seconds"
    done
    for pair in "overlay server|${base}state" "nginx|http://127.0.0.1:$close_port/state"; do
        printf '%-16s ' "${pair%%|*}"
        taskset -c "${wrk_cpus%%,*}" "$load" churn "${pair#*|}" 1000 "$load_seconds"
    done
fi
