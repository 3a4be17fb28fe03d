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

// In the file's order.
std::vector<BookMove> book_moves(BookFile &book, const Position &position);

// The moves as lines of text, or as one line of JSON.
void write_probe(std::ostream &out, const Position &position, const std::vector<BookMove> &moves, bool json);

} // namespace zbook::tool
