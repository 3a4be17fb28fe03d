#!/usr/bin/env bash
# What the scripts say where a new user needs it most: start.sh on a Qt platform that shows nothing says so, and how
# to see the window, before it builds; install-deps.sh without root and without sudo names the command to run as
# root. Each runs with stand-ins for what it would build, start or install, so nothing is built or installed.
# Usage: test_script_messages.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    printf 'FAIL: %s\n' "$1" >&2
    printf '%s\n' "$2" | sed 's/^/    /' >&2
    exit 1
}

# start.sh from a copy of the tree whose setup.sh and application only say that they ran.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/bin"
cp "$source_dir/scripts/start.sh" "$tree/scripts/"
printf '#!/bin/sh\necho setup ran\n' >"$tree/scripts/setup.sh"
printf '#!/bin/sh\necho "application ran: $*"\n' >"$tree/build/bin/ZELKOR-Book-Creator"
chmod +x "$tree/scripts/setup.sh" "$tree/build/bin/ZELKOR-Book-Creator"
start() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1; }

while IFS='|' read -r name platform; do
    out=$(start ${platform:+"QT_QPA_PLATFORM=$platform"} bash "$tree/scripts/start.sh" ${name:+-platform "$name"})
    shown=${name:-${platform%%:*}}
    expected="start.sh: on Qt's $shown platform nothing will be shown: the window runs unseen until stopped (Ctrl-C). To see it without a desktop, scripts/screenshot.sh renders it under a virtual display and saves it as a PNG (docs/window.png)."
    [ "$(sed -n 1p <<<"$out")" = "$expected" ] && [ "$(sed -n 2p <<<"$out")" = "setup ran" ] &&
        [ "$(sed -n 3p <<<"$out")" = "application ran: ${name:+-platform $name}" ] ||
        fail "start.sh with QT_QPA_PLATFORM=$platform ${name:+-platform $name}: the notice first, then the start" "$out"
done <<'CASES'
|offscreen
|offscreen:fontengine=freetype
|minimal
offscreen|xcb
CASES
out=$(start DISPLAY=:0 bash "$tree/scripts/start.sh")
[ "$out" = "$(printf 'setup ran\napplication ran: ')" ] || fail "start.sh with a display: no notice" "$out"
out=$(start DISPLAY=:0 bash "$tree/scripts/start.sh" -platform xcb)
[ "$(sed -n 1p <<<"$out")" = "setup ran" ] || fail "start.sh on xcb: no notice" "$out"

# install-deps.sh as a user that is not root, where sudo is not installed and nothing is: a PATH of stand-ins.
stubs=$work/stubs
mkdir "$stubs"
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$stubs/id"
printf '#!/bin/sh\necho apt-get ran\n' >"$stubs/apt-get"
chmod +x "$stubs"/*
ln -s "$(command -v grep)" "$stubs/grep"
status=0
out=$(PATH=$stubs "$BASH" "$source_dir/scripts/install-deps.sh" wine64 2>&1) || status=$?
packages="g++ cmake make qt6-base-dev fonts-dejavu-core libarchive-dev zlib1g-dev wine64"
expected="install-deps.sh: missing Debian packages: $packages
install-deps.sh: installing them needs root, and sudo is not installed; as root, run
    apt-get update && apt-get install -y --no-install-recommends $packages
install-deps.sh: then run the same command again"
[ "$status" = 1 ] && [ "$out" = "$expected" ] || fail "install-deps.sh without root or sudo (exit $status)" "$out"
echo "PASS: the scripts' messages"
