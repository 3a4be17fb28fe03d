#pragma once
// A book's lines from one position as a PGN game with variations, which any chess GUI can show.
#include "tool/book_moves.h"

#include "chess/position.h"

#include <functional>
#include <ostream>
#include <string>

namespace zbook::tool {

struct TreeOptions {
    int depth = 10;          // plies
    double min_share = 0;    // percent: moves of a smaller share of their position's weight are left out
    bool fen_tag = false;    // the root is not the start position
    int first_move = 1;      // the number of the root's move, as its FEN's last field gives it
    int halfmove_clock = 0;  // for the FEN tag
    std::string event;       // the Event tag's value
};

// Moves in the file's order, the first as the main line; a position met again (by another order of moves, or
// further down the same line) is written once, where the walk by plies meets it first, and its other places
// are marked with a comment naming that line. Moves illegal where they stand are left out; a move its position
// holds in several entries is written once, with the share of them all.
// moves_of gives a position's moves, with their shares, in the order the tree writes them: a book's or a counts
// file's.
using MovesOf = std::function<std::vector<DistinctMove>(const Position &position)>;
void write_tree(std::ostream &out, const MovesOf &moves_of, const Position &root, const TreeOptions &options);

} // namespace zbook::tool
