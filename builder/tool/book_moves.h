#pragma once
// One position's moves in a book, as probe prints them and tree follows them.
#include "tool/book_file.h"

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

} // namespace zbook::tool
