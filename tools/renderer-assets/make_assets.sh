#!/usr/bin/env bash
# Rebuilds the binary assets of the built-in overlay design from sources in this folder and Debian
# packages: the waiting picture (librsvg2-bin, imagemagick, fonts-noto-core) and the two web fonts
# (woff2 from fonts-noto-core). The results are committed; run this only after changing a source.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../server/public/club/broadcast-renderer/assets"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

rsvg-convert --width 1920 --height 1080 "$here/waiting-fallback.svg" --output "$work/waiting.png"
# A faint grain keeps the dark gradients from banding once JPEG-compressed.
/usr/bin/convert "$work/waiting.png" -seed 7 -attenuate 0.35 +noise Gaussian -strip \
    -sampling-factor 4:2:0 -interlace JPEG -quality 90 "$out/waiting-fallback.jpg"

for weight in Regular Bold; do
    name="noto-sans-display-$(echo "$weight" | tr 'A-Z' 'a-z')"
    cp "/usr/share/fonts/truetype/noto/NotoSansDisplay-$weight.ttf" "$work/$name.ttf"
    woff2_compress "$work/$name.ttf" >/dev/null
    cp "$work/$name.woff2" "$out/$name.woff2"
done
