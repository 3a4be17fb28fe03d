#!/usr/bin/env bash
# Cross-builds the program for 64-bit Windows into build-windows/ with Debian's MinGW-w64, against the libraries
# scripts/windows-deps.sh makes from Debian's sources: the builder and the book tool (bin/ZELKOR-Book-Builder.exe,
# bin/ZELKOR-Book-Tool.exe, with libarchive and its decoders linked statically: each one file that needs no DLL
# but the system's), the window (bin/ZELKOR-Book-Creator.exe, with Qt's DLLs) and the window's tests (tests/),
# which CTest runs under Wine. `cmake --install build-windows --prefix DIR` lays the program's folder out in DIR/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(scripts/windows-deps.sh libarchive qt | tail -n 1)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZELKOR_WINDOWS_PREFIX="$prefix" -DZELKOR_BUILD_APP=ON -DZELKOR_BUILD_TESTS=OFF -DZELKOR_ARCHIVES=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64
cmake --build build-windows --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
