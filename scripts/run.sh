#!/usr/bin/env bash
# The main job on a fresh machine: builds the program against the club simulator, starts the
# simulator and the operator window, and says what to do. Everything it keeps (pairing, OBS
# identity, a throw-away keyring for the device token) stays in build/demo, so a real
# installation's files and credentials are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=$PWD/build/demo
port=${SIMULATOR_PORT:-8787}

cmake --preset release -B "$demo" -DLUMAREST_BACKEND_ORIGIN="http://127.0.0.1:$port" \
    -DLUMAREST_PRINT_OVERLAY_URL=ON -DLUMAREST_TESTS=OFF -DLUMAREST_BENCH=OFF \
    -DLUMAREST_DEVELOPER_BUILD=ON >/dev/null  # the built-in design from this source tree
cmake --build "$demo" --target lumarest

mkdir -p "$demo/storage" "$demo/keyring"
python3 tools/club-simulator/club_simulator.py --port "$port" --state "$demo/simulator-state.json" --no-stdin \
    >"$demo/simulator.log" 2>&1 &
simulator=$!
trap 'kill "$simulator" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    curl -fs "http://127.0.0.1:$port/_sim/status" >/dev/null 2>&1 && break
    kill -0 "$simulator" 2>/dev/null || { cat "$demo/simulator.log"; exit 1; }
    sleep 0.1
done

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: the window runs off screen; the overlay page still works."
    export QT_QPA_PLATFORM=offscreen
fi

cat <<TXT
Club simulator: http://127.0.0.1:$port   (commands: curl -d 'help' http://127.0.0.1:$port/_sim/command)
The window shows a connection code; the simulator approves it after five seconds and the game starts.
Open the overlay address printed below in a browser to watch the cards. With OBS Studio running
(obs-websocket on, Tools → WebSocket Server Settings), enter its port and password on the first tab,
press "Подключить OBS", pick a scene, "Добавить или проверить плашки", then "Показать в эфире".
The automation needs OBS 30 or newer and a camera source and a microphone in that scene: on the tab
"Камера и микрофон" press "1. Обновить список источников…", pick the camera and the microphone,
"2. Подготовить управление", then "Включить Авто". The game's nights now mute the microphone and
cover the camera with the club's night picture (curl -d 'nightmode open' …/_sim/command: the
black-and-white filter instead); "Ручной" hands control back, "День / вернуть" restores the day.
Quit with "Завершить программу".
TXT

# A private session bus with an unlocked throw-away keyring holds the simulator's device token.
export LOCALAPPDATA="$demo/storage" XDG_DATA_HOME="$demo/keyring"
# Not exec: the simulator is stopped when the program ends.
dbus-run-session -- bash -c '
    eval "$(printf demo | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" >/dev/null
    "$0"' "$demo/lumarest"
