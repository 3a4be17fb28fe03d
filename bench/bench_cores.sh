#!/usr/bin/env bash
# The builder on many cores: a database of distinct generated games built on N threads pinned to N CPUs against
# one thread pinned to one, each run's book new; at every ply with --memory a fifth of what the build took in
# memory (its peak), against the build in memory; a folder of eight "months" of the database as .pgn.zst against
# the same folder unpacked; a build over the book of the run before against a first build. Prints every run's CPU
# and wall seconds and peak, then the table of ratios beside what they should be, and the one-thread CPU seconds
# and bytes per distinct position for reference. Every book is compared with the first build's at its setting.
#
# Usage: bench/bench_cores.sh [GAMES]   (default 1000000, about 760 MB; after a build into build/)
# Environment:
#   BENCH_DATA  where generated files are kept, and reused while newer than the generator (default build/bench-data)
#   SEED        which database (default 1)
#   THREADS     N (default 8, or every CPU this script may use when they are fewer)
#   FIRST_CPU   the runs are pinned to the CPUs from this one on (default 0)
#   BUILDER     default build/bin/ZELKOR-Book-Builder.exe; GENERATOR default build/tools/generate_games
#   RUNS        rounds, each running every command once; a command's best run counts (default 3)
# Needs taskset (Debian package util-linux), zstd and /usr/bin/time (packages zstd, time).
set -euo pipefail
cd "$(dirname "$0")/.."

