#pragma once
// Legal move generation.
#include "chess/position.h"

namespace zbook {

struct MoveList {
    Move moves[256]; // no position has more than 218 legal moves
    int size = 0;

    void add(Move m) { moves[size++] = m; }
    const Move *begin() const { return moves; }
    const Move *end() const { return moves + size; }
};

void generate_legal_moves(const Position &position, MoveList &list);

} // namespace zbook
