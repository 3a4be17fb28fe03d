#!/usr/bin/env bash
# Sets everything up, then makes the packages into build/packages/: a .deb and a .tar.gz of the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh dpkg-dev file  # dpkg-shlibdeps and file: the .deb's dependencies, read from what it links
cd build
cpack
