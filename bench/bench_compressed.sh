#!/usr/bin/env bash
# Builder throughput on compressed input: the real collections concatenated many times, as plain PGN and as
# .pgn.zst, .pgn.gz and .pgn.bz2, each built RUNS times in turns (so neighbours on a shared machine slow all
# formats alike). Prints the median wall and CPU seconds of each, games/s, and games/s as a share of plain's.
#
# Usage: bench/bench_compressed.sh [COPIES] [THREADS] [MAX_PLY] [RUNS]
#   defaults: 60 copies (about 250 MB), 2 threads, max-ply 16, 5 runs
# Environment: BUILDER (default build/bin/ZELKOR-Book-Builder.exe), REAL_DATA (default ../shared/data/real).
# Needs zstd, gzip, bzip2 and /usr/bin/time (Debian packages zstd, gzip, bzip2, time).
set -euo pipefail
cd "$(dirname "$0")/.."

copies=${1:-60}
threads=${2:-2}
ply=${3:-16}
runs=${4:-5}
builder=${BUILDER:-build/bin/ZELKOR-Book-Builder.exe}
real=${REAL_DATA:-../shared/data/real}

[ -x "$builder" ] || { echo "no builder at $builder (build it first)" >&2; exit 1; }
[ -d "$real" ] || { echo "no real collections at $real" >&2; exit 1; }
for tool in zstd gzip bzip2 /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < copies; i++)); do
    cat "$real"/*.pgn
done > "$work/big.pgn"
zstd -q -T0 -k "$work/big.pgn"
gzip -k "$work/big.pgn"
bzip2 -k "$work/big.pgn"
inputs=(big.pgn big.pgn.zst big.pgn.gz big.pgn.bz2)
echo "input: $copies copies of $real; threads $threads, max-ply $ply, median of $runs runs"

for ((run = 0; run < runs; run++)); do
    for input in "${inputs[@]}"; do
        /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$builder" --pgn "$work/$input" --output "$work/book.bin" \
            --max-ply "$ply" --min-count 1 --threads "$threads" > "$work/out.txt"
        games=$(sed -n 's/^Read [0-9]* files\{0,1\}, [0-9.]* MB, \([0-9]*\) games.*/\1/p' "$work/out.txt")
        read -r wall user sys < "$work/time.txt"
        echo "$input $games $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >> "$work/runs.txt"
    done
done

printf '%-12s %8s %10s %10s %10s %12s %10s\n' input MB games "wall s" "cpu s" games/s "vs plain"
plain_rate=
for input in "${inputs[@]}"; do
    mb=$(( $(stat -c %s "$work/$input") / 1000000 ))
    median() { awk -v f="$input" -v c="$1" '$1 == f { print $c }' "$work/runs.txt" | sort -n |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    games=$(median 2)
    wall=$(median 3)
    cpu=$(median 4)
    rate=$(awk -v g="$games" -v w="$wall" 'BEGIN { printf "%.0f", g / w }')
    [ -n "$plain_rate" ] || plain_rate=$rate
    printf '%-12s %8s %10s %10.2f %10.2f %12s %9.0f%%\n' "$input" "$mb" "$games" "$wall" "$cpu" "$rate" \
        "$(awk -v r="$rate" -v p="$plain_rate" 'BEGIN { print 100 * r / p }')"
done
