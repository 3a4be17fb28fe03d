#!/usr/bin/env bash
# Sets everything up, then starts the application; the builder lies beside it in build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/bin/ZELKOR-Book-Creator "$@"
