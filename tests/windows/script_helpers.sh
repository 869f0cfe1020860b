# shellcheck shell=bash
# Shell helpers of the scripts that run the Windows program under Wine; sourced, not run.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# until_true SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; fails after SECONDS.
until_true() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.2
    done
}
# The Windows path of a host path, through Wine's Z: drive.
windows_path() { echo "Z:$1" | tr / '\\'; }
# wine_environment DIR: exports the environment of the Wine session kept in DIR: its prefix, no debug
# output, no Mono, Gecko, debugger or menu builder (which would write menus, .desktop files and icons
# into the home folder), and a home and XDG folders of its own in DIR, so that Wine keeps every file
# it writes inside DIR.
wine_environment() {
    export WINEPREFIX=$1/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
    export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_DATA_HOME=$1/home/.local/share XDG_CACHE_HOME=$1/home/.cache
}
# start_wine_session DIR: starts the Wine session of DIR (wine_session.sh) and exports its environment
# for the wine commands that follow; the caller stops it.
start_wine_session() {
    "$(dirname "${BASH_SOURCE[0]}")/wine_session.sh" start "$1"
    wine_environment "$1"
    export DISPLAY=:$(cat "$1/display")
    # The window's fonts, Segoe UI and Consolas, come with Windows but not with Wine. Wine's stand-ins
    # for missing families draw no text in line edits (the port and the pairing code), so the prefix
    # maps both to fonts of this machine, as Windows would have them.
    local font
    for font in 'Segoe UI=DejaVu Sans' 'Consolas=DejaVu Sans Mono'; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${font%%=*}" /d "${font#*=}" /f </dev/null >/dev/null 2>&1
    done
}
# program_folder KIND ARG LOG: the folder of the program under test: ARG itself (KIND "folder"), or where
# the installer ARG puts it when run silently (KIND "installer"), its output in LOG.
program_folder() {
    if [ "$1" = installer ]; then
        wine "$2" /S </dev/null >"$3" 2>&1
        echo "$WINEPREFIX/drive_c/Program Files/Lumarest"
    else
        echo "$2"
    fi
}
