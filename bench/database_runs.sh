# Sourced by the benchmarks on a generated database, from the repository's root: the settings they share, a
# temporary folder $work, the database made or reused, and each command's best run.
# shellcheck shell=bash disable=SC2034
data=${BENCH_DATA:-build/bench-data}
seed=${SEED:-1}
builder=${BUILDER:-build/bin/ZELKOR-Book-Builder.exe}
generator=${GENERATOR:-build/tools/generate_games}
runs=${RUNS:-3}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive whole number" >&2; exit 2; }
[ -x "$builder" ] || { echo "no builder at $builder (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# generated_database FILE GENERATOR_OPTIONS...: makes FILE unless it is there and newer than the generator, since
# a file older than the generator may hold other games.
generated_database() {
    local pgn=$1
    shift
    if [ ! -s "$pgn" ] || [ "$generator" -nt "$pgn" ]; then
        [ -x "$generator" ] || { echo "no generator at $generator (build target generate_games)" >&2; exit 1; }
        mkdir -p "$(dirname "$pgn")"
        /usr/bin/time -o "$work/time.txt" -f "%e s wall, %U s user + %S s sys" "$generator" "$@" -o "$pgn.part"
        mv "$pgn.part" "$pgn"
        echo "generated $pgn in $(cat "$work/time.txt")"
    fi
}

# Every command runs once a round, for RUNS rounds, so that a machine whose speed drifts over minutes slows the
# commands alike and the ratios hold; each keeps the least cpu (user + sys) and wall of its runs, since a shared
# machine only ever adds to a run's time, and the largest peak (KB).
declare -A best_cpu best_wall best_peak
rows=()  # in the order first measured

# measure ROW COMMAND...: runs it once under time -v, its output in $work/out.txt, and keeps its figures as ROW's.
measure() {
    local row=$1
    shift
    # The wall time to the microsecond: time's own, in hundredths, can be 3% off a build of 0.16 s.
    local started=$EPOCHREALTIME
    if ! /usr/bin/time -v -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1; then
        echo "failed: $*" >&2
        tail -n 5 "$work/out.txt" >&2
        exit 1
    fi
    local ended=$EPOCHREALTIME
    local wall cpu peak
    wall=$(awk -v started="${started/,/.}" -v ended="${ended/,/.}" 'BEGIN { printf "%.6f", ended - started }')
    cpu=$(sed -n 's/.*\(User\|System\) time (seconds): //p' "$work/time.txt" | awk '{ s += $1 } END { print s }')
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    if [ -z "${best_cpu[$row]+set}" ]; then
        rows+=("$row")
        best_cpu[$row]=$cpu best_wall[$row]=$wall best_peak[$row]=$peak
    else
        best_cpu[$row]=$(printf '%s\n%s\n' "${best_cpu[$row]}" "$cpu" | sort -g | head -n 1)
        best_wall[$row]=$(printf '%s\n%s\n' "${best_wall[$row]}" "$wall" | sort -g | head -n 1)
        if ((peak > ${best_peak[$row]})); then
            best_peak[$row]=$peak
        fi
    fi
    return 0
}

# What our builder's last run counted.
distinct_positions() {
    sed -n 's/^Positions: \([0-9]*\) distinct.*/\1/p' "$work/out.txt"
}

# The games our builder's last run read.
games_read() {
    sed -n 's/^Read [0-9]* files\{0,1\}, [0-9.]* MB, \([0-9]*\) games.*/\1/p' "$work/out.txt"
}
