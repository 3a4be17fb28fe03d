#pragma once
// Polyglot move codes as books hold them: the codes no position could have, their text, and the legal move a
// code stands for in a given position.
#include "chess/position.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zbook::tool {

// Why no position could hold this code (bit 15 set, a promotion field naming no piece, a step no piece makes, a
// promotion piece on a move that is no promotion), or nullptr. Castling written as the king's step (e1g1) is
// not among them: a rook or queen on e1 may go to g1.
const char *impossible_move_reason(std::uint16_t code);

// The code's squares as stored, with its promotion letter: "e2e4", "e7e8q", "e1h1" (Polyglot's castling).
std::string move_code_text(std::uint16_t code);

// The legal move of the position that has this code.
std::optional<Move> legal_book_move(const Position &position, std::uint16_t code);

// Castling written as the king's two-square step ("e1g1") instead of the king taking its rook, as some book
// makers write it: the castling move, where it is legal.
std::optional<Move> castling_as_king_step(const Position &position, std::uint16_t code);

// A legal move as UCI writes it: castling as the king's step.
std::string uci_text(Move move);

} // namespace zbook::tool
