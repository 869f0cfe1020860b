#!/usr/bin/env bash
# test_windows.sh BUILD_DIR
# Cross-compiles the Qt-free Windows pieces with mingw-w64 and runs their tests under Wine, in a
# private Wine prefix that is removed afterwards.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
cmake -S "$source_dir/tests/windows" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/tests/windows/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build_dir"
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine "$build_dir/windows_tests.exe" --gtest_color=no
