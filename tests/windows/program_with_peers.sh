#!/usr/bin/env bash
# program_with_peers.sh WORK_DIR PROGRAM_DIR TRUST_PROGRAM BACKEND_ORIGIN
# The deployed Windows program under Wine (a Wine session of its own) against real peers on the host,
# everything in WORK_DIR:
#  - the club backend: the club simulator behind a TLS server for BACKEND_ORIGIN's host (a CA made
#    for the run, the program's https_proxy pointing at it), so the program talks HTTPS to its own
#    production origin; first without the CA, whose server the program must refuse, then with the CA
#    in the prefix's CurrentUser ROOT store (TRUST_PROGRAM, a Windows program), where pairing and
#    polling must go through, up to the club's next design reaching the served state;
#  - the host's OBS 29, driven through the program's window with the keyboard (xdotool): port and
#    password typed in, "Подключить OBS", the scene picked, the cards prepared, shown and hidden,
#    each step checked in OBS itself (obs_request.py);
#  - headless Chromium on the host loading the overlay page and its state from the program's server,
#    and curl checking the reply rules on both;
#  - the operator called: with the cards shown again and the window minimised under fluxbox, OBS
#    stops; the window asks for attention (Qt's FlashWindowEx, which Wine turns into a
#    _NET_WM_STATE_DEMANDS_ATTENTION request, read back with xprop) until it is activated;
#  - the operator's quit, confirmed in its dialog: the program ends with status 0.
# Screens of every step land in WORK_DIR/screens.
set -euo pipefail
# A step that fails without a word of its own (its output is kept quiet) still says where.
trap 'echo "program_with_peers.sh: line $LINENO: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
work=$1
program_dir=$2
trust_program=$3
origin=$4
version=$(sed -n 's/^project(lumarest VERSION \([0-9.]*\).*/\1/p' "$source_root/CMakeLists.txt")
backend_host=$(python3 -c 'import sys, urllib.parse as u; o = u.urlsplit(sys.argv[1])
if o.scheme != "https" or not o.hostname: sys.exit("not an https origin: " + sys.argv[1])
print(o.hostname)' "$origin")
backend_target=$backend_host:$(python3 -c 'import sys, urllib.parse as u; print(u.urlsplit(sys.argv[1]).port or 443)' "$origin")
scene="Игровой стол"

source "$here/script_helpers.sh"
# json_value EXPRESSION [ARGUMENTS...]: a Python expression over the JSON document `d` read from stdin
# (the arguments in sys.argv[2:]).
json_value() { python3 -c 'import json, sys; d = json.load(sys.stdin); print(eval(sys.argv[1]))' "$@"; }

rm -rf "$work"
mkdir -p "$work/tls" "$work/screens"
session=$work/session
simulator_pid=
tunnel_pid=
wm_pid=
cleanup() {
    local pid
    for pid in $wm_pid; do kill "$pid" 2>/dev/null || true; done
    "$here/wine_session.sh" stop "$session" || true
    bash "$source_root/tests/scripts/obs_headless.sh" stop "$work/obs" >/dev/null 2>&1 || true
    for pid in $tunnel_pid $simulator_pid; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A CA for this run and the backend host's certificate signed by it.
tls=$work/tls
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Lumarest Wine Test CA" -keyout "$tls/ca.key" \
    -out "$tls/ca.pem" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
openssl x509 -in "$tls/ca.pem" -outform der -out "$tls/ca.der"
openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$backend_host" -keyout "$tls/backend.key" \
    -out "$tls/backend.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s\n' \
    "$backend_host" >"$tls/backend.ext"
openssl x509 -req -in "$tls/backend.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -CAserial "$tls/ca.srl" -days 2 -sha256 -extfile "$tls/backend.ext" -out "$tls/backend.pem" 2>/dev/null

# The club simulator, and the TLS server in front of it.
python3 "$source_root/tools/club-simulator/club_simulator.py" --port 0 --port-file "$work/simulator.port" \
    --approve-after 0.5 --no-stdin -v </dev/null >"$work/simulator.log" 2>&1 &
simulator_pid=$!
until_true 30 test -s "$work/simulator.port" || fail "the club simulator did not start: $(tail -5 "$work/simulator.log")"
simulator_port=$(cat "$work/simulator.port")
python3 "$here/backend_tunnel.py" --target "$backend_target" --cert "$tls/backend.pem" --key "$tls/backend.key" \
    --backend "$simulator_port" --port-file "$work/tunnel.port" --log "$work/tunnel.log" \
    </dev/null >"$work/tunnel.out" 2>&1 &
tunnel_pid=$!
until_true 30 test -s "$work/tunnel.port" || fail "the TLS server did not start: $(cat "$work/tunnel.out")"
touch "$work/tunnel.log"

# OBS 29 with a password and one scene of ours, the only one, so that the program lists only it.
bash "$source_root/tests/scripts/obs_headless.sh" start "$work/obs" --owner-pid $$ >"$work/obs-start.log" 2>&1 ||
    fail "OBS did not start: $(tail -5 "$work/obs-start.log")"
obs_port=$(cat "$work/obs/port")
obs_password=$(cat "$work/obs/password")
obs() { python3 "$here/obs_request.py" "$obs_port" "$obs_password" "$@"; }
until_true 60 obs GetSceneList || fail "OBS does not answer requests"
obs CreateScene "{\"sceneName\": \"$scene\"}" >/dev/null
obs SetCurrentProgramScene "{\"sceneName\": \"$scene\"}" >/dev/null
obs GetSceneList | json_value '"\n".join(s["sceneName"] for s in d["scenes"])' | while IFS= read -r other; do
    [ "$other" = "$scene" ] || obs RemoveScene "$(python3 -c 'import json, sys; print(json.dumps({"sceneName": sys.argv[1]}))' "$other")" >/dev/null
done
[ "$(obs GetSceneList | json_value 'len(d["scenes"])')" = 1 ] || fail "OBS keeps scenes besides \"$scene\""

start_wine_session "$session"
screen() { import -window root "$work/screens/$1.png" 2>/dev/null || true; }
program_pid=
start_program() {
    https_proxy=http://127.0.0.1:$(cat "$work/tunnel.port") no_proxy=127.0.0.1,localhost \
        wine "$program_dir/lumarest.exe" </dev/null >>"$work/program.log" 2>&1 &
    program_pid=$!
    until_true 120 xdotool search --onlyvisible --name "^LumarestWin $version\$" ||
        fail "no window titled \"LumarestWin $version\""
}
stop_program() {
    disown "$program_pid"  # killed on purpose: not reported by this shell
    wine taskkill /f /im lumarest.exe </dev/null >/dev/null 2>&1 || true
    until_true 30 sh -c "! kill -0 $program_pid" || fail "the program did not end"
}
tunnel_says() { grep -q "^$1" "$work/tunnel.log"; }

# Without the CA the program refuses the backend's certificate: it hangs up without a request, and
# nothing reaches the simulator.
start_program
until_true 120 tunnel_says "closed after 0 bytes" ||
    fail "the program made no TLS attempt to $backend_host, or sent a request: $(cat "$work/tunnel.log")"
screen 1-untrusted
stop_program
! grep -q '/v1/' "$work/simulator.log" || fail "a backend request went through without the CA"
! grep -q 'closed after [1-9]' "$work/tunnel.log" || fail "the program sent a request to a server it cannot trust"

# With the CA in the ROOT store: pairing (the simulator approves the code and grants a device token)
# and polling (the club's state, asked for with that token, again and again).
wine "$trust_program" "$(windows_path "$tls/ca.der")" </dev/null || fail "the CA was not added to the ROOT store"
start_program
state_polls() { grep -c 'connection-state HTTP/1.1" 200' "$work/simulator.log"; }
polled_twice() { [ "$(state_polls)" -ge 2 ]; }
until_true 120 polled_twice || fail "no pairing and polling over HTTPS: $(cat "$work/tunnel.log")"
echo "paired and polling over HTTPS through $backend_host"
screen 2-paired

# The cards in OBS: the program's browser source, and whether its item in the scene is shown.
cards_input() { obs GetInputList '{"inputKind": "browser_source"}' | json_value '"\n".join(i["inputName"] for i in d["inputs"])'; }
cards_shown() {
    obs GetSceneItemList "{\"sceneName\": \"$scene\"}" |
        json_value '[i["sceneItemEnabled"] for i in d["sceneItems"] if i["sourceName"] == sys.argv[2]] == [True]' "$1"
}
is_true() { [ "$("$@")" = True ]; }
is_false() { [ "$("$@")" = False ]; }
# What the program keeps in Wine's Credential Manager, read live through the Wine server.
credential_saved() { wine reg query "HKCU\\Software\\Wine\\Credential Manager\\Generic: Ravelto Broadcast/$1" </dev/null; }

# Headless Chromium on the host, as OBS's browser source loads the page: a fresh profile, the page's
# scripts given ten seconds of virtual time to fetch the state and draw.
chromium_dom() {
    local options=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
        --disable-sync --user-data-dir="$work/chromium-profile" --virtual-time-budget=10000 --dump-dom)
    [ "$(id -u)" -ne 0 ] || options+=(--no-sandbox)
    rm -rf "$work/chromium-profile"
    timeout 90 chromium "${options[@]}" "$1" 2>>"$work/chromium.log"
}
# The reply's head as curl got it, one header a line, without carriage returns.
head_of() { curl -sS -o /dev/null -D - --max-time 10 "$1" | tr -d '\r'; }
has_header() { echo "$1" | grep -qFx "$2" || fail "$3 lacks \"$2\": $1"; }

credential_saved device/graphics-only-device >/dev/null || fail "the device token is not in the Credential Manager"

# The window driven with the keyboard, as an operator without a mouse would: the keys go to the window
# with the X input focus. The focus starts on the tab bar. While an action runs, the tab's widgets are
# disabled and the focus moves on to the only one still enabled, "Завершить программу"; from there Tab
# goes round to the tab bar, the port, the password, "Подключить OBS", "Новый код подключения", the
# scene list, "Добавить или проверить плашки", "Показать в эфире", "Скрыть плашки".
window=$(xdotool search --onlyvisible --name "^LumarestWin $version\$" | head -1)
keys() {
    xdotool windowfocus --sync "$window"
    xdotool "$@"
}
tabs() { keys key --repeat "$1" Tab; }
screen_sum() { import -window root rgb:- 2>/dev/null | md5sum; }
# Returns once the screen has not changed for a second (within 60 s): the window has painted, or has
# taken in the end of an action that OBS already shows (its queue is drained every 100 ms) and
# repainted, so the next keys meet enabled widgets.
settled() {
    local last now same=0 end=$((SECONDS + 60))
    last=$(screen_sum)
    while [ "$same" -lt 5 ]; do
        [ "$SECONDS" -lt "$end" ] || fail "the window keeps changing"
        sleep 0.2
        now=$(screen_sum)
        if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0 last=$now; fi
    done
}

settled
keys key Tab
keys key ctrl+a
keys type --delay 20 "$obs_port"
keys key Tab
keys type --delay 20 "$obs_password"
keys key Tab space
# Saved on success, in the same step of the window thread that enables the widgets again.
until_true 60 credential_saved application/obs-websocket-password ||
    { screen 3-not-connected; fail "not connected, or the OBS password not saved in the Credential Manager"; }
settled
screen 3-connected
# The program lists OBS's one scene; the operator picks it with the arrow key.
tabs 6
keys key Down
tabs 1
keys key space
has_cards() { [ -n "$(cards_input)" ]; }
until_true 60 has_cards || { screen 4-not-prepared; fail "no cards source in OBS after preparing"; }
cards=$(cards_input)
[ "$(echo "$cards" | wc -l)" = 1 ] || fail "more than one cards source: $cards"
until_true 30 is_false cards_shown "$cards" || fail "the prepared cards are not in \"$scene\", hidden"
settled
screen 4-prepared
url=$(obs GetInputSettings "{\"inputName\": \"$cards\"}" | json_value 'd["inputSettings"]["url"]')
case $url in
http://127.0.0.1:*/index.html\?cardsOnly=1) ;;
*) fail "the cards point at $url" ;;
esac
echo "cards \"$cards\" at $url"

