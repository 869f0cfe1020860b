#!/usr/bin/env bash
# Builds the program and every test (sanitizers on, warnings as errors) and runs the whole suite,
# real peers included: first the format check and the bounded fuzzing runs (clang), then clang-tidy over
# src/ and the main suite, then the test programs that run several threads again under ThreadSanitizer.
# Test artefacts (screenshots, logs) land in build/ci/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check_format.sh
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
cmake --preset ci
cmake --build --preset ci
scripts/clang_tidy.sh
ctest --preset ci "$@"
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
