#!/usr/bin/env bash
# package_install.sh DEB ARTIFACTS
# Installs the Debian package with apt into a throw-away copy of a clean Debian 12 root and checks the
# installation there (package_root_check.sh): the root is made once per machine with debootstrap and
# cached outside the clone (about 120 MB in /var/cache/lumarest/package-bookworm); every run works on
# an overlay of it that is gone afterwards. The packages apt downloads are kept in a cache folder
# beside it, so a cached run needs the network only when the mirror moved on. Needs root.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/scripts/debian_root.sh
source "$here/debian_root.sh"
deb="$(realpath "$1")"
artifacts="$(realpath -m "$2")"
suite=bookworm
# What the check itself needs inside the root; the program's own dependencies come from its package.
packages=(xvfb x11-utils x11-apps xdotool dbus gnome-keyring libsecret-tools iproute2)
root="${LUMAREST_PACKAGE_ROOT:-$(debian_cache_folder package-bookworm)}"
archives="$root.apt-archives"

elapsed() { echo "$(($(date +%s%N) / 1000000 - $1))"; }

entry="$(mktemp --suffix=.desktop)"
program="$(mktemp)"
trap 'rm -f "$entry" "$program"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/lumarest.desktop >"$entry"
desktop-file-validate "$entry" || {
    echo "the package's desktop entry is not valid" >&2
    exit 1
}

# A package is never a developer build: the installed program must not fall back to the tree it was
# built from, so its binary does not even hold that folder's name.
source_root="$(cd "$here/../.." && pwd)"
grep -qx 'LUMAREST_DEVELOPER_BUILD:BOOL=OFF' "$(dirname "$deb")/CMakeCache.txt" || {
    echo "the package was configured as a developer build" >&2
    exit 1
}
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/lumarest >"$program"
if LC_ALL=C grep -qaP "\Q$source_root\E\x00" "$program"; then
    echo "the packaged program names its source tree $source_root" >&2
    exit 1
fi

started=$(($(date +%s%N) / 1000000))
digest="$(debian_recipe_digest "$suite" "${packages[@]}")"
(debian_root_prepare "$root" "$digest" "$suite" "${packages[@]}")
echo "root ready in $(elapsed "$started") ms: $root"

# A clean root: none of the program's libraries may be there before the package brings them.
if chroot "$root" dpkg-query -W -f='${Status}\n' libqt6widgets6 2>/dev/null | grep -q installed; then
    echo "the root is not clean: it already holds Qt" >&2
    exit 1
fi

mkdir -p "$archives/partial" "$artifacts"
started=$(($(date +%s%N) / 1000000))
status=0
(debian_root_run --fresh "$root" "$(dirname "$deb")" "$here" "$artifacts" "$archives=/var/cache/apt/archives" -- \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    /bin/bash "$here/package_root_check.sh" "$deb" "$artifacts") || status=$?
# The screen as the check last saw it, passed or failed.
if [[ -f "$artifacts/package-window.xwd" ]] && command -v convert >/dev/null; then
    convert "xwd:$artifacts/package-window.xwd" "$artifacts/package-window.png" && rm "$artifacts/package-window.xwd"
fi
((status == 0)) || exit "$status"
echo "installed and checked in $(elapsed "$started") ms"