# The page and its state, to headless Chromium and curl on the host.
state_url=${url%/index.html*}/state
chromium_dom "$state_url" >"$work/state.html" || fail "Chromium did not load $state_url"
python3 - "$work/state.html" "$source_root/tools/club-simulator" >"$work/names.txt" <<'PY' || fail "the state in Chromium"
import html, json, re, sys
sys.path.insert(0, sys.argv[2])
import club_simulator
text = open(sys.argv[1], encoding="utf-8").read()
state = json.loads(html.unescape(re.search(r"<pre[^>]*>(.*)</pre>", text, re.S).group(1)))
names = [player["displayName"] for player in state["players"]]
if sorted(names) != sorted(club_simulator.PLAYERS):
    sys.exit(f"the state's players are {names}, not the simulator's")
print("\n".join(names))
PY
chromium_dom "$url" >"$work/page.html" || fail "Chromium did not load $url"
drawn=$(python3 -c 'import html, re, sys
print("\n".join(html.unescape(n) for n in re.findall(r"class=\"card__name\"[^>]*>([^<]*)<", open(sys.argv[1], encoding="utf-8").read())))' "$work/page.html")
[ "$(echo "$drawn" | sort)" = "$(sort "$work/names.txt")" ] || fail "Chromium drew the cards $drawn"
policy="Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' https:; object-src 'none'; frame-ancestors 'none'"
for target in "$url|text/html; charset=utf-8" "$state_url|application/json"; do
    head=$(head_of "${target%%|*}")
    echo "$head" | head -1 | grep -qx 'HTTP/1.0 200 OK' || fail "${target%%|*} answered $(echo "$head" | head -1)"
    for header in "Content-Type: ${target#*|}" 'Cache-Control: no-store' 'X-Content-Type-Options: nosniff' "$policy"; do
        has_header "$head" "$header" "${target%%|*}"
    done
done
# The refusals: method, address, status.
capability_url=${url%/*/index.html*}
page_path=${url#"$capability_url"/}
while read -r method target expected; do
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X "$method" "$target")
    [ "$status" = "$expected" ] || fail "$method $target answered $status, not $expected"
done <<CASES
GET $capability_url/0000/index.html 404
GET ${url%%/index.html*}/missing.js 404
GET ${capability_url%/*}/wrong-capability/$page_path 403
POST $state_url 405
DELETE $state_url 501
CASES
echo "page and state answered to Chromium and curl"

# Polling goes on: the club's next design reaches the served state.
accent_served() { curl -sS --max-time 10 "$state_url" | json_value 'd["design"]["accent"]'; }
accent=$(accent_served)
curl -sS --max-time 10 -d design "http://127.0.0.1:$simulator_port/_sim/command" >/dev/null
accent_changed() { [ "$(accent_served)" != "$accent" ]; }
until_true 60 accent_changed || fail "the club's new design did not reach the served state (accent $accent)"

# Shown and hidden from the window, as OBS itself reports.
tabs 8
keys key space
until_true 60 is_true cards_shown "$cards" || { screen 5-not-shown; fail "the cards were not shown"; }
settled
screen 5-shown
tabs 9
keys key space
until_true 60 is_false cards_shown "$cards" || { screen 6-not-hidden; fail "the cards were not hidden"; }
screen 6-hidden

# The operator called. The cards on air again; a window manager that shows what a window asks of it,
# and the window minimised to the taskbar, as the operator leaves it during a show.
settled
tabs 8
keys key space
until_true 60 is_true cards_shown "$cards" || { screen 7-not-shown-again; fail "the cards were not shown again"; }
settled
# Wine sends that request to the root window's substructure listeners only, which fluxbox is (openbox
# is not); fluxbox keeps its settings in a home folder of the run. Without its toolbar, whose clock
# would change the screen every second and so keep `settled` from ever returning, and without a
# wallpaper, whose setter is missing here and says so in a window of its own.
mkdir -p "$work/wm-home/.fluxbox"
echo 'session.screen0.toolbar.visible: false' >"$work/wm-home/.fluxbox/init"
echo 'background: none' >"$work/wm-home/.fluxbox/overlay"
HOME=$work/wm-home fluxbox </dev/null >"$work/fluxbox.log" 2>&1 &
wm_pid=$!
wm_ready() { xprop -root _NET_SUPPORTED | grep -q _NET_WM_STATE_DEMANDS_ATTENTION; }
until_true 30 wm_ready || fail "fluxbox did not start: $(cat "$work/fluxbox.log")"
wm_state() { xprop -id "$window" _NET_WM_STATE; }
state_has() { wm_state | grep -q "$1"; }
state_lacks() { ! wm_state | grep -q "$1"; }
until_true 30 xdotool windowminimize "$window" || fail "the window could not be minimised"
until_true 30 state_has _NET_WM_STATE_HIDDEN || fail "the window is not minimised: $(wm_state)"
state_lacks _NET_WM_STATE_DEMANDS_ATTENTION || fail "the window asked for attention before anything happened"
# OBS goes away while the cards are shown: the window asks for the operator.
bash "$source_root/tests/scripts/obs_headless.sh" stop "$work/obs" >/dev/null 2>&1 || fail "OBS did not stop"
until_true 60 state_has _NET_WM_STATE_DEMANDS_ATTENTION ||
    { screen 8-not-called; fail "the window did not ask for attention when OBS was lost: $(wm_state)"; }
screen 8-called
echo "the minimised window asks for attention: $(wm_state)"
# The operator activates it from the taskbar: the call ends.
xdotool windowactivate "$window" || true
until_true 30 state_lacks _NET_WM_STATE_DEMANDS_ATTENTION || fail "activating the window kept the call: $(wm_state)"
until_true 30 state_lacks _NET_WM_STATE_HIDDEN || fail "the window was not restored: $(wm_state)"

# The operator quits with "Завершить программу" and confirms: the program ends cleanly, its OBS
# connection with it.
settled
keys key space
question() { xdotool search --onlyvisible --name '^Завершить\?$'; }
until_true 30 question || { screen 7-no-question; fail "\"Завершить программу\" asked nothing"; }
xdotool windowfocus --sync "$(question | head -1)"
xdotool key Tab space  # "Да": one Tab from the default "Нет"
until_true 60 sh -c "! kill -0 $program_pid" || { screen 7-not-ended; fail "the program did not end after quitting"; }
status=0
wait "$program_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status after quitting; it wrote:" \
    "$(grep -v '^GnuTLS error' "$work/program.log" | tail -20)"
echo "PASS"  # the clean-up ends the Wine session and the peers
