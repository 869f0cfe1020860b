#!/usr/bin/env bash
# A newer OBS Studio for tests: a Debian chroot per release, made once per machine and cached outside
# the clone, with the browser_source stand-in built inside it against its own libobs.
#
#   obs_chroot.sh RELEASE prepare    makes or updates the chroot (needs root), prints its folder
#   obs_chroot.sh RELEASE root       prints the folder of a ready chroot, fails when there is none
#   obs_chroot.sh RELEASE run BIND CMD...
#                                    runs CMD inside the chroot, with the host folder BIND visible at
#                                    the same absolute path
#
# RELEASE is the OBS release and names the Debian suite that carries it: 30 is Debian 13 (trixie,
# OBS 30.2.3), 32 is Debian unstable (sid, OBS 32.2). The chroot lives in
# /var/cache/lumarest/obs<RELEASE>-<suite> (root) or ${XDG_CACHE_HOME:-~/.cache}/lumarest (anyone
# else); LUMAREST_OBS<RELEASE>_ROOT overrides it. It counts as made only once the marker file holds
# this recipe's digest: a half-made one (an interrupted run) or one made by another recipe is made
# again from scratch. A ready one costs about a second: the stand-in is rebuilt only when its source
# changed. Mounts and namespaces: see debian_root.sh.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/scripts/debian_root.sh
source "$here/debian_root.sh"
release="${1:-}"
case "$release" in
    30) suite=trixie ;;
    32) suite=sid ;;
    *)
        echo "usage: $0 30|32 prepare|root|run BIND CMD..." >&2
        exit 2
        ;;
esac
shift
packages=(obs-studio obs-plugins libobs-dev gcc libc6-dev pkg-config xvfb libgl1-mesa-dri)
stub_dir=/opt/lumarest
stub_so="$stub_dir/lumarest-browser-stub.so"
root_variable="LUMAREST_OBS${release}_ROOT"
root="${!root_variable:-$(debian_cache_folder "obs$release-$suite")}"

# What the chroot is made of; a change here makes it again.
recipe_digest() { debian_recipe_digest "$suite" "${packages[@]}"; }

ready() { debian_root_ready "$root" "$(recipe_digest)"; }

# The stand-in plugin, compiled inside the chroot against its libobs; again only when its source
# changed. OBS 32's libobs.pc names /usr/include while its headers lie in /usr/include/obs, so the
# folder that holds obs-module.h is added to what pkg-config gives.
build_stub() {
    if [[ -f "$root$stub_so" ]] && cmp -s "$here/obs_browser_stub.c" "$root$stub_dir/obs_browser_stub.c"; then
        return
    fi
    mkdir -p "$root$stub_dir"
    cp "$here/obs_browser_stub.c" "$root$stub_dir/obs_browser_stub.new.c"
    (debian_root_run "$root" -- /bin/sh -c "
        set -e
        headers=\$(dirname \"\$(find /usr/include -name obs-module.h -print -quit)\")
        cc -shared -fPIC -O2 -I\"\$headers\" -o $stub_so.new $stub_dir/obs_browser_stub.new.c \$(pkg-config --cflags --libs libobs)")
    mv "$root$stub_dir/obs_browser_stub.new.c" "$root$stub_dir/obs_browser_stub.c"
    mv "$root$stub_so.new" "$root$stub_so"
}

prepare() {
    debian_root_prepare "$root" "$(recipe_digest)" "$suite" "${packages[@]}"
    build_stub
    echo "$root"
}

missing() {
    echo "no OBS $release chroot in $root: run $0 $release prepare" >&2
    exit 1
}

command="${1:-}"
shift || true
case "$command" in
    prepare) prepare ;;
    root)
        ready || missing
        echo "$root"
        ;;
    run)
        ready || missing
        (($# >= 2)) || {
            echo "usage: $0 $release run BIND CMD..." >&2
            exit 2
        }
        bind="$1"
        shift
        debian_root_run "$root" "$bind" -- "$@"
        ;;
    *)
        echo "usage: $0 30|32 prepare|root|run BIND CMD..." >&2
        exit 2
        ;;
esac
