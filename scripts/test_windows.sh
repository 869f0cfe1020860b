#!/usr/bin/env bash
# test_windows.sh BUILD_DIR
# Cross-compiles the Qt-free Windows pieces with mingw-w64 and runs their tests under Wine, in a
# private Wine prefix in BUILD_DIR that is removed afterwards, on a private Xvfb display (the window
# captures need a screen; -br keeps its background black).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
cmake -S "$source_dir/tests/windows" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/tests/windows/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build_dir"
source "$source_dir/tests/windows/script_helpers.sh"
session=$build_dir/wine
rm -rf "$session"
wine_environment "$session"
mkdir -p "$WINEPREFIX" "$HOME"
xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$session"
}
trap cleanup EXIT
# Xvfb picks a free display and writes its number once it accepts clients.
exec 8< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -br -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&8
read -r -t 60 display <&8 || {
    echo "Xvfb did not start" >&2
    exit 1
}
export DISPLAY=":$display"
wine "$build_dir/windows_tests.exe" --gtest_color=no
