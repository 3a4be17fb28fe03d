#!/usr/bin/env bash
# Cross-builds the builder and the book tool for 64-bit Windows into build-windows/bin/ (ZELKOR-Book-Builder.exe,
# ZELKOR-Book-Tool.exe) with Debian's MinGW-w64, against the libraries scripts/windows-deps.sh makes from Debian's
# sources (libarchive and its decoders), linked statically: each one file that needs no DLL but the system's.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(scripts/windows-deps.sh libarchive | tail -n 1)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZELKOR_WINDOWS_PREFIX="$prefix" -DZELKOR_BUILD_APP=OFF -DZELKOR_BUILD_TESTS=OFF -DZELKOR_ARCHIVES=ON
cmake --build build-windows --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target ZELKOR-Book-Builder ZELKOR-Book-Tool
