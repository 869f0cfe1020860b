#!/bin/bash
# package_root_check.sh DEB ARTIFACTS: runs inside a throw-away Debian root (package_install.sh).
# Installs the package the way an operator would and checks the installed program: its files where
# start-up looks for them, every library resolved, its window up under Xvfb with a private session bus
# and an unlocked throw-away keyring, the built-in design found and served, the operator's quit, and
# the self-check mode.
set -euo pipefail
deb="$1"
artifacts="$2"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Milliseconds since $1 (or since the epoch).
now() { echo $(($(date +%s%N) / 1000000)); }

cd "$(dirname "$deb")"
name="./$(basename "$deb")"
install() { apt-get install -y -q -o APT::Sandbox::User=root "$name"; }
started=$(now)
# The root's package lists can be older than the mirror; fetch them again only when apt needs it.
install >/tmp/apt.log 2>&1 || { apt-get update -q >>/tmp/apt.log 2>&1 && install >>/tmp/apt.log 2>&1; } || {
    cat /tmp/apt.log >&2
    fail "apt-get install $name"
}
echo "apt-get install: $(($(now) - started)) ms"

[[ "$(dpkg-query -W -f='${Status}' lumarest)" == "install ok installed" ]] || fail "lumarest is not installed"
apt-get check -q >/dev/null || fail "broken dependencies after the install"
missing="$(ldd /usr/bin/lumarest | grep 'not found' || true)"
[[ -z "$missing" ]] || fail "unresolved libraries: $missing"
for file in /usr/bin/lumarest \
    /usr/share/lumarest/renderer/index.html /usr/share/lumarest/renderer/graphic.css \
    /usr/share/lumarest/renderer/graphic.js /usr/share/lumarest/renderer/card-model.mjs \
    /usr/share/lumarest/renderer/assets/waiting-fallback.jpg \
    /usr/share/applications/lumarest.desktop /usr/share/icons/hicolor/scalable/apps/lumarest.svg; do
    [[ -f "$file" ]] || fail "missing $file"
done
grep -qx 'Exec=lumarest' /usr/share/applications/lumarest.desktop || fail "the desktop entry does not start lumarest"
grep -qx 'Icon=lumarest' /usr/share/applications/lumarest.desktop || fail "the desktop entry names another icon"

# The rest runs with loopback alone: the program finds no network and the X display is private.
exec unshare --net -- /bin/bash -s "$artifacts" <<'INSIDE'
set -euo pipefail
artifacts="$1"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
now() { echo $(($(date +%s%N) / 1000000)); }
ip link set lo up
export HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
Xvfb :5 -screen 0 1280x1024x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=:5
for _ in $(seq 300); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
xwininfo -root >/dev/null 2>&1 || fail "Xvfb did not start"

export QT_QPA_PLATFORM=xcb
# The self-check mode of this version reports that it is not there yet, in the failure file.
mkdir /tmp/out
status=0
lumarest --self-check /tmp/out/report.json >/tmp/self-check.log 2>&1 || status=$?
[[ $status -eq 1 ]] || fail "--self-check ended with status $status"
grep -q self_check_not_available /tmp/out/report.error.txt || fail "no self_check_not_available in report.error.txt"
[[ ! -e /tmp/out/report.json ]] || fail "a failed self-check wrote a report"

dbus-run-session -- /bin/bash -s "$artifacts" <<'SESSION'
set -euo pipefail
artifacts="$1"
fail() {
    echo "FAILED: $*" >&2
    [[ -f /tmp/lumarest.log ]] && cat /tmp/lumarest.log >&2
    exit 1
}
now() { echo $(($(date +%s%N) / 1000000)); }
eval "$(printf throwaway | gnome-keyring-daemon --unlock --components=secrets)"
started=$(now)
lumarest >/tmp/lumarest.log 2>&1 &
program=$!
title='"Lumarest 0.2.27"'
# A start-up failure (a missing built-in design among them) shows the error dialog titled "Ravelto".
no_error_dialog() {
    if xwininfo -root -tree | grep -qF '"Ravelto"'; then
        xwd -root -silent >"$artifacts/package-window.xwd"
        fail "the start-up error dialog opened (see package-window.png)"
    fi
}
for _ in $(seq 600); do
    no_error_dialog
    xwininfo -root -tree | grep -qF "$title" && break
    kill -0 $program 2>/dev/null || fail "lumarest ended before its window opened"
    sleep 0.1
done
xwininfo -root -tree | grep -qF "$title" || fail "no window titled $title within 60 s"
echo "window up: $(($(now) - started)) ms"
sleep 1
no_error_dialog
kill -0 $program 2>/dev/null || fail "lumarest ended after its window opened"
[[ -f "$HOME/.local/share/Ravelto/GraphicsOnly/instance.lock" ]] || fail "no instance lock in the storage root"
# The overlay server: the only listener in this network namespace, on loopback, serving the design.
port="$(ss -Hltn | awk '$4 ~ /^127\.0\.0\.1:/ { sub(/.*:/, "", $4); print $4; exit }')"
[[ -n "$port" ]] || fail "the overlay server does not listen on 127.0.0.1"
exec 5<>"/dev/tcp/127.0.0.1/$port"
printf 'GET / HTTP/1.0\r\n\r\n' >&5
reply="$(head -n 1 <&5 | tr -d '\r')"
exec 5<&-
[[ "$reply" == "HTTP/1.0 "* ]] || fail "the overlay server answered '$reply'"
echo "overlay server on 127.0.0.1:$port answers '$reply' outside its capability path"
xwd -root -silent >"$artifacts/package-window.xwd"

# Quit as the operator does: the quit button in the window's bottom right corner, then "Yes".
eval "$(xdotool search --name "^Lumarest 0\.2\.27\$" getwindowgeometry --shell)"
xdotool mousemove $((X + WIDTH - 40)) $((Y + HEIGHT - 25)) click 1
question=
for _ in $(seq 300); do
    question="$(xdotool search --name '^Завершить\?$' 2>/dev/null | head -n 1)" && [[ -n "$question" ]] && break
    sleep 0.1
done
[[ -n "$question" ]] || fail "no quit question after a click on the quit button"
xdotool windowfocus --sync "$question" key y
for _ in $(seq 300); do
    kill -0 $program 2>/dev/null || break
    sleep 0.1
done
kill -0 $program 2>/dev/null && fail "lumarest still runs 30 s after the operator quit"
status=0
wait $program || status=$?
[[ $status -eq 0 ]] || fail "lumarest quit with status $status"
echo "quit when asked: status 0"
SESSION
INSIDE
