#!/usr/bin/env bash
# Move generation and move-token speed of the builder's chess core: perft nodes/s on the standard positions,
# and SAN tokens read and played per second over pseudo-random games.
# Usage: bench/bench_chess.sh [GAMES]   (after a Release build into build/)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target zbook_chess_bench --parallel "$(nproc)" > /dev/null
exec build/tools/zbook_chess_bench "$@"
