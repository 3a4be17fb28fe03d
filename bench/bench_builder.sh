#!/usr/bin/env bash
# Builder throughput: concatenates the real collections many times into one big PGN, then builds a book from it
# with 1 thread and with all cores, and prints wall and CPU seconds, games/s, MB/s and peak memory for each run.
# On a machine shared with other work, compare CPU seconds: wall time then depends on the neighbours.
#
# Usage: bench/bench_builder.sh [COPIES] [MAX_PLY...]
#   COPIES   how many times the collections are repeated (default 60, about 250 MB)
#   MAX_PLY  ply limits to measure (default: 16 60)
# Environment: BUILDER (default build/bin/ZELKOR-Book-Builder.exe), REAL_DATA (default ../shared/data/real).
set -euo pipefail
cd "$(dirname "$0")/.."

copies=${1:-60}
shift || true
plies=("$@")
((${#plies[@]})) || plies=(16 60)
builder=${BUILDER:-build/bin/ZELKOR-Book-Builder.exe}
real=${REAL_DATA:-../shared/data/real}
cores=$(nproc)

[ -x "$builder" ] || { echo "no builder at $builder (build it first)" >&2; exit 1; }
[ -d "$real" ] || { echo "no real collections at $real" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
big="$work/big.pgn"
for ((i = 0; i < copies; i++)); do
    cat "$real"/*.pgn
done > "$big"
bytes=$(stat -c %s "$big")
echo "input: $copies copies of $real, $((bytes / 1000000)) MB; $cores cores"
printf '%-8s %-8s %10s %10s %10s %12s %10s %10s\n' max-ply threads games seconds "cpu s" games/s MB/s "peak MB"

for ply in "${plies[@]}"; do
    thread_counts=(1)
    ((cores > 1)) && thread_counts+=("$cores")
    for threads in "${thread_counts[@]}"; do
        /usr/bin/time -v -o "$work/time.txt" "$builder" --pgn "$big" --output "$work/book.bin" \
            --max-ply "$ply" --min-count 1 --threads "$threads" > "$work/out.txt"
        games=$(sed -n 's/^Read [0-9]* files\{0,1\}, [0-9.]* MB, \([0-9]*\) games.*/\1/p' "$work/out.txt")
        wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
            awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
        cpu=$(sed -n 's/.*\(User\|System\) time (seconds): //p' "$work/time.txt" | awk '{ s += $1 } END { print s }')
        peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
        awk -v p="$ply" -v t="$threads" -v g="$games" -v s="$wall" -v c="$cpu" -v b="$bytes" -v k="$peak_kb" 'BEGIN {
            printf "%-8s %-8s %10d %10.2f %10.2f %12.0f %10.1f %10.1f\n", p, t, g, s, c, g / s, b / 1e6 / s, k / 1024 }'
    done
done
