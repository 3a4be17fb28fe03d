#!/usr/bin/env bash
# Installs whatever the build needs and is missing (Debian 12), and the PACKAGEs given, then configures and builds
# into build/.
# Usage: scripts/setup.sh [PACKAGE...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh "$@"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
