#!/usr/bin/env bash
# Counts files on a database split into twelve "months" (its games in order, a twelfth each): the counts file's
# bytes per pair; one month added to the counts of the eleven before it, against building that month alone and
# building all twelve from PGN; a book made from the counts of the twelve months, and from one counts file of all,
# against reading the twelve files. Every book made of the twelve months must be the same, byte for byte, and the
# counts file of the month added to the eleven the same as that of all twelve read as PGN.
#
# Usage: bench/bench_counts.sh [GAMES]   (default 1000000, about 760 MB; after a build into build/)
# Environment:
#   BENCH_DATA  where generated files are kept, and reused while newer than the generator (default build/bench-data)
#   SEED        which database (default 1)
#   BUILDER     default build/bin/ZELKOR-Book-Builder.exe; GENERATOR default build/tools/generate_games
#   TOOL        default build/bin/ZELKOR-Book-Tool, for the counts file's pairs
#   THREADS     the builder's --threads (default: the CPUs this script may use)
#   RUNS        rounds, each running every command once; a command's best run counts (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

games=${1:-1000000}
[[ $games =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/bench_counts.sh [GAMES]" >&2; exit 2; }
source bench/database_runs.sh
tool=${TOOL:-build/bin/ZELKOR-Book-Tool}
threads=${THREADS:-$(nproc)}
[ -x "$tool" ] || { echo "no tool at $tool (build it first)" >&2; exit 1; }

pgn="$data/games-$games-seed$seed.pgn"
generated_database "$pgn" --games "$games" --seed "$seed"
mkdir "$work/months" "$work/eleven"
awk -v per=$(((games + 11) / 12)) -v folder="$work/months" '
    /^\[Event / && n++ % per == 0 { if (out) close(out); out = sprintf("%s/month-%02d.pgn", folder, ++month) }
    { print > out }' "$pgn"
for month in 01 02 03 04 05 06 07 08 09 10 11; do
    ln -s "../months/month-$month.pgn" "$work/eleven/month-$month.pgn"
done
last="$work/months/month-12.pgn"
[ -s "$last" ] || { echo "the database has too few games for twelve months" >&2; exit 1; }
cat "$work"/months/*.pgn > /dev/null  # warm the page cache

build=("$builder" --threads "$threads")
# Not timed: the counts of the eleven months, and of each month alone.
"${build[@]}" --pgn "$work/eleven" --output "$work/eleven.bin" --counts-out "$work/eleven.zcounts" > /dev/null
month_counts=()
for month_pgn in "$work"/months/*.pgn; do
    month=$(basename "$month_pgn" .pgn)
    "${build[@]}" --pgn "$month_pgn" --output "$work/$month.bin" --counts-out "$work/$month.zcounts" > /dev/null
    month_counts+=(--counts-in "$work/$month.zcounts")
done

for ((round = 0; round < runs; round++)); do
    measure "month alone" "${build[@]}" --pgn "$last" --output "$work/month.bin"
    measure "month added to eleven" "${build[@]}" --pgn "$last" --counts-in "$work/eleven.zcounts" \
        --output "$work/added.bin" --counts-out "$work/added.zcounts"
    measure "twelve as PGN" "${build[@]}" --pgn "$work/months" --output "$work/twelve.bin"
    measure "twelve as PGN, counts out" "${build[@]}" --pgn "$work/months" --output "$work/twelve-counted.bin" \
        --counts-out "$work/twelve.zcounts"
    measure "twelve counts files" "${build[@]}" "${month_counts[@]}" --output "$work/from-months.bin"
    measure "one counts file" "${build[@]}" --counts-in "$work/added.zcounts" --output "$work/from-one.bin"
done

for book in added twelve-counted from-months from-one; do
    cmp -s "$work/twelve.bin" "$work/$book.bin" || { echo "the book of $book differs from twelve.bin" >&2; exit 1; }
done
cmp -s "$work/added.zcounts" "$work/twelve.zcounts" ||
    { echo "the counts of the month added differ from those of the twelve months" >&2; exit 1; }
pairs=$("$tool" info "$work/twelve.zcounts" | sed -n 's/^size: *\([0-9]*\) bytes, \([0-9]*\) pairs.*/\2/p')
counts_bytes=$(stat -c %s "$work/twelve.zcounts")

echo "input: $pgn, $games games in 12 months of $(((games + 11) / 12)); --threads $threads on $(nproc) CPUs;" \
    "best of $runs runs each, in rounds"
echo "counts file of all twelve: $counts_bytes bytes, $pairs pairs, $(awk -v b="$counts_bytes" -v p="$pairs" \
    'BEGIN { printf "%.2f", b / p }') bytes a pair; every book of the twelve months the same"
for row in "${rows[@]}"; do
    echo "$row|${best_cpu[$row]}|${best_wall[$row]}|${best_peak[$row]}"
done | awk -F'|' '
    BEGIN { printf "%-26s %8s %8s %8s %11s %11s\n", "run", "CPU s", "wall s", "peak MB", "wall/month", "wall/twelve" }
    { row[NR] = $1; cpu[NR] = $2; wall[NR] = $3; peak[NR] = $4; at[$1] = NR }
    END {
        month = wall[at["month alone"]]; twelve = wall[at["twelve as PGN"]]
        for (i = 1; i <= NR; i++)
            printf "%-26s %8.2f %8.3f %8.1f %11.2f %11.2f\n", row[i], cpu[i], wall[i], peak[i] / 1024,
                wall[i] / (month > 0 ? month : 0.01), wall[i] / (twelve > 0 ? twelve : 0.01)
    }'
