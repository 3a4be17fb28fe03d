#!/usr/bin/env bash
# Sets everything up, then runs every test. Window tests use Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
# polyglot: an outside reader of our books, for the book tests; the validators of the menu entry and its metadata,
# for the install test.
scripts/setup.sh polyglot desktop-file-utils appstream
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" "$@"
