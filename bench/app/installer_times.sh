#!/usr/bin/env bash
# The Windows installer of this tree beside the one of the main branch, both made from their own
# windows-mingw build of the program: the time of a silent install, a silent upgrade (the same
# installer again over its install) and a silent uninstall under Wine, ROUNDS times each in turn in
# one Wine session, medians and maxima printed.
#   bench/app/installer_times.sh [ROUNDS]
# An uninstall ends when the program's folder is gone: the uninstaller goes on from a copy of itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
source_dir=$PWD
work=$source_dir/build/bench-installer
session=$work/session
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
source tests/windows/script_helpers.sh
LUMAREST_QT_MINGW=$(scripts/build_qt_mingw.sh)
export LUMAREST_QT_MINGW

# make_installer NAME SOURCE: the installer of the windows-mingw build of SOURCE, copied to NAME.exe.
make_installer() {
    local build=$work/$1-build
    cmake --preset windows-mingw -S "$2" -B "$build" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build "$build" --target lumarest -j "${LUMAREST_WINDOWS_JOBS:-6}" >/dev/null
    (cd "$build" && cpack -G NSIS >/dev/null)
    cp "$build"/Lumarest-*-win64.exe "$work/$1.exe"
}
rm -rf "$work"
mkdir -p "$work/main-source"
git archive main | tar -x -C "$work/main-source"
make_installer main "$work/main-source"
make_installer branch "$source_dir"

trap 'tests/windows/wine_session.sh stop "$session"' EXIT
start_wine_session "$session"
folder=$WINEPREFIX/drive_c/Program\ Files/Lumarest
# timed NAME STEP COMMAND...: appends the seconds COMMAND takes to NAME-STEP.times.
timed() {
    local name=$1 step=$2 start
    shift 2
    start=$(now)
    "$@" </dev/null >>"$work/wine.log" 2>&1
    since "$start" >>"$work/$name-$step.times"
}
uninstall() {
    wine "$folder/Uninstall.exe" /S
    while [ -e "$folder" ]; do sleep 0.01; done
}
for _ in $(seq "$rounds"); do
    for name in main branch; do
        timed "$name" install wine "$work/$name.exe" /S
        timed "$name" upgrade wine "$work/$name.exe" /S
        timed "$name" uninstall uninstall
    done
done
for step in install upgrade uninstall; do
    for name in main branch; do
        sort -n "$work/$name-$step.times" |
            awk -v label="$step ($name)" '{a[NR]=$1} END {printf "%-20s median %.2f s, max %.2f s\n", label, a[int((NR+1)/2)], a[NR]}'
    done
done
