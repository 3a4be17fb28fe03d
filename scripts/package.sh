#!/usr/bin/env bash
# Sets everything up, then makes the packages into build/packages/: a .deb and a .tar.gz of the same files, and
# for Windows a portable .zip and an installer of the program's folder (scripts/package-windows.sh). The .deb must
# pass lintian without an error or a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
# dpkg-dev and file: the .deb's dependencies, read from what it links.
scripts/setup.sh dpkg-dev file lintian
cd build
cpack
# As root lintian warns that it runs as root, on standard error only; the tags go to standard output.
lintian --fail-on error,warning packages/zelkor-book-creator_*.deb
echo "lintian: no error or warning in $(ls packages/zelkor-book-creator_*.deb)"
cd ..

# The Windows packages beside them: the portable .zip and the installer.
scripts/package-windows.sh
