#!/usr/bin/env bash
# A private, headless OBS Studio for tests and benchmarks.
#
#   obs_headless.sh start DIR [--obs 29|30|32] [--port N] [--password PW] [--no-auth] [--scene NAME]...
#                     [--never-online] [--owner-pid PID]
#   obs_headless.sh stop DIR
#
# start: prepares DIR (a private HOME and configuration, the browser_source stand-in plugin),
#   starts Xvfb and OBS, and returns once OBS accepts connections on its websocket port. A second
#   start of the same DIR reuses its configuration, port and password (an OBS restart).
#   --obs 29 (the default) is the host's OBS; --obs 30 and --obs 32 run Xvfb and OBS in that release's
#   Debian chroot of obs_chroot.sh (made beforehand by its "prepare"), with DIR bound into it at the
#   same path. --scene puts an empty scene of that name into the scene collection OBS loads at its
#   first start (the first one named is the program scene). The streaming-services plugin finds the
#   Twitch and Amazon IVS ingest lists in its cache, as on a machine where OBS has been online once;
#   --never-online leaves them out, and OBS 32 then blocks its main thread for about ten seconds
#   shortly after its port opens, waiting for lists it cannot fetch.
#   With --owner-pid, a watchdog stops everything once that process is gone, so a crashed test
#   leaves nothing running. Writes DIR/port, DIR/password, DIR/obs.log and the PID files.
# stop: SIGINT to OBS (it saves and exits cleanly; SIGTERM would kill it without saving), then
#   Xvfb and the watchdog, each by its recorded PID.
#
# OBS must reach nothing but loopback: http(s)_proxy point at a closed port on 127.0.0.1, so the
# streaming-services plugin's update check fails at once.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
command="${1:-}"
dir="${2:-}"
[[ -n "$command" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR [options]" >&2; exit 2; }
shift 2

# A free port below the kernel's ephemeral range, so that no socket bound to port 0 elsewhere (other
# tests run in parallel) can take it between this check and OBS binding it.
free_port() {
    python3 - <<'PY'
import random, socket
while True:
    port = random.randint(20000, 32000)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break
PY
}

# Running, and not a zombie waiting for the reaper (an orphan's exit can take a while to be reaped).
# Read from /proc, so that no procps is needed.
alive() {
    [[ -n "${1:-}" ]] || return 1
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    stat="${stat##*) }"
    [[ -n "$stat" && "${stat:0:1}" != Z ]]
}

pid_of() { [[ -s "$dir/$1" ]] && cat "$dir/$1" || true; }

# Stops one process by PID: the signal, then up to `limit` seconds of polling, then SIGKILL.
stop_pid() {
    local pid="$1" signal="$2" limit="$3"
    alive "$pid" || return 0
    kill "-$signal" "$pid" 2>/dev/null || return 0
    local deadline=$((SECONDS + limit))
    while alive "$pid" && ((SECONDS < deadline)); do sleep 0.1; done
    if alive "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
        sleep 0.2
    fi
}

stop_all() {
    local watchdog
    watchdog="$(pid_of watchdog.pid)"
    # The watchdog itself calls stop; it must not kill itself first.
    if [[ -n "$watchdog" && "$watchdog" != "${WATCHDOG_SELF:-}" ]]; then
        stop_pid "$watchdog" TERM 2
    fi
    stop_pid "$(pid_of obs.pid)" INT 20
    stop_pid "$(pid_of xvfb.pid)" TERM 5
    rm -f "$dir/obs.pid" "$dir/xvfb.pid" "$dir/watchdog.pid" "$dir/display"
}

port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
    local port="" password="" auth=true owner="" release=29 scenes=() online=true
    while (($#)); do
        case "$1" in
            --obs) release="$2"; shift 2 ;;
            --scene) scenes+=("$2"); shift 2 ;;
            --never-online) online=false; shift ;;
            --port) port="$2"; shift 2 ;;
            --password) password="$2"; shift 2 ;;
            --no-auth) auth=false; shift ;;
            --owner-pid) owner="$2"; shift 2 ;;
            *) echo "unknown option $1" >&2; exit 2 ;;
        esac
    done
    if alive "$(pid_of obs.pid)"; then
        echo "OBS of $dir is already running" >&2
        exit 1
    fi
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    local home="$dir/home"
    local config="$home/.config/obs-studio"
    # What every process of this OBS starts through: nothing for the host's, its chroot for a newer one.
    local launcher=() stub_built=""
    case "$release" in
        29) ;;
        30 | 32)
            local chroot_root
            chroot_root="$(bash "$here/obs_chroot.sh" "$release" root)"
            launcher=(bash "$here/obs_chroot.sh" "$release" run "$dir")
            stub_built="$chroot_root/opt/lumarest/lumarest-browser-stub.so"
            ;;
        *) echo "unknown OBS $release (29, 30 or 32)" >&2; exit 2 ;;
    esac

    if [[ ! -f "$config/global.ini" ]]; then
        [[ -n "$port" ]] || port="$(free_port)"
        [[ -n "$password" ]] || password="$(python3 -c 'import secrets; print(secrets.token_hex(12))')"
        mkdir -p "$config"
        printf '[General]\nFirstRun=true\n' >"$config/global.ini"
        # OBS 29 keeps the websocket settings in global.ini, OBS 30 in the plugin's own config.json
        # (it would migrate them from global.ini, but only once).
        if [[ "$release" == 29 ]]; then
            cat >>"$config/global.ini" <<EOF

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AlertsEnabled=false
AuthRequired=$auth
ServerPassword=$password
EOF
        else
            mkdir -p "$config/plugin_config/obs-websocket"
            PORT="$port" PASSWORD="$password" AUTH="$auth" python3 - \
                >"$config/plugin_config/obs-websocket/config.json" <<'PY'
