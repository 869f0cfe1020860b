#!/usr/bin/env bash
# Builds the program (release) and opens the operator window.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/lumarest "$@"
