#!/usr/bin/env bash
# package.sh [BUILD_DIR]
# Builds the program alone in release (preset "package", in build/package unless BUILD_DIR is given)
# and makes its Debian package there: lumarest_<version>_amd64.deb, whose path it prints last.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build/package}")
cmake --preset package -B "$build_dir" >/dev/null
cmake --build "$build_dir"
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls -1 "$build_dir"/lumarest_*.deb
