#!/usr/bin/env bash
# Remakes the PNG icons in packaging/icons/ from the SVG, which is the one drawn by hand.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
for size in 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" org.zelkor.bookcreator.svg -o "${size}x${size}.png"
done
