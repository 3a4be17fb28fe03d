#!/usr/bin/env bash
# The builder on a database of real size: a file of distinct generated games (openings concentrated, every game
# its own afterwards, so the positions are many), read by a plain scan, by our builder and by Debian's
# `polyglot make-book`, one after another on the same file (warm page cache), in rounds. Prints CPU and wall
# seconds, games/s, MB/s, peak memory and bytes per distinct position, then the ratios; and our builder again with
# a filter that keeps about a tenth of the games, which are left out unplayed, to show what the reading alone costs.
#
# Usage: bench/bench_database.sh [GAMES]   (default 182000, about 130 MB; after a build into build/)
# Environment:
#   BENCH_DATA  where generated files are kept, and reused while newer than the generator (default build/bench-data)
#   SEED        which database (default 1)
#   CLOCK=1     a lichess-style { [%clk ...] } comment after every move (EVAL=1 adds [%eval ...] to it)
#   BUILDER     default build/bin/ZELKOR-Book-Builder.exe; GENERATOR default build/tools/generate_games
#   POLYGLOT    default /usr/games/polyglot (Debian package 'polyglot'; missing: its rows are left out)
#   RUNS        rounds, each running every command once; a command's best run counts (default 3; the machine may
#               be shared)
#   FILTER      the filter options of the filtered rows (default "--min-elo 1850": both players rated 1850 or more,
#               about 10% of the generated games); empty: no filtered rows
set -euo pipefail
cd "$(dirname "$0")/.."

games=${1:-182000}
[[ $games =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/bench_database.sh [GAMES]" >&2; exit 2; }
source bench/database_runs.sh
polyglot=${POLYGLOT:-/usr/games/polyglot}
cores=$(nproc)
read -r -a filter <<< "${FILTER---min-elo 1850}"
[ -x "$polyglot" ] || { echo "no polyglot at $polyglot: its rows are left out" >&2; polyglot=; }

generator_options=()
name="games-$games-seed$seed"
[ "${CLOCK:-0}" = 1 ] && generator_options+=(--clock) && name+="-clock"
[ "${EVAL:-0}" = 1 ] && generator_options+=(--eval) && name+="-eval"
pgn="$data/$name.pgn"
generated_database "$pgn" --games "$games" --seed "$seed" "${generator_options[@]}"
bytes=$(stat -L -c %s "$pgn")
cat "$pgn" > /dev/null  # warm the page cache
declare -A positions_of

# Polyglot prints no count of positions; it gets the one our builder found at the same setting.
settings=("defaults 16 2" "every-ply 1000 1")
thread_counts=(1)
((cores > 1)) && thread_counts+=(2)
((cores > 2)) && thread_counts+=("$cores")
for ((round = 0; round < runs; round++)); do
    measure "scan 1" grep -c '^\[Event ' "$pgn"
    games=$(cat "$work/out.txt")
    positions_of["scan 1"]=-
    for setting in "${settings[@]}"; do
        read -r label max_ply min_count <<< "$setting"
        for threads in "${thread_counts[@]}"; do
            measure "ours-$label $threads" "$builder" --pgn "$pgn" --output "$work/ours.bin" --max-ply "$max_ply" \
                --min-count "$min_count" --threads "$threads"
            read_games=$(games_read)
            [ "$read_games" = "$games" ] || { echo "our builder read ${read_games:-no} games of $games" >&2; exit 1; }
            positions_of["ours-$label $threads"]=$(distinct_positions)
            ((${#filter[@]})) || continue
            measure "filtered-$label $threads" "$builder" --pgn "$pgn" --output "$work/ours.bin" \
                --max-ply "$max_ply" --min-count "$min_count" --threads "$threads" "${filter[@]}"
            kept=$(sed -n 's/^Read .* games: \([0-9]*\) recorded.*/\1/p' "$work/out.txt")
            positions_of["filtered-$label $threads"]=$(distinct_positions)
        done
        if [ -n "$polyglot" ]; then
            measure "polyglot-$label 1" "$polyglot" make-book -pgn "$pgn" -bin "$work/polyglot.bin" \
                -max-ply "$max_ply" -min-game "$min_count"
            positions_of["polyglot-$label 1"]=${positions_of["ours-$label 1"]}
        fi
    done
done

echo "input: $pgn, $games games, $((bytes / 1000000)) MB; $cores cores; best of $runs runs each, in rounds"
((${#filter[@]})) && echo "filtered: ${filter[*]}, keeping ${kept:-?} of $games games"
for row in "${rows[@]}"; do
    echo "$row ${best_cpu[$row]} ${best_wall[$row]} ${best_peak[$row]} ${positions_of[$row]}"
done | awk -v games="$games" -v bytes="$bytes" '
    function rate(threads, cpu, wall) { s = threads == 1 ? cpu : wall; return games / (s > 0.01 ? s : 0.01) }
    BEGIN {
        printf "%-19s %7s %9s %8s %8s %10s %8s %9s %11s\n", "run", "threads", "games", "CPU s", "wall s",
            "games/s", "MB/s", "peak MB", "B/position"
    }
    {
        name = $1; threads = $2; cpu = $3; wall = $4; peak = $5 * 1024; distinct = $6
        r = rate(threads, cpu, wall)
        per_position = distinct == "-" ? "-" : sprintf("%.0f", peak / distinct)
        printf "%-19s %7d %9d %8.2f %8.3f %10.0f %8.1f %9.1f %11s\n", name, threads, games, cpu, wall, r,
            r * bytes / games / 1e6, peak / 1048576, per_position
        which = threads == 1 ? "one" : threads == 2 ? "two" : "all"
        speed[name, which] = r
        wall_speed[name, which] = games / (wall > 0.01 ? wall : 0.01)
    }
    END {
        print "games/s and MB/s: by CPU seconds (user + sys) for 1 thread, by wall seconds for more;"
        print "B/position: peak resident bytes over the distinct positions our builder counts at that setting"
        split("defaults every-ply", labels, " ")
        for (i = 1; i <= 2; i++) {
            ours = "ours-" labels[i]
            polyglot = "polyglot-" labels[i]
            if ((polyglot, "one") in speed)
                printf "%-10s ours / polyglot, one thread: %6.2fx\n", labels[i], speed[ours, "one"] / speed[polyglot, "one"]
            filtered = "filtered-" labels[i]
            for (t = 1; t <= 3; t++) {
                which = t == 1 ? "one" : t == 2 ? "two" : "all"
                if ((filtered, which) in speed)
                    printf "%-10s filtered / unfiltered, %s: %5.2fx (games read/s)\n", labels[i],
                        which == "one" ? "one thread " : which == "two" ? "two threads" : "all cores  ",
                        speed[filtered, which] / speed[ours, which]
            }
            for (t = 2; t <= 3; t++) {
                which = t == 2 ? "two" : "all"
                if ((ours, which) in speed)
                    printf "%-10s ours, %s / one thread: %5.2fx (games/s as above), %.2fx (wall over wall)\n",
                        labels[i], which == "two" ? "two threads" : "all cores  ",
                        speed[ours, which] / speed[ours, "one"], wall_speed[ours, which] / wall_speed[ours, "one"]
            }
        }
    }'
