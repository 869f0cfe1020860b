#!/usr/bin/env bash
# self_check_under_wine.sh WORK_DIR ARTIFACTS folder PROGRAM_DIR
# self_check_under_wine.sh WORK_DIR ARTIFACTS installer INSTALLER
# The Windows program's self-check under Wine, in a Wine session of its own in WORK_DIR: status 0, the
# report byte for byte, and its two screen captures beside it, each a bitmap of the window at its size
# that shows the window. The captures go to ARTIFACTS as PNG. The credential store is Wine's Credential
# Manager; the self-check leaves no credential there, nothing in the storage root and no temporary folder.
# Given the installer, it runs the program that a silent install put in Program Files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
artifacts=$2
kind=$3
session=$work/session
version=$(sed -n 's/^project(lumarest VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"
trap '"$here/wine_session.sh" stop "$session"' EXIT
source "$here/script_helpers.sh"
start_wine_session "$session"
program_dir=$(program_folder "$kind" "$4" "$work/install.log")
# The Windows platform plugin draws the real window that the captures copy.
unset QT_QPA_PLATFORM

local_app_data="$work/Пётр Иванов/AppData/Local"
mkdir -p "$local_app_data"
wine reg add 'HKCU\Volatile Environment' /v LOCALAPPDATA /d "$(windows_path "$local_app_data")" /f </dev/null >/dev/null 2>&1
temp_dir=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
temp_dir=$(winepath -u "$temp_dir" 2>/dev/null)
[ -d "$temp_dir" ] || fail "no temporary folder in the prefix ($temp_dir)"

# Wine's Credential Manager keeps its credentials in the registry, with a key it makes on first use.
credential_manager() { wine reg query 'HKCU\Software\Wine\Credential Manager' </dev/null 2>/dev/null | tr -d '\r' || true; }
if credential_manager | grep -q EncryptionKey; then fail "the fresh prefix has used the Credential Manager"; fi

# A Cyrillic folder: the report and the captures go through wide paths.
out="$work/отчёт самопроверки"
mkdir -p "$out"
started=$SECONDS
status=0
timeout 300 wine "$program_dir/lumarest.exe" --self-check "$(windows_path "$out/report.json")" </dev/null \
    >"$work/self-check.log" 2>&1 || status=$?
echo "self-check under Wine: status $status in $((SECONDS - started)) s"
[ "$status" -eq 0 ] || fail "the self-check ended with status $status: $(cat "$out/report.error.txt" 2>/dev/null)"

expected='{"gui": true, "assets": true, "readOnly": true, "secureStore": true, "singleInstance": true, '
expected+='"operatorWindowLayout": true, "operatorRoute": {"pairingCopy": true, "nextGameWithoutRepair": true, '
expected+='"dependentActions": true, "hidePreviousScene": true, "minimumWindow": true, "largerText125": true}, '
expected+="\"programVersion\": \"$version\", \"minimisedServerAlive\": true, \"offlineCachedDesign\": true}"
printf '%s' "$expected" | cmp -s - "$out/report.json" || fail "the report differs: $(cat "$out/report.json")"
listing=$(cd "$out" && ls | sort | tr '\n' ' ')
[ "$listing" = "operator-pairing.bmp operator-waiting.bmp report.json " ] ||
    fail "beside the report: $listing, not the two captures alone"

python3 "$here/check_capture.py" "$out/operator-pairing.bmp" 900 720 "$artifacts/operator-pairing.png" ||
    fail "operator-pairing.bmp"
python3 "$here/check_capture.py" "$out/operator-waiting.bmp" 760 660 "$artifacts/operator-waiting.png" ||
    fail "operator-waiting.bmp"

[ ! -e "$local_app_data/Ravelto" ] || fail "the self-check wrote into the storage root: $(find "$local_app_data/Ravelto")"
[ -z "$(find "$temp_dir" -maxdepth 1 -name 'lumarest-self-check-*')" ] || fail "the self-check left temporary folders"
credentials=$(credential_manager)
echo "$credentials" | grep -q EncryptionKey || fail "the self-check did not use the Credential Manager"
if echo "$credentials" | grep -qi 'graphics-selfcheck-'; then
    fail "the self-check left its probe in the Credential Manager: $credentials"
fi
echo "PASS"
