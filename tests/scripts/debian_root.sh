# shellcheck shell=bash
# Debian roots for tests, made once per machine with debootstrap and cached outside the clone.
# Sourced by the scripts that need one (obs_chroot.sh, package_install.sh); they need root.
#
#   debian_cache_folder NAME     /var/cache/lumarest/NAME (root) or ${XDG_CACHE_HOME:-~/.cache}/lumarest/NAME
#   debian_mirror                the Debian mirror the host's apt uses; LUMAREST_DEBIAN_MIRROR overrides it
#   debian_recipe_digest SUITE PACKAGES...
#                                the digest of a root of SUITE with PACKAGES from debian_mirror
#   debian_root_prepare ROOT DIGEST SUITE PACKAGES...
#                                makes ROOT (SUITE, minbase, with PACKAGES) unless its marker holds DIGEST;
#                                holds ROOT.lock on descriptor 9 until the caller ends, so one maker at
#                                a time and a second caller waits and then finds it ready
#   debian_root_ready ROOT DIGEST
#   debian_root_run [--fresh] ROOT [BIND...] -- CMD...
#                                becomes CMD inside ROOT (the same process, so its PID is the command's).
#                                BIND is a host folder, visible inside at the same path, or HOST=INSIDE.
#                                --fresh runs on a throw-away copy: an overlay whose changes live in a
#                                tmpfs and are gone with the command, so ROOT stays as it was made.
#
# Every command runs in a mount namespace of its own (unshare) with /proc, /sys, a new devpts, a
# /dev/shm tmpfs and the bound folders mounted there. The kernel drops the namespace with its last
# process, so nothing stays mounted on the host, even after a SIGKILL.

debian_cache_folder() {
    if ((EUID == 0)); then
        echo "/var/cache/lumarest/$1"
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/lumarest/$1"
    fi
}

# deb822 .sources or one-line lists; deb.debian.org when the host names none.
debian_mirror() {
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

debian_recipe_digest() { printf '%s\n' "$1" "$(debian_mirror)" "${@:2}" | sha256sum | cut -d' ' -f1; }

debian_root_ready() { [[ -f "$1/.lumarest-ready" && "$(cat "$1/.lumarest-ready")" == "$2" ]]; }

debian_root_run() {
    local fresh=0
    if [[ "$1" == --fresh ]]; then
        fresh=1
        shift
    fi
    local root="$1"
    shift
    # The overlay's mount point: empty on the host, where each namespace mounts its own copy.
    ((fresh)) && mkdir -p "$root.fresh"
    exec unshare --mount --propagation private -- /bin/bash -c '
        set -e
        fresh="$1" root="$2"
        shift 2
        if ((fresh)); then
            mount -t tmpfs -o mode=0755 tmpfs "$root.fresh"
            mkdir "$root.fresh/upper" "$root.fresh/work" "$root.fresh/merged"
            mount -t overlay overlay \
                -o "lowerdir=$root,upperdir=$root.fresh/upper,workdir=$root.fresh/work" "$root.fresh/merged"
            root="$root.fresh/merged"
        fi
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mkdir -p "$root/dev/pts" "$root/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        while (($#)) && [[ "$1" != -- ]]; do
            if [[ -n "$1" ]]; then
                host="${1%%=*}" inside="${1#*=}"
                mkdir -p "$root$inside"
                mount --bind "$host" "$root$inside"
            fi
            shift
        done
        shift
        exec chroot "$root" "$@"
    ' bash "$fresh" "$root" "$@"
}

debian_root_make() {
    local root="$1" suite="$2"
    shift 2
    command -v debootstrap >/dev/null || {
        echo "debootstrap is missing (scripts/packages.txt)" >&2
        return 1
    }
    local source
    source="$(debian_mirror)"
    # A suite newer than the host's debootstrap (forky on Debian 12) is made as sid is.
    local script="$suite"
    [[ -e "${DEBOOTSTRAP_DIR:-/usr/share/debootstrap}/scripts/$suite" ]] || script=sid
    echo "making the $suite root in $root from $source" >&2
    rm -rf "$root"
    mkdir -p "$root"
    # debootstrap mounts /proc and /sys in the target itself; its own namespace takes them down with it.
    unshare --mount --propagation private -- \
        debootstrap --variant=minbase --merged-usr "$suite" "$root" "$source" "$script" >&2
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The Release of a suite that moves (testing, unstable) is valid for a week only, and a mirror or
    # a clock may be older than that: apt inside this root alone stops checking it. debootstrap itself
    # checks only the signature.
    if grep -q '^Valid-Until:' "$root"/var/lib/apt/lists/*Release 2>/dev/null; then
        echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99lumarest-valid-until"
    fi
    # No service may start inside the root while packages are installed.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod +x "$root/usr/sbin/policy-rc.d"
    (debian_root_run "$root" -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        LANG=C.UTF-8 /bin/sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends $* && apt-get clean") >&2
}

debian_root_prepare() {
    local root="$1" digest="$2"
    shift 2
    ((EUID == 0)) || {
        echo "making a Debian root needs root (debootstrap, chroot)" >&2
        return 1
    }
    mkdir -p "$(dirname "$root")"
    exec 9>"$root.lock"
    flock 9
    if ! debian_root_ready "$root" "$digest"; then
        rm -f "$root/.lumarest-ready"
        debian_root_make "$root" "$@"
        echo "$digest" >"$root/.lumarest-ready"
    fi
}
