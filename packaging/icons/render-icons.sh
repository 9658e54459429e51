#!/usr/bin/env bash
# Renders the application icon's PNG sizes for the hicolor theme from its vector source with
# rsvg-convert (Debian package librsvg2-bin). The PNGs are committed, so a build never needs
# this; run it after changing the source and commit both.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
name="com.zandl_audio.Orvan"

command -v rsvg-convert >/dev/null || { echo "render-icons: rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for size in 16 32 48 64 128 256; do
    mkdir -p "$here/${size}x${size}"
    rsvg-convert --width "$size" --height "$size" --output "$work/$name.png" "$here/$name.svg"
    mv "$work/$name.png" "$here/${size}x${size}/$name.png"
    echo "render-icons: ${size}x${size}/$name.png $(wc -c < "$here/${size}x${size}/$name.png") bytes"
done
