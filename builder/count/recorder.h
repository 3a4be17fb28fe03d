#pragma once
// Plays one game's main line from its start position and records (key, move) pairs into a table.
#include "count/pair_table.h"
#include "pgn/pgn_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zbook {

enum class GameStatus : std::uint8_t { Recorded, Damaged, Skipped };

struct GameOutcome {
    GameStatus status = GameStatus::Recorded;
    std::uint64_t line = 0;  // where the problem is
    std::string reason;
    std::string kind;  // of a skip: the reason without what is the game's own (its FEN), so alike skips count together
};

// Whose moves are recorded.
enum class SideFilter { Both, White, Black };
const char *side_name(SideFilter side);

struct RecordRules {
    int max_ply = 16;
    SideFilter side = SideFilter::Both;
};

GameOutcome record_game(const PgnGame &game, const RecordRules &rules, PairTable &pairs);

// The tags record_game reads; a reader feeding it need keep no others.
const std::vector<std::string> &recorded_tags();

} // namespace zbook