games=${1:-1000000}
[[ $games =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/bench_cores.sh [GAMES]" >&2; exit 2; }
source bench/database_runs.sh
first_cpu=${FIRST_CPU:-0}
usable=$(nproc)
n=${THREADS:-$((usable < 8 ? usable : 8))}
months=8
[[ $n =~ ^[1-9][0-9]*$ && $n != 1 ]] || { echo "THREADS must be a whole number of 2 or more" >&2; exit 2; }
[[ $first_cpu =~ ^[0-9]+$ ]] || { echo "FIRST_CPU must be a whole number" >&2; exit 2; }
for tool in taskset zstd; do
    command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done

name="games-$games-seed$seed"
pgn="$data/$name.pgn"
generated_database "$pgn" --games "$games" --seed "$seed"
games=$(grep -c '^\[Event ' "$pgn")

# The database cut into eight months of consecutive games, unpacked and as zstd makes them (with its checksum);
# made again when the database is newer.
plain_months="$data/$name-months"
packed_months="$data/$name-months-zst"
if [ ! -d "$packed_months" ] || [ "$pgn" -nt "$packed_months" ]; then
    rm -rf "$plain_months" "$packed_months" "$plain_months.part" "$packed_months.part"
    mkdir "$plain_months.part" "$packed_months.part"
    awk -v games="$games" -v months="$months" -v folder="$plain_months.part" '
        BEGIN { month = 1 }
        /^\[Event / { month = int(seen++ * months / games) + 1 }
        { print > (folder "/month-" month ".pgn") }' "$pgn"
    for file in "$plain_months.part"/*.pgn; do
        zstd -q -T0 "$file" -o "$packed_months.part/$(basename "$file").zst"
    done
    mv "$plain_months.part" "$plain_months"
    mv "$packed_months.part" "$packed_months"
fi
bytes=$(stat -L -c %s "$pgn")
cat "$pgn" "$plain_months"/* "$packed_months"/* > /dev/null  # warm the page cache

cpus_of() { # THREADS: the CPUs a run of that many threads is pinned to
    echo "$first_cpu-$((first_cpu + $1 - 1))"
}

# build ROW BOOK THREADS OPTIONS...: a pinned build of BOOK, kept as ROW's run.
build() {
    local row=$1 book=$2 threads=$3
    shift 3
    measure "$row" taskset -c "$(cpus_of "$threads")" "$builder" --output "$book" --threads "$threads" "$@"
    local read
    read=$(games_read)
    [ "$read" = "$games" ] || { echo "$row: read ${read:-no} games of $games" >&2; exit 1; }
}

# same_book BOOK FIRST: every build at a setting writes the same bytes, whatever its threads, memory or input.
same_book() {
    cmp -s "$1" "$2" || { echo "$1 differs from $2" >&2; exit 1; }
}

declare -A positions_of budget_of
settings=("defaults 16 2" "every-ply 1000 1")
for ((round = 0; round < runs; round++)); do
    for setting in "${settings[@]}"; do
        read -r label max_ply min_count <<< "$setting"
        for threads in 1 "$n"; do
            first="$work/$label-$threads.bin"
            rm -f "$first"
            build "plain-$label $threads" "$first" "$threads" --pgn "$pgn" --max-ply "$max_ply" \
                --min-count "$min_count"
            positions_of["plain-$label $threads"]=$(distinct_positions)
            [ "$threads" = 1 ] || same_book "$first" "$work/$label-1.bin"
            build "rebuild-$label $threads" "$first" "$threads" --pgn "$pgn" --max-ply "$max_ply" \
                --min-count "$min_count"
        done
    done
    # At every ply the budget is a fifth of the peak of the build in memory at the same threads, in the first round.
    for threads in 1 "$n"; do
        [ -n "${budget_of[$threads]+set}" ] ||
            budget_of[$threads]=$(((${best_peak["plain-every-ply $threads"]} / 1024 + 4) / 5))
        build "spill-every-ply $threads" "$work/spill.bin" "$threads" --pgn "$pgn" --max-ply 1000 --min-count 1 \
            --memory "${budget_of[$threads]}"
        same_book "$work/spill.bin" "$work/every-ply-1.bin"
    done
    for row_and_folder in "folder-pgn $plain_months" "folder-zst $packed_months"; do
        read -r row folder <<< "$row_and_folder"
        rm -f "$work/folder.bin"
        build "$row $n" "$work/folder.bin" "$n" --pgn "$folder"
        same_book "$work/folder.bin" "$work/defaults-1.bin"
    done
done

echo "input: $pgn, $games games, $((bytes / 1000000)) MB; folders of $months months: $plain_months (.pgn) and" \
    "$packed_months (.pgn.zst)"
echo "machine: $(nproc --all) cores, $usable of them usable here; N = $n threads on CPUs $(cpus_of "$n")," \
    "1 thread on CPU $first_cpu; best of $runs runs each, in rounds"
for row in "${rows[@]}"; do
    read -r label threads <<< "$row"
    budget=-
    [ "$label" = spill-every-ply ] && budget=${budget_of[$threads]}
    echo "$label $threads ${best_cpu[$row]} ${best_wall[$row]} ${best_peak[$row]} ${positions_of[$row]:--} $budget"
done | awk -v n="$n" '
    BEGIN { printf "%-18s %7s %9s %8s %8s %9s %11s\n", "run", "threads", "memory", "CPU s", "wall s", "peak MB",
                "B/position" }
    {
        row = $1 " " $2; cpu[row] = $3; wall[row] = $4 > 0.01 ? $4 : 0.01; peak[row] = $5 / 1024; budget[row] = $7
        printf "%-18s %7d %9s %8.2f %8.3f %9.1f %11s\n", $1, $2, $7 == "-" ? "in memory" : $7 " MB", $3, $4,
            peak[row], $6 == "-" ? "-" : sprintf("%.0f", $5 * 1024 / $6)
        per_position[row] = $6 == "-" ? "-" : sprintf("%.0f", $5 * 1024 / $6)
    }
    # verdict FIGURE SIDE TARGET: the figure beside its target, and whether it is met.
    function verdict(what, figure, side, target) {
        met = side == ">=" ? figure >= target : figure <= target
        printf "%-65s %6.2fx  %s %5.2fx  %s\n", what, figure, side, target, met ? "met" : "not met"
    }
    END {
        printf "\n%-65s %7s  %8s\n", "ratio", "figure", "target"
        verdict(sprintf("plain file, defaults: %d threads / 1 (speed)", n),
            wall["plain-defaults 1"] / wall["plain-defaults " n], ">=", 0.88 * n)
        verdict(sprintf("plain file, every ply: %d threads / 1 (speed)", n),
            wall["plain-every-ply 1"] / wall["plain-every-ply " n], ">=", 0.8 * n)
        split(1 " " n, counts, " ")
        for (i = 1; i <= 2; i++) {
            t = counts[i]; spill = "spill-every-ply " t
            verdict(sprintf("every ply, --memory %s / in memory, %d thread%s (time)", budget[spill], t,
                t == 1 ? "" : "s"), wall[spill] / wall["plain-every-ply " t], "<=", 1.5)
            verdict(sprintf("every ply, --memory %s: peak / the budget, %d thread%s", budget[spill], t,
                t == 1 ? "" : "s"), peak[spill] / budget[spill], "<=", 1.1)
        }
        verdict(sprintf("folder of 8 .pgn.zst / unpacked, %d threads, defaults (speed)", n),
            wall["folder-pgn " n] / wall["folder-zst " n], ">=", 0.75)
        split("defaults every-ply", labels, " ")
        names[1] = "defaults"; names[2] = "every ply"
        for (i = 1; i <= 2; i++)
            for (j = 1; j <= 2; j++) {
                t = counts[j]; first = "plain-" labels[i] " " t
                verdict(sprintf("over an earlier book / a first build, %s, %d thread%s (time)", names[i], t,
                    t == 1 ? "" : "s"), wall["rebuild-" labels[i] " " t] / wall[first], "<=", 1.05)
            }
        for (i = 1; i <= 2; i++)
            printf "one thread, %s: %.2f CPU s, %s B/position (for reference)\n", names[i],
                cpu["plain-" labels[i] " 1"], per_position["plain-" labels[i] " 1"]
        print "wall: the least of the runs; peak: resident, the largest of the runs; B/position: the peak over the"
        print "distinct positions counted; every build pinned with taskset to as many CPUs as it has threads"
    }'
