#!/usr/bin/env bash
# package_lintian.sh DEB NOTICES
# Debian's own checks of the package (lintian: no error and no warning), and the notices file naming
# the copyright file of every package the program depends on, so that a new dependency is not shipped
# without its notice.
set -euo pipefail
deb="$1" notices="$2"

lintian --fail-on error,warning --display-info "$deb"

missing=0
# Depends: "a (>= 1), b | c, d": every name; the Qt ABI names are virtual packages without files.
for package in $(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sort -u); do
    case "$package" in *-abi) continue ;; esac
    if ! grep -qF "/usr/share/doc/$package/copyright" "$notices"; then
        echo "$notices does not name /usr/share/doc/$package/copyright of the dependency $package" >&2
        missing=1
    fi
done
exit "$missing"
