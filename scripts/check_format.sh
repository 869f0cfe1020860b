#!/usr/bin/env bash
# Fails when a C or C++ file that git tracks differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' '*.c' '*.mm' | xargs clang-format --dry-run --Werror
