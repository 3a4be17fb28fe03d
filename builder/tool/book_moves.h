#pragma once
// One position's moves in a book, as probe prints them and tree follows them.
#include "tool/book_file.h"

#include "count/counts_file.h"

#include "chess/position.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace zbook::tool {

struct BookMove {
    std::uint64_t index = 0;  // of its entry
    std::uint16_t code = 0;
    std::uint16_t weight = 0;
    double share = 0;  // percent of the position's weights, all its entries counted
    // The move the code stands for, when legal; castling written as the king's step counts, marked.
    std::optional<Move> move;
    bool king_step_castling = false;
};

// A legal move of a position with the share of all the entries that hold it.
struct DistinctMove {
    Move move;
    double share = 0;
};

// A position's entries, read once a block at a time, however many there are.
struct PositionMoves {
    // More than any position has legal moves, so that only a damaged book's position has entries left out.
    static constexpr std::size_t kShown = 256;

    EntryRange range;
    std::uint64_t weight_sum = 0;
    std::uint64_t repeats = 0;  // entries whose move an entry before them in the position holds
    std::vector<BookMove> shown;  // the first kShown entries, in the file's order
    // Each legal move once, in the order the file first holds it.
    std::vector<DistinctMove> distinct;
};

PositionMoves position_moves(BookFile &book, const Position &position);

// The moves as lines of text, or as one line of JSON; what is left out is said.
void write_probe(std::ostream &out, const Position &position, const PositionMoves &moves, bool json);

// One move of a position in a counts file, with the games its mover won, drew, lost and of unknown result.
struct CountedMove {
    std::uint16_t code = 0;
    PairTotals games;
    double share = 0;  // percent of the position's games
    std::optional<Move> move;  // the move the code stands for, when legal
    bool king_step_castling = false;
    // (wins + draws / 2) / games, in percent, for the side that played it, a game of unknown result counted as a
    // draw, as the builder's --min-score counts it.
    double score() const;
};

// A position's moves in a counts file, by games down, then move code up.
struct PositionCounts {
    std::uint64_t games = 0;
    std::vector<CountedMove> moves;
    // Each legal move once, with its share of the games, in that order.
    std::vector<DistinctMove> distinct() const;
};

PositionCounts position_counts(CountsReader &counts, const Position &position);

// As an opening explorer shows them: each move's games, wins, draws, losses and score for the side that played
// it; or one line of JSON.
void write_counts_probe(std::ostream &out, const Position &position, const PositionCounts &counts, bool json);

} // namespace zbook::tool
