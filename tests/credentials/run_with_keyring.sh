#!/bin/sh
# run_with_keyring.sh PROGRAM [ARGS...]
# Runs PROGRAM inside a D-Bus session of its own with a throw-away, unlocked gnome-keyring-daemon
# whose files live in a temporary home; stops the daemon by its PID and removes the home afterwards.
set -eu
if [ -z "${LUMAREST_KEYRING_SESSION:-}" ]; then
    export LUMAREST_KEYRING_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d)
daemon=
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 700 "$home/runtime"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime"

printf throwaway | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!

# Ready once the daemon owns the Secret Service name on this bus (at most 20 s).
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    if ! kill -0 "$daemon" 2>/dev/null; then
        echo "gnome-keyring-daemon exited early" >&2
        exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge 400 ]; then
        echo "gnome-keyring-daemon did not come up" >&2
        exit 1
    fi
    sleep 0.05
done

"$@"
