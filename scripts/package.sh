#!/usr/bin/env bash
# Sets everything up, then makes the packages into build/packages/: a .deb and a .tar.gz of the same files, and,
# where the MinGW-w64 cross compiler is, a .zip of the Windows builder. The .deb must pass lintian without an error
# or a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
# dpkg-dev and file: the .deb's dependencies, read from what it links.
scripts/setup.sh dpkg-dev file lintian
cd build
cpack
# As root lintian warns that it runs as root, on standard error only; the tags go to standard output.
lintian --fail-on error,warning packages/zelkor-book-creator_*.deb
echo "lintian: no error or warning in $(ls packages/zelkor-book-creator_*.deb)"
cd ..

# The Windows builder, where the cross compiler is (scripts/windows.sh installs it): the .exe, the book tool's, and
# how to place them beside the window, in a .zip. The text has Windows line ends, for Notepad.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    scripts/cross-build-windows.sh
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
    staging=build-windows/package/ZELKOR-Book-Builder-$version-windows-x86_64
    rm -rf build-windows/package
    mkdir -p "$staging"
    for program in ZELKOR-Book-Builder.exe ZELKOR-Book-Tool.exe; do
        x86_64-w64-mingw32-strip -o "$staging/$program" "build-windows/bin/$program"
    done
    sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/windows/README.txt >"$staging"/README.txt
    zip=$PWD/build/packages/$(basename "$staging").zip
    rm -f "$zip"
    (cd build-windows/package && cmake -E tar cf "$zip" --format=zip "$(basename "$staging")")
    echo "Windows builder: $zip"
fi
