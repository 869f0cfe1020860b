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
# changed.
#
# Every process in the chroot runs in a mount namespace of its own (unshare) with /proc, /sys, a new
# devpts, a /dev/shm tmpfs and the bound folder mounted there. The kernel drops the namespace with its
# last process, so nothing stays mounted on the host, even after a SIGKILL.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
suite=trixie
packages=(obs-studio obs-plugins libobs-dev gcc libc6-dev pkg-config xvfb libgl1-mesa-dri)
stub_dir=/opt/lumarest
stub_so="$stub_dir/lumarest-browser-stub.so"

if [[ -n "${LUMAREST_OBS30_ROOT:-}" ]]; then
    root="$LUMAREST_OBS30_ROOT"
elif ((EUID == 0)); then
    root=/var/cache/lumarest/obs30-trixie
else
    root="${XDG_CACHE_HOME:-$HOME/.cache}/lumarest/obs30-trixie"
fi
marker="$root/.lumarest-ready"

# What the chroot is made of; a change here makes it again.
recipe() {
    printf '%s\n' "$suite" "$(mirror)" "${packages[@]}"
}

# The Debian mirror the host's apt uses (deb822 .sources or one-line lists), deb.debian.org otherwise.
mirror() {
    if [[ -n "${LUMAREST_DEBIAN_MIRROR:-}" ]]; then
        echo "$LUMAREST_DEBIAN_MIRROR"
        return
    fi
    local found
    found="$(
        {
            cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
                sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
            cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
                sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p'
        } | grep -E '^https?://' | grep -E '/debian/?$' | head -n 1
    )"
    echo "${found:-http://deb.debian.org/debian}"
}

recipe_digest() { recipe | sha256sum | cut -d' ' -f1; }

ready() { [[ -f "$marker" && "$(cat "$marker")" == "$(recipe_digest)" ]]; }

# Becomes "$@" inside the chroot in a private mount namespace (the same process, so its PID is the
# command's). $1 is a host folder to bind at the same path, or "" for none.
run_inside() {
    local bind="$1"
    shift
    exec unshare --mount --propagation private -- /bin/sh -c '
        set -e
        root="$1" bind="$2"
        shift 2
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mkdir -p "$root/dev/pts" "$root/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        if [ -n "$bind" ]; then
            mkdir -p "$root$bind"
            mount --bind "$bind" "$root$bind"
        fi
        exec chroot "$root" "$@"
    ' sh "$root" "$bind" "$@"
}

make_chroot() {
    ((EUID == 0)) || {
        echo "making the OBS 30 chroot needs root (debootstrap, chroot)" >&2
        exit 1
    }
    command -v debootstrap >/dev/null || {
        echo "debootstrap is missing (scripts/packages.txt)" >&2
        exit 1
    }
    local source
    source="$(mirror)"
    echo "making the $suite chroot in $root from $source" >&2
    rm -rf "$root"
    mkdir -p "$root"
    # debootstrap mounts /proc and /sys in the target itself; its own namespace takes them down with it.
    unshare --mount --propagation private -- \
        debootstrap --variant=minbase --merged-usr "$suite" "$root" "$source" >&2
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # No service may start inside the chroot while packages are installed.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod +x "$root/usr/sbin/policy-rc.d"
    (run_inside "" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 \
        /bin/sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends ${packages[*]} && apt-get clean") >&2
    rm -rf "$root/var/lib/apt/lists/"*
}

# The stand-in plugin, compiled inside the chroot against its libobs; again only when its source changed.
build_stub() {
    if [[ -f "$root$stub_so" ]] && cmp -s "$here/obs_browser_stub.c" "$root$stub_dir/obs_browser_stub.c"; then
        return
    fi
    mkdir -p "$root$stub_dir"
    cp "$here/obs_browser_stub.c" "$root$stub_dir/obs_browser_stub.new.c"
    (run_inside "" /bin/sh -c "cc -shared -fPIC -O2 -o $stub_so.new $stub_dir/obs_browser_stub.new.c \$(pkg-config --cflags --libs libobs)")
    mv "$root$stub_dir/obs_browser_stub.new.c" "$root$stub_dir/obs_browser_stub.c"
    mv "$root$stub_so.new" "$root$stub_so"
}

prepare() {
    mkdir -p "$(dirname "$root")"
    # One maker at a time; a second caller waits and then finds the chroot ready.
    exec 9>"$root.lock"
    flock 9
    if ! ready; then
        rm -f "$marker"
        make_chroot
        recipe_digest >"$marker"
    fi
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
        run_inside "$bind" "$@"
        ;;
    *)
        echo "usage: $0 prepare|root|run BIND CMD..." >&2
        exit 2
        ;;
esac
