#!/usr/bin/env bash
# Sets everything up, then runs every test, and lists those that skipped and why. Window tests use Qt's offscreen
# platform. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# polyglot: an outside reader of our books, for the book tests; the validators of the menu entry and its metadata,
# for the install test.
scripts/setup.sh polyglot desktop-file-utils appstream
QT_QPA_PLATFORM=offscreen exec scripts/ctest.sh build "$@"
