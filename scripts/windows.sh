#!/usr/bin/env bash
# Cross-builds the program for 64-bit Windows (scripts/cross-build-windows.sh, through the packages), then runs the
# end-to-end tests of the builder and the book tool, built for Linux into build/, against them under Wine, with the
# same expected bytes, and the window's tests, cross-built, under Wine too. What the Windows programs cannot do
# there (POSIX signals, a FIFO that Wine shows as a plain file, symbolic links) skips, saying why. Then the
# installer, installed and uninstalled. Arguments go to ctest.
# Usage: scripts/windows.sh [CTEST_ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."
# wine64 alone, without the 32-bit half, is all a 64-bit program needs; zstd, for a compressed input; fonts-wine,
# Wine's own fonts, for the window (below).
scripts/install-deps.sh wine64 zstd fonts-wine
# The packages cross-build the programs first.
packages=$(scripts/package-windows.sh)
installer=$(sed -n 2p <<<"$packages")

end_to_end=(test_builder_exe test_builder_collections test_builder_files test_builder_damage test_builder_limits
            test_builder_filters test_builder_counts test_tool_exe)
targets=()
for test in "${end_to_end[@]}"; do
    targets+=(--target "$test")
done
# The Linux builder and the game generator, for the installed builder's check below.
scripts/setup.sh "${targets[@]}" --target ZELKOR-Book-Builder --target generate_games polyglot

# A prefix of our own, made once; no display, so that Wine never tries to open a window (CI has none), and no
# Mono or Gecko, which it would offer to install.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the arguments and file names it is given into Windows text by the locale's character set: UTF-8,
# as the tests write them, whatever locale (or none, as in CI) this script was started with.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
# Makes the prefix WINEPREFIX where there is none, with Wine's own fonts (fonts-wine) in its Fonts folder, where
# Qt's Windows platform finds them: without them the window falls back to a serif font and leaves the text of
# its fields unpainted.
make_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] && return
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    # The server that made the prefix lingers a few seconds; a second one for the prefix would not start.
    "$wineserver" -w
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
}
make_prefix
# One server kept running for every start of the builder, which otherwise each pay for starting their own.
"$wineserver" -p
trap '"$wineserver" -k' EXIT
# A first program starts the prefix's services, which keep its standard output open for a while: a warm-up,
# so that they hold none of a test's.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

export ZBOOK_BUILDER_COMMAND="\"$wine\" \"$PWD/build-windows/bin/ZELKOR-Book-Builder.exe\""
export ZBOOK_TOOL_COMMAND="\"$wine\" \"$PWD/build-windows/bin/ZELKOR-Book-Tool.exe\""
pattern="^($(IFS='|'; echo "${end_to_end[*]}"))\$"
scripts/ctest.sh build -R "$pattern" "$@" </dev/null

# The window's tests, cross-built, on Qt's offscreen platform, as on Linux. Wine hands a Windows program no QT_*
# variable but turns WINEQT_* ones into QT_*; Qt Test writes to the console only when told to log to standard
# error. Qt's DLLs and the compiler's runtime come through WINEPATH (Wine's drive Z: is the root here), Qt's
# plugins from beside its DLLs, and the offscreen platform's fonts from the DejaVu the Linux tests have. A test
# that hangs fails after 5 minutes instead of holding the run up.
windows_prefix=$(sed -n 's/^ZELKOR_WINDOWS_PREFIX:[A-Z]*=//p' build-windows/CMakeCache.txt)
runtime_dlls=()
for dll in libstdc++-6.dll libwinpthread-1.dll; do
    runtime_dlls+=("Z:$(dirname "$(readlink -f "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")")")
done
WINEPATH="Z:$windows_prefix/bin;$(IFS=';'; echo "${runtime_dlls[*]}")" \
WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu \
    scripts/ctest.sh build-windows --timeout 300 "$@" </dev/null
"$wineserver" -k
trap - EXIT

# The installer, in a fresh prefix of its own as on a new machine: a silent install, a book from compressed input
# by the installed builder, and a silent uninstall that leaves nothing behind.
export WINEPREFIX="$PWD/build-windows/wineprefix-install"
rm -rf "$WINEPREFIX"
make_prefix
fail() {
    echo "Windows installer: $*" >&2
    exit 1
}
reg_query() {
    "$wine" reg query "$@" </dev/null 2>/dev/null | tr -d '\r'
}
users="$WINEPREFIX/drive_c/users/$(id -un)"

# MODE (AllUsers or CurrentUser): the installer run silently for every user or for this one alone. Sets the
# folders and the programs list's key that MODE uses, and checks that the install put everything there.
install() {
    mode=$1
    if [ "$mode" = AllUsers ]; then
        uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZELKOR-Book-Creator'
        folder="$WINEPREFIX/drive_c/Program Files/ZELKOR Polyglot Book Creator"
        start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
    else
        uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZELKOR-Book-Creator'
        folder="$users/AppData/Local/Programs/ZELKOR Polyglot Book Creator"
        start_menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
    fi
    start_menu+="/ZELKOR Polyglot Book Creator.lnk"
    "$wine" "$installer" /S "/$mode" </dev/null >/dev/null 2>&1 || fail "the silent install ($mode) failed"
    "$wineserver" -w
    for program in ZELKOR-Book-Builder.exe ZELKOR-Book-Tool.exe Uninstall.exe README.txt; do
        [ -f "$folder/$program" ] || fail "$program is not in $folder"
    done
    if [ -f "$folder/ZELKOR-Book-Creator.exe" ]; then
        [ -f "$start_menu" ] || fail "the Start menu has no entry for the window ($mode)"
        [ -f "$folder/LGPL-3.txt" ] || fail "the licence of Qt's DLLs is not in $folder"
    fi
}

