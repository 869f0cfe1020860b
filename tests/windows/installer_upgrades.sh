#!/usr/bin/env bash
# installer_upgrades.sh WORK_DIR BUILD_DIR PROGRAM_CREDENTIALS
# The installer's upgrades under Wine, in a Wine session of its own in WORK_DIR. From the CPack
# configuration of BUILD_DIR it makes two installers of the same tree: an older one of the project's
# version that also ships obsolete.txt, and a newer one with the next patch number that does not. Then:
# a fresh install into a Cyrillic folder given by /D, an upgrade refused while the program runs, the
# upgrade that finds the folder by itself, the silent uninstall, which keeps the user's data, the
# same upgrade in the default folder, and last an interactive uninstall that waits for the program to
# quit and, with its unchecked box checked, removes the data too. Each step is checked by the installed files, the uninstall entry in
# the registry and the Start-menu shortcut, and by the user's data: the storage root the program made
# and its secrets in Credential Manager (saved by PROGRAM_CREDENTIALS, program_credentials.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(realpath -m "$1")
build=$(realpath "$2")
credentials=$3
session=$work/session
# Wine turns the command line into Windows text through the locale: Cyrillic needs UTF-8.
export LC_ALL=C.UTF-8
rm -rf "$work"
mkdir -p "$work"
trap '"$here/wine_session.sh" stop "$session"' EXIT
source "$here/script_helpers.sh"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPack configuration in $build"
next=${version%.*}.$((${version##*.} + 1))
mkdir -p "$work/obsolete"
echo "shipped by $version only" >"$work/obsolete/obsolete.txt"
# make_installer NAME VERSION [CPACK ARGUMENTS...]: prints the installer; its tree is in NAME.tree.
make_installer() {
    local name=$1 package_version=$2
    shift 2
    cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$work/$name" -R "$package_version" \
        -D CPACK_PACKAGE_FILE_NAME="Lumarest-$package_version-win64" "$@" >"$work/$name.log" 2>&1 ||
        fail "cpack $name: $(tail -5 "$work/$name.log")"
    (cd "$work/$name"/_CPack_Packages/*/NSIS/"Lumarest-$package_version-win64" && find . -type f | sort) >"$work/$name.tree"
    echo "$work/$name/Lumarest-$package_version-win64.exe"
}
older=$(make_installer older "$version" -D "CPACK_INSTALLED_DIRECTORIES=$work/obsolete;.")
newer=$(make_installer newer "$next")
grep -qx ./obsolete.txt "$work/older.tree" || fail "the older installer lacks obsolete.txt"

start_wine_session "$session"
programs=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
entry_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumarest'
default_folder='C:\Program Files\Lumarest'
custom_parent='C:\Программы клуба'
custom_folder="$custom_parent"'\Плашки Lumarest'
host_path() { echo "$WINEPREFIX/drive_c/$(echo "${1#C:\\}" | tr '\\' /)"; }

# The storage root, under a LOCALAPPDATA of the test's own; the program makes it as it starts.
local_app_data="$work/Пётр Иванов/AppData/Local"
root="$local_app_data/Ravelto/GraphicsOnly"
mkdir -p "$local_app_data"
wine reg add 'HKCU\Volatile Environment' /v LOCALAPPDATA /d "$(windows_path "$local_app_data")" /f </dev/null >/dev/null 2>&1

# run_installer INSTALLER [ARGUMENTS]: its status. Through cmd, which hands /D on unquoted, as the
# installer needs it (the path has spaces).
run_installer() {
    local status=0
    wine cmd /c "$(windows_path "$1") /S${2:+ $2}" </dev/null >>"$work/install.log" 2>&1 || status=$?
    echo "$status"
}
# export_entry: the uninstall entry, exported (UTF-16) into $work/entry.txt as UTF-8. Fails, noting
# it in registry.log, when the export fails or comes out incomplete (no key line, or no empty line
# ending the key).
export_entry() {
    rm -f "$work/entry.reg" "$work/entry.txt"
    wine reg export "$entry_key" "$(windows_path "$work/entry.reg")" /y </dev/null >"$work/export.log" 2>&1 &&
        iconv -f UTF-16LE -t UTF-8 "$work/entry.reg" | tr -d '\r' >"$work/entry.txt" &&
        grep -qxF "[${entry_key/HKLM/HKEY_LOCAL_MACHINE}]" "$work/entry.txt" && [ -z "$(tail -1 "$work/entry.txt")" ] &&
        return 0
    { echo "failed export:" && cat "$work/export.log" "$work/entry.txt"; } >>"$work/registry.log" 2>&1
    return 1
}
# read_entry: the entry for entry_value. Wine's reg has failed now and then on a busy machine while
# the entry was there, so a failed export is tried again.
read_entry() { until_true 60 export_entry || fail "the uninstall entry cannot be read: $(tail -20 "$work/registry.log")"; }
# The value NAME of the entry that read_entry read last ("" when missing).
entry_value() { sed -n "s/^\"$1\"=\"\(.*\)\"\$/\1/p" "$work/entry.txt" | sed 's/\\"/"/g; s/\\\\/\\/g'; }
registry_has() { wine reg query "$1" </dev/null >/dev/null 2>&1; }
# The shortcut names each folder of the path in turn (as shell items, UTF-16) and starts in FOLDER.
shortcut_points_at() {
    python3 - "$programs/Lumarest/Lumarest.lnk" "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
folder = sys.argv[2]
at = 0
for part in (folder + "\\lumarest.exe").split("\\")[1:]:
    at = data.find(part.encode("utf-16-le"), at)
    if at < 0:
        sys.exit(f"the shortcut does not name {part}")
if folder.encode("utf-16-le") not in data:
    sys.exit(f"the shortcut does not start in {folder}")
PY
}
# expect_installed FOLDER VERSION TREE: exactly the files of TREE and the uninstaller in FOLDER, its
# entry, the shortcut into it, no vendor key.
expect_installed() {
    local folder=$1 entry_version=$2 tree=$3
    (cd "$(host_path "$folder")" && find . -type f | sort) >"$work/installed.tree" || fail "nothing in $folder"
    (cat "$tree" && echo ./Uninstall.exe) | sort | diff - "$work/installed.tree" >"$work/files.diff" ||
        fail "the files in $folder differ (< expected, > found): $(cat "$work/files.diff")"
    read_entry
    [ "$(entry_value DisplayVersion)" = "$entry_version" ] || fail "DisplayVersion is \"$(entry_value DisplayVersion)\""
    [ "$(entry_value InstallLocation)" = "$folder" ] || fail "InstallLocation is \"$(entry_value InstallLocation)\""
    [ "$(entry_value UninstallString)" = "\"$folder\\Uninstall.exe\"" ] ||
        fail "UninstallString is $(entry_value UninstallString)"
    [ "$(entry_value DisplayIcon)" = "$folder\\lumarest.exe" ] || fail "DisplayIcon is \"$(entry_value DisplayIcon)\""
    ! registry_has 'HKLM\Software\Ravelto' || fail "HKLM\\Software\\Ravelto is there"
    shortcut_points_at "$folder" || fail "the Start-menu shortcut does not point into $folder"
}
credentials_stored() { wine "$credentials" count </dev/null 2>>"$work/credentials.log" | tr -d '\r'; }
keeps_user_data() {
    [ -f "$root/obs-source.json" ] || fail "the storage root lost obs-source.json"
    [ "$(credentials_stored)" = 2 ] || fail "$(credentials_stored) of the program's 2 secrets are left"
}
# expect_removed FOLDER...: no such folder, no entry, no shortcuts, no vendor key.
expect_removed() {
    local folder
    for folder in "$@"; do
        # The uninstaller goes on from a copy of itself in the temporary folder.
        until_true 60 sh -c "! test -e '$(host_path "$folder")'" || fail "$folder is left: $(ls -R "$(host_path "$folder")")"
    done
    ! registry_has "$entry_key" || fail "the uninstall entry is left"
    ! registry_has 'HKLM\Software\Ravelto' || fail "HKLM\\Software\\Ravelto is left"
    [ ! -e "$programs/Lumarest" ] || fail "the Start-menu folder is left: $(ls "$programs/Lumarest")"
}
uninstall() {
    wine "$(host_path "$1")/Uninstall.exe" /S </dev/null >>"$work/install.log" 2>&1 || fail "the uninstaller failed"
}
# Interactively: the uninstaller's window (its question, then its pages) other than the window SKIP.
start_uninstaller() { wine "$(host_path "$1")/Uninstall.exe" </dev/null >>"$work/install.log" 2>&1 & }
uninstaller_window() { xdotool search --onlyvisible --name '^Удаление Lumarest' | grep -vx "${1:-none}" | head -1; }
next_uninstaller_window() {
    until_true 60 sh -c "xdotool search --onlyvisible --name '^Удаление Lumarest' | grep -vxq '${1:-none}'" ||
        fail "no window of the uninstaller"
    uninstaller_window "${1:-}"
}
# Return (the default button of each page) until WINDOW is gone; a page that is busy ignores it.
press_return_until_closed() {
    local end=$((SECONDS + 120))
    while xdotool getwindowname "$1" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || fail "the uninstaller's window stayed open"
        xdotool windowfocus --sync "$1" key Return >/dev/null 2>&1 || true
        sleep 0.5
    done
}
start_program() {
    wine "$(host_path "$1")/lumarest.exe" </dev/null >>"$work/program.log" 2>&1 &
    running=$!
    until_true 120 xdotool search --onlyvisible --name "^LumarestWin $version\$" ||
        fail "the program showed no window; shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1)" \
            "$(tail -20 "$work/program.log")"
    until_true 30 test -f "$root/obs-source.json" || fail "the program made no storage root in $root"
}
quit_program() {
    kill -0 "$running" || fail "the program ended"
    kill "$running"
    until_true 30 sh -c "! kill -0 $running" || fail "the program did not end"
}
echo "fresh install of $version into $custom_folder"
[ "$(run_installer "$older" "/D=$custom_folder")" = 0 ] || fail "the install failed"
expect_installed "$custom_folder" "$version" "$work/older.tree"

echo "upgrade while the program runs: refused silently and, asked, cancelled; nothing changed"
start_program "$custom_folder"
wine "$credentials" save </dev/null >>"$work/credentials.log" 2>&1 || fail "program_credentials could not save"
keeps_user_data
snapshot() {
    (cd "$(host_path "$custom_folder")" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
    read_entry
    sha256sum "$work/entry.txt" "$programs/Lumarest/"*
}
snapshot >"$work/before-refusal"
status=$(run_installer "$newer")
[ "$status" != 0 ] || fail "the upgrade beside the running program reported success"
snapshot | diff "$work/before-refusal" - >"$work/refusal.diff" || fail "the refused upgrade changed: $(cat "$work/refusal.diff")"
# Interactively it asks to quit the program; cancelled, it ends the same way.
wine "$newer" </dev/null >>"$work/install.log" 2>&1 &
installer=$!
until_true 60 xdotool search --onlyvisible --name '^Установка Lumarest' || fail "the interactive installer asked nothing"
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Установка Lumarest' | head -1)" key Escape
until_true 60 sh -c "! kill -0 $installer" || fail "the interactive installer went on after its question was cancelled"
status=0
wait "$installer" || status=$?
[ "$status" != 0 ] || fail "the cancelled upgrade reported success"
snapshot | diff "$work/before-refusal" - >"$work/refusal.diff" || fail "the cancelled upgrade changed: $(cat "$work/refusal.diff")"
quit_program

echo "upgrade to $next without /D: into the same folder, without obsolete.txt"
[ "$(run_installer "$newer")" = 0 ] || fail "the upgrade failed"
expect_installed "$custom_folder" "$next" "$work/newer.tree"
[ ! -e "$(host_path "$default_folder")" ] || fail "the upgrade also installed into $default_folder"
keeps_user_data

echo "silent uninstall: the folder and its empty parent, the entry and the shortcuts go; the data stays"
uninstall "$custom_folder"
expect_removed "$custom_folder" "$custom_parent"
keeps_user_data

echo "the same upgrade in the default folder"
[ "$(run_installer "$older")" = 0 ] || fail "the install into the default folder failed"
expect_installed "$default_folder" "$version" "$work/older.tree"
[ "$(run_installer "$newer")" = 0 ] || fail "the upgrade in the default folder failed"
expect_installed "$default_folder" "$next" "$work/newer.tree"
keeps_user_data

echo "interactive uninstall beside the running program: it waits, then removes the program and, checked, its data"
start_program "$default_folder"
start_uninstaller "$default_folder"
question=$(next_uninstaller_window)
expect_installed "$default_folder" "$next" "$work/newer.tree"
quit_program
# Retry; on the components page Space checks the data's box (unchecked it would keep the data).
xdotool windowfocus --sync "$question" key Return
page=$(next_uninstaller_window "$question")
xdotool windowfocus --sync "$page" key space
press_return_until_closed "$page"
expect_removed "$default_folder"
[ ! -e "$local_app_data/Ravelto" ] || fail "the storage root is left: $(ls -R "$local_app_data/Ravelto")"
[ "$(credentials_stored)" = 0 ] || fail "$(credentials_stored) of the program's secrets are left"
echo "PASS"
