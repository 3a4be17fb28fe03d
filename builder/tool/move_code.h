#pragma once
// Polyglot move codes as books hold them: the codes no position could have, their text, and the legal move a
// code stands for in a given position.
#include "chess/position.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zbook::tool {

// Why no position could hold this code (bit 15 set, a promotion field naming no piece, a step no piece makes, a
// promotion piece on a move that is no promotion), or nullptr. Castling written as the king's step (e1g1) is
// not among them: a rook or queen on e1 may go to g1.
const char *impossible_move_reason(std::uint16_t code);

// The code's squares as stored, with its promotion letter: "e2e4", "e7e8q", "e1h1" (Polyglot's castling).
std::string move_code_text(std::uint16_t code);

// A position's legal moves by their codes, made once for all the entries of the position, however many.
class LegalMoves {
public:
    explicit LegalMoves(const Position &position);

    std::size_t size() const { return moves_.size(); }
    Move move(std::size_t index) const { return moves_[index].second; }

    // The legal move an entry's code stands for: index is its place among the moves, or -1 for none; king_step
    // tells castling written as the king's two-square step ("e1g1"), as some book makers write it, instead of
    // the king taking its rook.
    struct Found {
        int index = -1;
        bool king_step = false;
    };
    Found find(std::uint16_t code) const;

private:
    int index_of(std::uint16_t code) const;

    std::vector<std::pair<std::uint16_t, Move>> moves_;  // by code up
};

// A legal move as UCI writes it: castling as the king's step.
std::string uci_text(Move move);

} // namespace zbook::tool
