#!/usr/bin/env bash
# Remakes the PNG icons in packaging/icons/ from the SVG, which is the one drawn by hand, and the Windows icon
# (org.zelkor.bookcreator.ico, built into the window's .exe) with the small sizes Explorer and the taskbar ask for.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
command -v icotool >/dev/null || { echo "icotool is missing: apt-get install icoutils" >&2; exit 1; }
for size in 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" org.zelkor.bookcreator.svg -o "${size}x${size}.png"
done
small=$(mktemp -d)
trap 'rm -r "$small"' EXIT
for size in 16 24 32; do
    rsvg-convert -w "$size" -h "$size" org.zelkor.bookcreator.svg -o "$small/${size}x${size}.png"
done
# 256 stays PNG inside the icon, as Windows reads it; the rest as bitmaps, which every reader takes.
icotool -c -o org.zelkor.bookcreator.ico "$small"/16x16.png "$small"/24x24.png "$small"/32x32.png 48x48.png \
    64x64.png 128x128.png -r 256x256.png
