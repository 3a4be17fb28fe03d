#!/usr/bin/env bash
# The builder and its tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang, build-sanitize/,
# without the window), after a fuzz run of FUZZ_SECONDS (default 60); lists the tests that skipped and why.
# Usage: scripts/sanitize.sh [FUZZ_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/fuzz.sh "${1:-60}"  # installs clang, configures and builds build-sanitize/ too
nice -n 10 cmake --build build-sanitize --parallel "$(nproc)"
exec scripts/ctest.sh build-sanitize
