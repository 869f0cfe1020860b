#!/usr/bin/env bash
# OBS Studio 30 for tests: a Debian 13 (trixie) chroot, made once per machine and cached outside the
# clone, with the browser_source stand-in built inside it against its own libobs.
#
#   obs30_chroot.sh prepare      makes or updates the chroot (needs root), prints its folder
#   obs30_chroot.sh root         prints the folder of a ready chroot, fails when there is none
#   obs30_chroot.sh run BIND CMD...
#                                runs CMD inside the chroot, with the host folder BIND visible at
#                                the same absolute path
#
# The chroot lives in /var/cache/lumarest/obs30-trixie (root) or ${XDG_CACHE_HOME:-~/.cache}/lumarest
# (anyone else); LUMAREST_OBS30_ROOT overrides it. It counts as made only once the marker file holds
# this recipe's digest: a half-made one (an interrupted run) or one made by another recipe is made
# again from scratch. A ready one costs about a second: the stand-in is rebuilt only when its source
# changed. Mounts and namespaces: see debian_root.sh.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/scripts/debian_root.sh
source "$here/debian_root.sh"
suite=trixie
packages=(obs-studio obs-plugins libobs-dev gcc libc6-dev pkg-config xvfb libgl1-mesa-dri)
stub_dir=/opt/lumarest
stub_so="$stub_dir/lumarest-browser-stub.so"
root="${LUMAREST_OBS30_ROOT:-$(debian_cache_folder obs30-trixie)}"

# What the chroot is made of; a change here makes it again.
recipe_digest() { debian_recipe_digest "$suite" "${packages[@]}"; }

ready() { debian_root_ready "$root" "$(recipe_digest)"; }

# The stand-in plugin, compiled inside the chroot against its libobs; again only when its source changed.
build_stub() {
    if [[ -f "$root$stub_so" ]] && cmp -s "$here/obs_browser_stub.c" "$root$stub_dir/obs_browser_stub.c"; then
        return
    fi
    mkdir -p "$root$stub_dir"
    cp "$here/obs_browser_stub.c" "$root$stub_dir/obs_browser_stub.new.c"
    (debian_root_run "$root" -- /bin/sh -c "cc -shared -fPIC -O2 -o $stub_so.new $stub_dir/obs_browser_stub.new.c \$(pkg-config --cflags --libs libobs)")
    mv "$root$stub_dir/obs_browser_stub.new.c" "$root$stub_dir/obs_browser_stub.c"
    mv "$root$stub_so.new" "$root$stub_so"
}

prepare() {
    debian_root_prepare "$root" "$(recipe_digest)" "$suite" "${packages[@]}"
    build_stub
    echo "$root"
}

command="${1:-}"
shift || true
case "$command" in
    prepare) prepare ;;
    root)
        ready || {
            echo "no OBS 30 chroot in $root: run $0 prepare" >&2
            exit 1
        }
        echo "$root"
        ;;
    run)
        ready || {
            echo "no OBS 30 chroot in $root: run $0 prepare" >&2
            exit 1
        }
        (($# >= 2)) || {
            echo "usage: $0 run BIND CMD..." >&2
            exit 2
        }
        bind="$1"
        shift
        debian_root_run "$root" "$bind" -- "$@"
        ;;
    *)
        echo "usage: $0 prepare|root|run BIND CMD..." >&2
        exit 2
        ;;
esac
