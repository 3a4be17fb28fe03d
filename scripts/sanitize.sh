#!/usr/bin/env bash
# The builder and its tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang, build-sanitize/,
# without the window), then a fuzz run of FUZZ_SECONDS (default 60).
# Usage: scripts/sanitize.sh [FUZZ_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/fuzz.sh "${1:-60}"  # configures and builds build-sanitize/ too
nice -n 10 cmake --build build-sanitize --parallel "$(nproc)"
cd build-sanitize
ctest --output-on-failure --parallel "$(nproc)"
