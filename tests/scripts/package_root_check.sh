#!/bin/bash
# package_root_check.sh DEB ARTIFACTS: runs inside a throw-away Debian root (package_install.sh).
# Installs the package the way an operator would and checks the installed program: its files where
# start-up looks for them, every library resolved, the self-check mode with and without a credential
# store, its window up under Xvfb with a private session bus and an unlocked throw-away keyring, the
# built-in design found and served, the operator's quit, and the self-check with that keyring locked.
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
storage="$HOME/.local/share/Ravelto"
# The self-check without a credential store: a private session bus that starts no service, so no
# Secret Service answers. It fails at the credential store, says so in the failure file and writes
# no report.
cat >/tmp/bus-without-services.conf <<'BUS'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
mkdir /tmp/absent
status=0
dbus-run-session --config-file=/tmp/bus-without-services.conf -- \
    lumarest --self-check /tmp/absent/report.json >/tmp/self-check-absent.log 2>&1 || status=$?
[[ $status -eq 1 ]] ||
    fail "--self-check without a credential store ended with status $status: $(tail -n 30 /tmp/self-check-absent.log)"
grep -qx 'message: secure_store_verification_failed' /tmp/absent/report.error.txt ||
    fail "report.error.txt does not name the credential store: $(cat /tmp/absent/report.error.txt)"
[[ ! -e /tmp/absent/report.json ]] || fail "a failed self-check wrote a report"
[[ ! -e "$storage" ]] || fail "the failed self-check wrote into the storage root"
echo "self-check without a credential store: status 1, $(grep '^message: ' /tmp/absent/report.error.txt)"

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
storage="$HOME/.local/share/Ravelto"
service="Ravelto Broadcast Local Pilot Device"
# The items of the program's service in the keyring, by account.
accounts() { secret-tool search --all service "$service" 2>&1 | sed -n 's/^attribute\.account = //p'; }
# The search sees an item of the service (so an empty answer below means none is there).
printf probe | secret-tool store --label=probe service "$service" account package-check-probe
[[ "$(accounts)" == package-check-probe ]] || fail "secret-tool does not find an item it stored: $(accounts)"
secret-tool clear service "$service" account package-check-probe

# The self-check with the unlocked keyring: status 0 and the report, byte for byte.
mkdir /tmp/out
started=$(now)
status=0
lumarest --self-check /tmp/out/report.json >/tmp/self-check.log 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "--self-check ended with status $status: $(cat /tmp/out/report.error.txt 2>/dev/null)"
expected='{"gui": true, "assets": true, "readOnly": true, "secureStore": true, "singleInstance": true, '
expected+='"operatorWindowLayout": true, "operatorRoute": {"pairingCopy": true, "nextGameWithoutRepair": true, '
expected+='"dependentActions": true, "hidePreviousScene": true, "minimumWindow": true, "largerText125": true}, '
expected+='"programVersion": "0.2.27", "minimisedServerAlive": true, "offlineCachedDesign": true}'
printf '%s' "$expected" | cmp -s - /tmp/out/report.json || fail "the report differs: $(cat /tmp/out/report.json)"
[[ "$(ls /tmp/out)" == report.json ]] || fail "the self-check left more than its report: $(ls /tmp/out)"
[[ ! -e "$storage" ]] || fail "the self-check wrote into the storage root: $(find "$storage")"
[[ -z "$(accounts)" ]] || fail "the self-check left accounts in the keyring: $(accounts)"
[[ -z "$(find /tmp -maxdepth 1 -name 'lumarest-self-check-*')" ]] || fail "the self-check left temporary folders"
echo "self-check with the keyring: status 0 and the report in $(($(now) - started)) ms"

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

# Quit as the operator does: the quit button in the window's bottom right corner, then "Да" (Tab from the default "Нет", space).
eval "$(xdotool search --name "^Lumarest 0\.2\.27\$" getwindowgeometry --shell)"
xdotool mousemove $((X + WIDTH - 40)) $((Y + HEIGHT - 25)) click 1
question=
for _ in $(seq 300); do
    question="$(xdotool search --name '^Завершить\?$' 2>/dev/null | head -n 1)" && [[ -n "$question" ]] && break
    sleep 0.1
done
[[ -n "$question" ]] || fail "no quit question after a click on the quit button"
xdotool windowfocus --sync "$question" key Tab space
for _ in $(seq 300); do
    kill -0 $program 2>/dev/null || break
    sleep 0.1
done
kill -0 $program 2>/dev/null && fail "lumarest still runs 30 s after the operator quit"
status=0
wait $program || status=$?
[[ $status -eq 0 ]] || fail "lumarest quit with status $status"
echo "quit when asked: status 0"

# The self-check with the keyring locked: the Secret Service asks the desktop's prompter to unlock it,
# the prompter waits on the display for an answer nobody gives, and the credential store gives up
# within its time limit. Status 1, the failure file names the credential store, no report.
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null ||
    fail "the keyring's default collection could not be locked"
mkdir /tmp/locked
# The program's start above made the storage root; the self-check leaves it as it is.
storage_files() { find "$storage" -printf '%P %s %T@\n' | sort; }
storage_before="$(storage_files)"
started=$(now)
lumarest --self-check /tmp/locked/report.json >/tmp/self-check-locked.log 2>&1 &
check=$!
prompted=
for _ in $(seq 1800); do
    kill -0 $check 2>/dev/null || break
    xwininfo -root -tree | grep -qF '"gcr-prompter"' && prompted=yes
    sleep 0.1
done
kill -0 $check 2>/dev/null && fail "--self-check with the keyring locked still runs after 180 s"
status=0
wait $check || status=$?
[[ $status -eq 1 ]] || fail "--self-check with the keyring locked ended with status $status"
[[ -n "$prompted" ]] || fail "no unlock prompt appeared while the keyring was locked"
grep -qx 'message: secure_store_verification_failed' /tmp/locked/report.error.txt ||
    fail "report.error.txt does not name the credential store: $(cat /tmp/locked/report.error.txt)"
[[ ! -e /tmp/locked/report.json ]] || fail "a failed self-check wrote a report"
[[ "$(storage_files)" == "$storage_before" ]] || fail "the failed self-check changed the storage root"
echo "self-check with the keyring locked: status 1 after the unlock prompt in $(($(now) - started)) ms"
SESSION
INSIDE
