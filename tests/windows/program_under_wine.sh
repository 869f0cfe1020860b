#!/usr/bin/env bash
# program_under_wine.sh WORK_DIR folder PROGRAM_DIR
# program_under_wine.sh WORK_DIR installer INSTALLER
# The Windows program under Wine, in a Wine session of its own in WORK_DIR: its window and title, its
# storage root under a Cyrillic LOCALAPPDATA, its overlay server answering curl on the host with the
# reply rules, and the single-instance lock against a second copy. Prints the time from start to window.
# Given the installer, it installs silently first, and at the end checks that the uninstaller removes
# the program's files and leaves the storage root alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
kind=$2
session=$work/session
version=$(sed -n 's/^project(lumarest VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
rm -rf "$work"
mkdir -p "$work"
trap '"$here/wine_session.sh" stop "$session"' EXIT
source "$here/script_helpers.sh"
start_wine_session "$session"
program_dir=$(program_folder "$kind" "$3" "$work/install.log")
if [ "$kind" = installer ]; then
    [ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumarest/Lumarest.lnk" ] ||
        fail "no Start-menu entry"
fi
windows_named() { xdotool search --onlyvisible --name "$1"; }

# Wine sets LOCALAPPDATA for its processes from the prefix's "Volatile Environment".
local_app_data="$work/Пётр Иванов/AppData/Local"
mkdir -p "$local_app_data"
root="$local_app_data/Ravelto/GraphicsOnly"
wine reg add 'HKCU\Volatile Environment' /v LOCALAPPDATA /d "$(windows_path "$local_app_data")" /f </dev/null >/dev/null 2>&1
start_program() {
    wine "$program_dir/lumarest.exe" </dev/null >>"$work/program.log" 2>&1 &
}

started=$SECONDS
start_program
first=$!
# The first start after wineboot may paint nothing for a while: wait for the window, never a fixed time.
until_true 120 windows_named "^LumarestWin $version\$" || fail "no window titled \"LumarestWin $version\""
echo "window after $((SECONDS - started)) s"
until_true 30 test -f "$root/instance.lock" || fail "no storage root under the Cyrillic LOCALAPPDATA ($root)"
[ -f "$root/obs-source.json" ] || fail "no obs-source.json in the storage root"

# The overlay server's socket belongs to this session's Wine server: the only listener of it.
server_pid() {
    local pid
    for pid in $(ss -ltnpH | sed -n 's/.*"wineserver[0-9]*",pid=\([0-9]*\).*/\1/p' | sort -u); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}
port_of_session() {
    local pid
    pid=$(server_pid) || return 1
    ss -ltnpH | grep "pid=$pid," | sed -n 's/.*127\.0\.0\.1:\([0-9]*\) .*/\1/p' | head -1 | grep .
}
until_true 30 port_of_session || fail "no overlay server listening on 127.0.0.1"
port=$(port_of_session)
echo "overlay server on port $port"
reply=$(curl -sSi --max-time 10 "http://127.0.0.1:$port/")
echo "$reply" | head -1 | grep -q '^HTTP/1.0 403 ' || fail "GET / answered: $(echo "$reply" | head -1)"
for header in 'Cache-Control: no-store' 'X-Content-Type-Options: nosniff' 'Content-Type: application/json'; do
    echo "$reply" | tr -d '\r' | grep -qx "$header" || fail "GET / lacks \"$header\""
done
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X POST "http://127.0.0.1:$port/x/state")
[ "$status" = 405 ] || fail "POST answered $status, not 405"

# A second copy finds the lock, says so in its dialog and opens no second window.
start_program
second=$!
until_true 60 windows_named '^Ravelto$' || fail "the second copy showed no dialog"
[ "$(windows_named "^LumarestWin $version\$" | wc -l)" -eq 1 ] || fail "a second main window opened"
dismiss() { xdotool search --onlyvisible --name '^Ravelto$' windowfocus --sync key Return; }
until_true 30 dismiss || fail "the second copy's dialog took no key"
until_true 30 sh -c "! kill -0 $second" || fail "the second copy did not end after its dialog"
kill -0 "$first" || fail "the first copy ended"

if [ "$kind" = installer ]; then
    wine taskkill /f /im lumarest.exe </dev/null >/dev/null 2>&1
    until_true 30 sh -c "! kill -0 $first" || fail "the program did not end"
    wine "$program_dir/Uninstall.exe" /S </dev/null >>"$work/install.log" 2>&1
    # The uninstaller goes on from a copy of itself in the temporary folder.
    until_true 60 sh -c "! test -e '$program_dir/lumarest.exe'" || fail "the uninstaller left lumarest.exe"
    until_true 60 sh -c "! test -e '$program_dir'" || fail "the uninstaller left $(ls "$program_dir")"
    [ -f "$root/obs-source.json" ] || fail "the uninstaller touched the storage root"
fi
echo "PASS"  # ending the session ends the program
