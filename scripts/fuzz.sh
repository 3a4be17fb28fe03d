#!/usr/bin/env bash
# Fuzzes the builder for SECONDS (default 60): any bytes as an input file, through decoding, PGN reading,
# recording and the book, under AddressSanitizer and UndefinedBehaviorSanitizer. Builds with clang into
# build-sanitize/ (shared with scripts/sanitize.sh). Seeds: a few games in every format the builder reads, and
# the inputs of earlier findings in builder/fuzz/found/. The corpus grows in
# build-sanitize/fuzz-corpus/ from run to run; a crash or a hang stops the run and leaves its input in
# build-sanitize/fuzz-found/, to be made a fixture in builder/fuzz/found/.
# Usage: scripts/fuzz.sh [SECONDS [LIBFUZZER_OPTION...]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang libclang-rt-dev
seconds=${1:-60}
shift || true
build=build-sanitize

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DZELKOR_BUILD_APP=OFF -DZELKOR_FUZZ=ON > /dev/null
nice -n 10 cmake --build "$build" --parallel "$(nproc)" --target zbook_fuzz_build zbook_fuzz_seeds

mkdir -p "$build/fuzz-corpus" "$build/fuzz-found"
rm -rf "$build/fuzz-seeds"
"$build/tools/zbook_fuzz_seeds" "$build/fuzz-seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export TMPDIR=$PWD/$build/fuzz-tmp  # the target's scratch files
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
corpora=("$build/fuzz-corpus" "$build/fuzz-seeds")  # new inputs go to the first
[ -d builder/fuzz/found ] && corpora+=(builder/fuzz/found)
nice -n 10 "$build/tools/zbook_fuzz_build" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-found/" "$@" "${corpora[@]}"
