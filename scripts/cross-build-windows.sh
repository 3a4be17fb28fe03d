#!/usr/bin/env bash
# Installs Debian's MinGW-w64 cross compiler where missing and cross-builds the builder and the book tool for 64-bit
# Windows into build-windows/bin/ (ZELKOR-Book-Builder.exe, ZELKOR-Book-Tool.exe), linked statically: each one file
# that needs no DLL beside it. Without Qt (Debian has none for MinGW) and without libarchive: the builder reads plain
# PGN and refuses compressed files and archives.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZELKOR_BUILD_APP=OFF -DZELKOR_BUILD_TESTS=OFF -DZELKOR_ARCHIVES=OFF
cmake --build build-windows --parallel "$(nproc)" --target ZELKOR-Book-Builder ZELKOR-Book-Tool
