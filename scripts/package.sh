#!/usr/bin/env bash
# Builds the program alone in release (preset "package") and makes the Debian package of it:
# build/package/lumarest_<version>_amd64.deb, whose path it prints last. Jobs: CMAKE_BUILD_PARALLEL_LEVEL.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset package >/dev/null
cmake --build --preset package
cpack --preset package >/dev/null
ls -1 "$PWD"/build/package/lumarest_*.deb