import json, os
print(json.dumps({"first_load": False, "server_enabled": True, "server_port": int(os.environ["PORT"]),
                  "alerts_enabled": False, "auth_required": os.environ["AUTH"] == "true",
                  "server_password": os.environ["PASSWORD"]}, indent=4))
PY
        fi
        if $online; then
            # Two entries at least: a list of one is not taken.
            mkdir -p "$config/plugin_config/rtmp-services"
            local list
            for list in twitch_ingests amazon_ivs_ingests; do
                printf '{"ingests": [%s, %s]}\n' \
                    '{"name": "Loopback A", "url_template": "rtmp://127.0.0.1:1/a/{stream_key}"}' \
                    '{"name": "Loopback B", "url_template": "rtmp://127.0.0.1:1/b/{stream_key}"}' \
                    >"$config/plugin_config/rtmp-services/$list.json"
            done
        fi
        if ((${#scenes[@]})); then
            mkdir -p "$config/basic/scenes"
            python3 - "${scenes[@]}" >"$config/basic/scenes/Untitled.json" <<'PY'
import json, sys, uuid
scenes = sys.argv[1:]
print(json.dumps({
    "name": "Untitled",
    "sources": [{"name": name, "uuid": str(uuid.uuid4()), "id": "scene", "versioned_id": "scene",
                 "settings": {"id_counter": 0, "custom_size": False, "items": []}} for name in scenes],
    "groups": [],
    "scene_order": [{"name": name} for name in scenes],
    "current_scene": scenes[0],
    "current_program_scene": scenes[0],
    "transitions": [],
    "current_transition": "Fade",
    "transition_duration": 300,
}, ensure_ascii=False, indent=4))
PY
        fi
        printf '%s\n' "$port" >"$dir/port"
        printf '%s\n' "$password" >"$dir/password"
    fi
    port="$(cat "$dir/port")"

    # OBS loads a user plugin only from plugins/NAME/bin/64bit/NAME.so; any other name is skipped.
    local plugin="$config/plugins/lumarest-browser-stub/bin/64bit/lumarest-browser-stub.so"
    mkdir -p "$(dirname "$plugin")"
    if [[ -n "$stub_built" ]]; then
        cmp -s "$stub_built" "$plugin" || cp "$stub_built" "$plugin"
    elif [[ ! -f "$plugin" || "$here/obs_browser_stub.c" -nt "$plugin" ]]; then
        # shellcheck disable=SC2046
        cc -shared -fPIC -O2 -o "$plugin" "$here/obs_browser_stub.c" $(pkg-config --cflags --libs libobs)
    fi

    rm -f "$dir/display"
    : >"$dir/display"
    setsid "${launcher[@]}" Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" \
        >"$dir/xvfb.log" 2>&1 </dev/null &
    echo $! >"$dir/xvfb.pid"
    local deadline=$((SECONDS + 20))
    while [[ ! -s "$dir/display" ]]; do
        if ! alive "$(pid_of xvfb.pid)" || ((SECONDS >= deadline)); then
            echo "Xvfb did not start" >&2
            cat "$dir/xvfb.log" >&2 || true
            stop_all
            exit 1
        fi
        sleep 0.05
    done
    local display
    display=":$(tr -d '[:space:]' <"$dir/display")"

    local closed_proxy
    closed_proxy="http://127.0.0.1:$(free_port)"
    mkdir -p "$dir/runtime"
    chmod 700 "$dir/runtime"
    # Each step execs the next, so the recorded PID is OBS's own.
    setsid "${launcher[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_RUNTIME_DIR="$dir/runtime" DISPLAY="$display" \
        QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 LANG=C.UTF-8 \
        http_proxy="$closed_proxy" https_proxy="$closed_proxy" \
        HTTP_PROXY="$closed_proxy" HTTPS_PROXY="$closed_proxy" no_proxy= NO_PROXY= \
        /bin/sh -c 'cd "$HOME" && exec "$@"' sh \
        obs --multi --disable-updater --disable-missing-files-check --minimize-to-tray \
        >"$dir/obs.log" 2>&1 </dev/null &
    echo $! >"$dir/obs.pid"

    if [[ -n "$owner" ]]; then
        (
            export WATCHDOG_SELF="$BASHPID"
            while alive "$owner" && alive "$(pid_of obs.pid)"; do sleep 0.5; done
            stop_all
        ) >/dev/null 2>&1 </dev/null &
        echo $! >"$dir/watchdog.pid"
    fi

    deadline=$((SECONDS + 60))
    until port_open "$port"; do
        if ! alive "$(pid_of obs.pid)" || ((SECONDS >= deadline)); then
            echo "OBS did not open port $port" >&2
            tail -n 40 "$dir/obs.log" >&2 || true
            stop_all
            exit 1
        fi
        sleep 0.05
    done
    echo "OBS listening on 127.0.0.1:$port (display $display, pid $(pid_of obs.pid))"
}

case "$command" in
    start) start "$@" ;;
    stop) dir="$(cd "$dir" 2>/dev/null && pwd)" || exit 0; stop_all ;;
    *) echo "usage: $0 start|stop DIR [options]" >&2; exit 2 ;;
esac
