#!/usr/bin/env bash
# Sets everything up, then runs every test. Window tests use Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh polyglot  # polyglot: an outside reader of our books, for one test
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" "$@"
