#!/usr/bin/env bash
# Renders the real window under a virtual X display and saves it as a PNG (default: docs/window.png).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh xvfb xauth x11-utils imagemagick fonts-dejavu-core
out=$(realpath -m "${1:-docs/window.png}")
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    build/bin/ZELKOR-Book-Creator &
    app=$!
    geometry=
    for _ in $(seq 50); do
        geometry=$(xwininfo -name "Polyglot Book Creator" 2>/dev/null |
                   awk "/Width:/ {w=\$2} /Height:/ {h=\$2} END {if (w) print w \"x\" h \"+0+0\"}") && [ -n "$geometry" ] && break
        sleep 0.2
    done
    sleep 1  # the window exists; let it finish painting
    # With no window manager the window sits at the top left corner of the screen.
    import -window root -crop "$geometry" +repage "$1"
    kill "$app"
    wait "$app" 2>/dev/null || true' bash "$out"
echo "saved $out"
