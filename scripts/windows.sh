#!/usr/bin/env bash
# Cross-builds the builder and the book tool for 64-bit Windows (scripts/cross-build-windows.sh), then runs their
# end-to-end tests, built for Linux into build/, against them under Wine, with the same expected bytes. What the
# Windows builder cannot do there (POSIX signals, a FIFO that Wine shows as a plain file) skips, saying why.
# Arguments go to ctest.
# Usage: scripts/windows.sh [CTEST_ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."
# wine64 alone, without the 32-bit half, is all a 64-bit program needs.
scripts/install-deps.sh wine64
scripts/cross-build-windows.sh

end_to_end=(test_builder_exe test_builder_collections test_builder_files test_builder_damage test_builder_limits
            test_builder_filters test_tool_exe)
targets=()
for test in "${end_to_end[@]}"; do
    targets+=(--target "$test")
done
scripts/setup.sh "${targets[@]}" polyglot

# A prefix of our own, made once; no display, so that Wine never tries to open a window (CI has none), and no
# Mono or Gecko, which it would offer to install.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the arguments and file names it is given into Windows text by the locale's character set: UTF-8,
# as the tests write them, whatever locale (or none, as in CI) this script was started with.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    # The server that made the prefix lingers a few seconds; a second one for the prefix would not start.
    "$wineserver" -w
fi
# One server kept running for every start of the builder, which otherwise each pay for starting their own.
"$wineserver" -p
trap '"$wineserver" -k' EXIT

export ZBOOK_BUILDER_COMMAND="\"$wine\" \"$PWD/build-windows/bin/ZELKOR-Book-Builder.exe\""
export ZBOOK_TOOL_COMMAND="\"$wine\" \"$PWD/build-windows/bin/ZELKOR-Book-Tool.exe\""
pattern="^($(IFS='|'; echo "${end_to_end[*]}"))\$"
scripts/ctest.sh build -R "$pattern" "$@" </dev/null
