#!/usr/bin/env bash
# wine_session.sh start|stop DIR
# One Wine session for the Windows tests: a private Wine prefix and an Xvfb display of its own, kept in
# DIR. `start` returns once both are ready (a leftover session in DIR is ended first); `stop` ends the
# Wine server and Xvfb of DIR and removes DIR.
set -euo pipefail
action=$1
dir=$2
source "$(dirname "$0")/script_helpers.sh"
wine_environment "$dir"

stop() {
    # The server writes the registry out as it ends: wait for it before removing the prefix.
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
    rm -rf "$dir"
}

case $action in
start)
    stop
    mkdir -p "$dir" "$HOME"
    # Xvfb picks a free display and writes its number once it accepts clients; detached, so the test
    # that starts it may end.
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 300); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
    export DISPLAY=:$(cat "$dir/display")
    # A persistent server keeps the prefix warm between the test programs. Making a fresh prefix has
    # failed now and then with several made at once (wineboot finding no C:\windows\system32), so a
    # failed one is removed and made again, three times at most.
    for attempt in 1 2 3; do
        mkdir -p "$WINEPREFIX"
        wineserver -p </dev/null >"$dir/wineserver.log" 2>&1 ||
            { echo "no Wine server for $WINEPREFIX: $(cat "$dir/wineserver.log")" >&2; exit 1; }
        wine wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 && break
        echo "wineboot failed in $WINEPREFIX (attempt $attempt):" >&2
        tail -n 20 "$dir/wineboot.log" >&2
        [ "$attempt" -lt 3 ] || exit 1
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    done
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
