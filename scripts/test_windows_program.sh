#!/usr/bin/env bash
# Cross-builds the whole program and its Windows test programs (the windows-mingw preset, against the
# Qt of build_qt_mingw.sh) and runs that build's test suite under Wine. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
LUMAREST_QT_MINGW=$(scripts/build_qt_mingw.sh)
export LUMAREST_QT_MINGW
cmake --preset windows-mingw >/dev/null
start=$SECONDS
cmake --build --preset windows-mingw -j "${LUMAREST_WINDOWS_JOBS:-6}"
echo "Windows build: $((SECONDS - start)) s"
start=$SECONDS
ctest --preset windows-mingw "$@"
echo "Windows tests under Wine: $((SECONDS - start)) s"
