#!/usr/bin/env bash
# Runs the checks of .clang-tidy over the program's translation units in src/ as the given build
# (default build/ci) compiles them, and fails on any finding. Run it after that build: the sources
# include the headers that moc writes there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
# clang-tidy 14 reports a configuration it cannot read and goes on with its defaults.
config_errors=$(clang-tidy --dump-config 2>&1 >/dev/null)
if [[ -n $config_errors ]]; then
    echo "$config_errors" >&2
    exit 1
fi
# Each translation unit once (run-clang-tidy 14 cannot make findings errors); clang-tidy prints a
# file's findings together when it is done with the file.
python3 -c '
import json, sys
root = sys.argv[2] + "/src/"
print("\n".join(sorted({unit["file"] for unit in json.load(open(sys.argv[1])) if unit["file"].startswith(root)})))
' "$build/compile_commands.json" "$PWD" |
    xargs -d '\n' -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
        2> >(grep -v ' warnings\? generated\.$' >&2)
