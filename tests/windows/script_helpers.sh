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
