#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/cross-build-windows.sh) and makes their packages into build/packages/:
# a portable .zip of the program's folder, with a README.txt, and an installer of the same folder made with NSIS.
# Prints the two packages' paths, the zip's first.
set -euo pipefail
cd "$(dirname "$0")/.."
# nsis: makensis.
scripts/install-deps.sh nsis >&2
scripts/cross-build-windows.sh >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
name=ZELKOR-Book-Creator-$version-windows-x86_64
work=$PWD/build-windows/package
folder=$work/$name
rm -rf "$work"
# Whatever the install lays out in bin/ is the program's folder: the executables side by side, so that the window
# finds its builder, and what the window needs beside it.
cmake --install build-windows --prefix "$work/install" --strip >&2
mv "$work/install/bin" "$folder"
rm -rf "$work/install"
# Windows line ends, for Notepad.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/windows/README.txt >"$folder/README.txt"
# The licence of Qt's DLLs goes with them; the LGPL is the GPL's terms with its own additions.
if [ -f "$folder/Qt6Core.dll" ]; then
    for licence in LGPL-3 GPL-3; do
        sed 's/$/\r/' "/usr/share/common-licenses/$licence" >"$folder/$licence.txt"
    done
fi

mkdir -p build/packages
zip=$PWD/build/packages/$name.zip
rm -f "$zip"
(cd "$work" && cmake -E tar cf "$zip" --format=zip "$name")

# The installer's and the Start menu's icon: the window's own (scripts/icons.sh).
icon=$PWD/packaging/icons/org.zelkor.bookcreator.ico
# The folder's files for the installer to put in place and the uninstaller to take away, files before folders.
files=$work/files.nsh
{
    echo '!macro INSTALL_FILES'
    (cd "$folder" && find . -mindepth 1 -type d | sort) | while read -r dir; do
        echo "    CreateDirectory \"\$INSTDIR\\${dir#./}\""
    done
    (cd "$folder" && find . -type f | sort) | while read -r file; do
        file=${file#./}
        echo "    File \"/oname=\$INSTDIR\\${file//\//\\}\" \"$folder/$file\""
    done
    echo '!macroend'
    echo '!macro UNINSTALL_FILES'
    (cd "$folder" && find . -type f | sort) | while read -r file; do
        file=${file#./}
        echo "    Delete \"\$INSTDIR\\${file//\//\\}\""
    done
    (cd "$folder" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
        echo "    RMDir \"\$INSTDIR\\${dir#./}\""
    done
    echo '!macroend'
} >"$files"
window=()
[ -f "$folder/ZELKOR-Book-Creator.exe" ] && window=(-DWINDOW=ZELKOR-Book-Creator.exe)
installer=$PWD/build/packages/$name-setup.exe
makensis -V2 -DVERSION="$version" -DFILES="$files" -DICON="$icon" -DOUTFILE="$installer" "${window[@]}" \
    packaging/windows/installer.nsi >&2
echo "$zip"
echo "$installer"