# The uninstaller as the programs list runs it, silently; it runs on from a copy of itself, which the server
# outlives. Nothing of the install may be left.
uninstall() {
    local quiet program arguments
    quiet=$(reg_query "$uninstall_key" /v QuietUninstallString | sed -n 's/.*REG_SZ *//p')
    [ -n "$quiet" ] || fail "the programs list has no silent uninstaller for it ($mode)"
    program=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$quiet")
    arguments=$(sed 's/^"[^"]*" *//' <<<"$quiet")
    # shellcheck disable=SC2086 # the arguments are words
    "$wine" "$program" $arguments </dev/null >/dev/null 2>&1 || fail "the silent uninstall ($mode) failed"
    "$wineserver" -w
    [ ! -e "$folder" ] || fail "the uninstall ($mode) left $(find "$folder" | tr '\n' ' ')"
    [ ! -e "$start_menu" ] || fail "the uninstall ($mode) left the Start menu entry"
    ! reg_query "$uninstall_key" >/dev/null || fail "the uninstall ($mode) left the programs list's entry"
}

# For every user, as an administrator (Wine runs the installer as one) would.
install AllUsers

# The installed builder's books from a .pgn.zst and from a .zip, byte for byte the Linux builder's.
work=$PWD/build-windows/install-check
rm -rf "$work"
mkdir -p "$work/zip"
build/tools/generate_games --games 3000 --seed 28 -o "$work/games.pgn" >/dev/null
zstd -q "$work/games.pgn" -o "$work/games.pgn.zst"
(cd "$work/zip" && cp ../games.pgn . && cmake -E tar cf ../games.zip --format=zip games.pgn)
build/bin/ZELKOR-Book-Builder.exe --pgn "$work/games.pgn" --output "$work/linux.bin" >/dev/null
for input in games.pgn.zst games.zip; do
    "$wine" "$folder/ZELKOR-Book-Builder.exe" --pgn "$work/$input" --output "$work/$input.bin" </dev/null \
        >"$work/$input.log" 2>&1 || { cat "$work/$input.log"; fail "the installed builder failed on $input"; }
    cmp "$work/linux.bin" "$work/$input.bin" || fail "the installed builder's book from $input is not the Linux one's"
done

# The installed window, where the package has it: started offscreen, with the probe plugin that prints what it
# shows and closes it, until it shows its builder found beside it; then on a virtual display, for a screenshot
# kept in build/. Wine hands a program the WINEQT_ variables as QT_ ones.
window="$folder/ZELKOR-Book-Creator.exe"
if [ -f "$window" ]; then
    probe_plugins=$("$wine" winepath -w "$PWD/build-windows/tests/test_install/plugins" </dev/null | tr -d '\r')
    WINEQT_QPA_PLATFORM=offscreen WINEQT_PLUGIN_PATH="$probe_plugins" WINEQT_QPA_GENERIC_PLUGINS=zelkor-install-probe \
        timeout 120 "$wine" "$window" </dev/null 2>&1 | tr -d '\r' >"$work/window.log" ||
        { cat "$work/window.log"; fail "the installed window did not start and end cleanly"; }
    grep -qxF 'label: Backend ready.' "$work/window.log" ||
        { cat "$work/window.log"; fail "the installed window did not find its builder"; }
    grep -qxF 'field: C:\Program Files\ZELKOR Polyglot Book Creator\ZELKOR-Book-Builder.exe' "$work/window.log" ||
        { cat "$work/window.log"; fail "the installed window found another builder than the one beside it"; }
    scripts/install-deps.sh xvfb xauth x11-utils imagemagick >/dev/null
    # The offscreen start's server, and the desktop it made without a display, must be gone: a window started
    # while they last goes to that desktop and never reaches the virtual display.
    "$wineserver" -w
    screenshot=$PWD/build/windows-window.png
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        "$1" "$2" </dev/null >/dev/null 2>&1 &
        geometry=
        for _ in $(seq 300); do
            geometry=$(xwininfo -name "Polyglot Book Creator" 2>/dev/null |
                       awk "/Absolute upper-left X:/ {x=\$4} /Absolute upper-left Y:/ {y=\$4}
                            /Width:/ {w=\$2} /Height:/ {h=\$2} END {if (w) print w \"x\" h \"+\" x \"+\" y}")
            [ -n "$geometry" ] && break
            sleep 0.2
        done
        [ -n "$geometry" ] || exit 1
        sleep 6  # the window exists; let it finish painting (2 s left its fields blank)
        import -window root -crop "$geometry" +repage "$3"
        "$4" -k' bash "$wine" "$window" "$screenshot" "$wineserver" || fail "no screenshot of the installed window"
    "$wineserver" -w
    echo "Windows installer: the installed window found its builder; its screenshot: $screenshot"
fi
uninstall

# For this user alone, as one who is no administrator would.
install CurrentUser
uninstall
echo "Windows installer: installed for every user and for one, made the Linux builder's books from .pgn.zst and" \
    ".zip, uninstalled leaving nothing"
