#!/usr/bin/env bash
# wine_run.sh DIR DLL_PATH PROGRAM [ARGUMENTS...]
# Runs a Windows program in the Wine session of DIR (see wine_session.sh), with DLL_PATH (host folders
# separated by ':') on its DLL search path. Returns the program's exit status.
set -euo pipefail
dir=$1
dll_path=$2
shift 2
[ -s "$dir/display" ] || { echo "no Wine session in $dir" >&2; exit 1; }
source "$(dirname "$0")/script_helpers.sh"
wine_environment "$dir"
export DISPLAY=:$(cat "$dir/display")
WINEPATH=$(echo "$dll_path" | sed 's|:/|;Z:/|g; s|^/|Z:/|')
export WINEPATH
exec wine "$@"
