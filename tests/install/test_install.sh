#!/usr/bin/env bash
# Installs the .tar.gz package into a temporary prefix, as a user would, and checks the installed program: the
# layout, the menu entry and its metadata, the manual pages and doc files, the builder and the book tool run
# through their links, and the window started through its link finding the builder beside itself.
# Usage: test_install.sh CPACK CPACK_CONFIG PROBE_PLUGIN_DIR
set -euo pipefail
cpack=$1 cpack_config=$(realpath "$2") probe_plugins=$(realpath "$3")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing; scripts/test.sh installs it"
done

work=$(realpath "$(mktemp -d)")  # real path: the window shows where its builder really lies
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$cpack_config" -G TGZ -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack could not make the .tar.gz"; }
archives=("$work"/package/*.tar.gz)
[ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || fail "expected one .tar.gz, found: ${archives[*]}"
prefix=$work/prefix
mkdir "$prefix"
tar -xzf "${archives[0]}" -C "$prefix" --strip-components=1

app_dir=$prefix/lib/zelkor-book-creator
for link in zelkor-book-creator:ZELKOR-Book-Creator zelkor-book-builder:ZELKOR-Book-Builder.exe zelkor-book:ZELKOR-Book-Tool; do
    name=$prefix/bin/${link%%:*} program=$app_dir/${link#*:}
    [ -x "$program" ] || fail "$program is missing"
    [ -L "$name" ] && [ "$(realpath "$name")" = "$program" ] || fail "$name does not lead to $program"
done

share=$prefix/share
desktop=$share/applications/org.zelkor.bookcreator.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
appstreamcli validate --no-net "$share/metainfo/org.zelkor.bookcreator.metainfo.xml" ||
    fail "appstreamcli refused the metainfo file"
[ -x "$prefix/bin/$(sed -n 's/^Exec=//p' "$desktop")" ] || fail "the menu entry's Exec is not in bin/"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for file in scalable/apps/$icon.svg 48x48/apps/$icon.png 256x256/apps/$icon.png; do
    [ -f "$share/icons/hicolor/$file" ] || fail "icon $file is missing"
done
for file in man/man1/zelkor-book{-creator,-builder,}.1.gz doc/zelkor-book-creator/changelog.gz; do
    gzip -t "$share/$file" || fail "$file is missing or not gzip"
done
[ -s "$share/doc/zelkor-book-creator/copyright" ] || fail "the copyright file is missing"

# The options each command-line program's --help lists, and those its manual page has an entry for, are the same.
for program in zelkor-book-builder zelkor-book; do
    help_options=$("$prefix/bin/$program" --help | sed -nE 's/^ +(--[a-z0-9-]+).*/\1/p' | sort)
    page_options=$(zcat "$share/man/man1/$program.1.gz" | sed 's/\\-/-/g' |
        awk 'previous ~ /^[.]TP/ && $2 ~ /^--/ { print $2 } { previous = $0 }' | sort)
    [ -n "$help_options" ] && [ "$help_options" = "$page_options" ] ||
        fail "$program: --help and the manual page list other options:$(diff <(echo "$help_options") <(echo "$page_options"))"
done

# A mistyped option through the link: the short usage names the program by the link it was started as.
status=0
"$prefix/bin/zelkor-book-builder" --maxply 16 >/dev/null 2>"$work/usage.log" || status=$?
[ "$status" = 2 ] && grep -qxF 'Usage: zelkor-book-builder --pgn PATH --output PATH [options] (see zelkor-book-builder --help)' \
    "$work/usage.log" || { cat "$work/usage.log"; fail "the installed builder's usage error (exit $status) is not as expected"; }

# The builder through its link, on two games: 1. e4 gains 2 for White's win, 1... c5 2 for Black's,
# 1... e5 lost and is left out. Key, move, weight, learn; keys from the format's published test positions.
mkdir "$work/run" && cd "$work/run"
printf '%s\n' '[Result "1-0"]' '' '1. e4 e5 1-0' '' '[Result "0-1"]' '' '1. e4 c5 0-1' >games.pgn
"$prefix/bin/zelkor-book-builder" --pgn games.pgn --output book.bin --min-count 1 >builder.log 2>&1 ||
    { cat builder.log; fail "the installed builder failed"; }
expected=463b96181691fc9c031c000200000000823c9b50fd1141960ca2000200000000
[ "$(od -An -v -tx1 book.bin | tr -d ' \n')" = "$expected" ] || fail "the installed builder wrote another book"

# The book tool through its link, on that book: sound, and 1. e4 all its start position holds.
"$prefix/bin/zelkor-book" verify book.bin >tool.log 2>&1 || { cat tool.log; fail "the installed tool found the book unsound"; }
"$prefix/bin/zelkor-book" probe book.bin >tool.log 2>&1 && grep -qx 'e4 *e2e4 *2 *100.0% *0' tool.log ||
    { cat tool.log; fail "the installed tool did not find 1. e4 in the book"; }

# The window through its link, offscreen, with its settings in the temporary folder, from a working folder
# that holds no builder. The probe plugin prints the window's texts once it is up, and closes it.
env HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$probe_plugins" \
    QT_QPA_GENERIC_PLUGINS=zelkor-install-probe timeout 60 "$prefix/bin/zelkor-book-creator" >window.log 2>&1 ||
    { cat window.log; fail "the installed window did not start and end cleanly"; }
grep -qxF 'label: Backend ready.' window.log || { cat window.log; fail "the installed window did not find its builder"; }
grep -qxF "field: $app_dir/ZELKOR-Book-Builder.exe" window.log ||
    { cat window.log; fail "the installed window found another builder than the one beside it"; }
echo "installed into $prefix: layout, menu entry, builder, book tool and window all right"
