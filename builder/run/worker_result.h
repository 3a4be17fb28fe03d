#pragma once
// What one thread gathers while it records games: its own table of pairs and its share of the problems.
#include "run/game_filter.h"
#include "count/pair_table.h"
#include "count/recorder.h"
#include "count/spill_folder.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zbook {

// Problems the summary names, the earliest in input order; the rest are only counted.
constexpr std::size_t kReasonsShown = 5;

// Problems and games are ordered by their stream, whose numbers follow the input's order, then within it, whatever
// thread found them.
struct Problem {
    std::uint64_t stream;
    std::uint64_t game;  // ordinal in its stream
    std::uint64_t line;
    GameStatus status;
    std::string reason;
};

bool comes_before(const Problem &a, const Problem &b);

// Where a game stands in the input.
struct GamePlace {
    std::uint64_t stream;
    std::uint64_t ordinal;  // orders the games of the stream
    std::uint64_t line_base;  // the stream's line numbers are the game's plus this
};

// Merged with the other threads' once all input is read.
struct WorkerResult {
    WorkerResult(std::size_t common_bytes, std::size_t budget, SpillFolder &spill_folder, SummingVerdicts &verdicts)
        : pairs(common_bytes, &verdicts), pairs_budget(budget), spill(&spill_folder)
    {
    }

    PairTable pairs;
    std::size_t pairs_budget = 0;  // bytes the table may take before it goes to a run on disk
    SpillFolder *spill = nullptr;
    std::uint64_t games_read = 0;
    std::array<std::uint64_t, kFilterCount> left_out{};  // games left out, by the first filter they failed
    std::uint64_t damaged = 0;
    std::uint64_t skipped = 0;
    std::vector<Problem> first_problems;  // the earliest in input order, at most kReasonsShown
    std::map<std::string, std::uint64_t> skip_kinds;  // games skipped for each kind of reason

    // A game as the reader gave it: counted, then left out by the filters or recorded.
    void take(const PgnGame &game, const GameFilters &filters, const RecordRules &rules, const GamePlace &place);
    // Writes the table as a run and empties it.
    void spill_pairs();

private:
    void note(const GamePlace &place, GameOutcome &&outcome);
};

} // namespace zbook
