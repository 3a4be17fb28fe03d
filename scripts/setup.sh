#!/usr/bin/env bash
# Installs whatever the build needs and is missing (Debian 12), and the PACKAGEs given, then configures and builds
# into build/: every target, or only those named with --target.
# Usage: scripts/setup.sh [--target TARGET]... [PACKAGE...]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while [ "${1:-}" = --target ]; do
    targets+=(--target "$2")
    shift 2
done
scripts/install-deps.sh "$@"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" "${targets[@]}"
