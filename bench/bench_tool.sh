#!/usr/bin/env bash
# The book tool on a book of real size: probe (a search in the file), info (a read of every entry) and verify (that
# read and a walk from the start position) on a synthetic book of evenly spread keys with a few known lines.
# Prints each probe's wall milliseconds, the start of the process included: the best of RUNS with the book in the
# page cache, and one with the book dropped from it first (GNU dd's nocache, for this file only); then its reads of
# the book (seeks, as strace counts them); then info's and verify's time. A first row probes a book of one entry,
# for the start of the process alone. Last, verify's time and peak memory on that book and on a damaged book of the
# same size whose every entry is one position's one move, which must take no more. Then merge's time and peak
# memory on two synthetic books of MERGE_MB and MERGE_MB + 100 MB (positions of one book or the other), and on the
# first with itself (every position in both, every weight added); the merged book is removed after each.
#
# Usage: bench/bench_tool.sh [SIZE_MB]   (default 5120, a book of 5 GB; after a build into build/)
# Environment:
#   BENCH_DATA  where the books are kept, and reused while they have the size asked (default build/bench-data)
#   RUNS        runs of each probe, of which the best counts (default 5)
#   MERGE_MB    the size of the first book merged (default 300)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=${1:-5120}
data=${BENCH_DATA:-build/bench-data}
runs=${RUNS:-5}
merge_mb=${MERGE_MB:-300}
[[ $size_mb =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/bench_tool.sh [SIZE_MB]" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive whole number" >&2; exit 2; }
[[ $merge_mb =~ ^[1-9][0-9]*$ ]] || { echo "MERGE_MB must be a positive whole number" >&2; exit 2; }
cmake --build build --target synthetic_book ZELKOR-Book-Tool --parallel 2 >/dev/null
tool=build/bin/ZELKOR-Book-Tool

mkdir -p "$data"
lines=$data/synthetic-lines.txt
build/tools/synthetic_book 0 /dev/null >"$lines"
# The synthetic book of a size, made unless it is there.
synthetic() {
    local file=$data/synthetic-$1.bin
    if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -lt $(($1 * 1048576 - 16)) ]; then
        echo "making $file ..." >&2
        build/tools/synthetic_book "$1" "$file" >/dev/null
    fi
    echo "$file"
}
book=$(synthetic "$size_mb")
echo "book: $book, $(stat -c %s "$book") bytes"

milliseconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

printf '%-45s %8s %8s %6s\n' "probe --moves" "best ms" "cold ms" "reads"
tiny=$data/synthetic-tiny.bin
printf '\x46\x3b\x96\x18\x16\x91\xfc\x9c\x03\x1c\x00\x01\x00\x00\x00\x00' >"$tiny"
best=
for _ in $(seq "$runs"); do
    ms=$(milliseconds "$tool" probe "$tiny")
    [ -z "$best" ] || [ "$ms" -lt "$best" ] && best=$ms
done
printf '%-45s %8s %8s %6s\n' "(the start position in a book of one entry)" "$best" - -
while read -r whole; do
    line=${whole% *}  # the line's last position has no move in the book
    best=
    for _ in $(seq "$runs"); do
        ms=$(milliseconds "$tool" probe "$book" --moves "$line")
        [ -z "$best" ] || [ "$ms" -lt "$best" ] && best=$ms
    done
    dd if="$book" iflag=nocache count=0 status=none
    cold=$(milliseconds "$tool" probe "$book" --moves "$line")
    count=-
    command -v strace >/dev/null &&
        count=$(strace -e trace=lseek "$tool" probe "$book" --moves "$line" 2>&1 >/dev/null | grep -c '^lseek(')
    printf '%-45s %8s %8s %6s\n' "$line" "$best" "$cold" "$count"
    "$tool" probe "$book" --moves "$line" | grep -q '^moves:' || { echo "FAIL: the line's last position is not found" >&2; exit 1; }
done <"$lines"

start=$(date +%s%N)
"$tool" info "$book" >"$data/synthetic-info.txt"
end=$(date +%s%N)
echo "info: $(((end - start) / 1000000)) ms"

one=$data/one-position-$size_mb.bin
if [ ! -f "$one" ] || [ "$(stat -c %s "$one")" -ne "$(stat -c %s "$book")" ]; then
    echo "making $one ..."
    build/tools/synthetic_book "$size_mb" "$one" one-position >/dev/null
fi
printf '%-28s %8s %10s  %s\n' "verify" "seconds" "peak MB" "verdict"
for checked in "$book" "$one"; do
    # GNU time (Debian package time): elapsed seconds and the largest resident size in KB, on its last line (a
    # line before says that verify exited 1, as it does on defects).
    /usr/bin/time -f '%e %M' -o "$data/verify-time.txt" "$tool" verify "$checked" >"$data/verify.txt" || true
    read -r seconds kilobytes < <(tail -n 1 "$data/verify-time.txt")
    printf '%-28s %8s %10s  %s\n' "$(basename "$checked")" "$seconds" "$((kilobytes / 1024))" \
        "$(grep -E '^(sound|defects):' "$data/verify.txt" | tr -s ' ')"
done

printf '%-32s %8s %8s %10s\n' "merge" "seconds" "CPU s" "peak MB"
first=$(synthetic "$merge_mb")
second=$(synthetic $((merge_mb + 100)))
merged=$data/merged.bin
for pair in "$first $second" "$first $first"; do
    read -r a b <<<"$pair"
    /usr/bin/time -f '%e %U %S %M' -o "$data/merge-time.txt" "$tool" merge "$a" "$b" --output "$merged" >/dev/null
    read -r seconds user system kilobytes < <(tail -n 1 "$data/merge-time.txt")
    printf '%-32s %8s %8s %10s\n' "$(basename "$a" .bin) + $(basename "$b" .bin)" "$seconds" \
        "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')" "$((kilobytes / 1024))"
    rm -f "$merged"
done
