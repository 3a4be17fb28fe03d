#pragma once
// Writing moves as text, for the tests and the benchmark: coordinates and bare SAN tokens.
#include "chess/movegen.h"
#include "chess/position.h"

#include <string>

namespace zbook::testing {

inline std::string square_name(Square s) { return {char('a' + file_of(s)), char('1' + rank_of(s))}; }

// Castling names the king's destination square, as coordinate tokens do.
inline std::string coordinates(Move m) {
    Square to = m.to();
    if (m.kind() == MoveKind::CASTLING)
        to = make_square(file_of(to) == 7 ? 6 : 2, rank_of(to));
    std::string text = square_name(m.from()) + square_name(to);
    if (m.kind() == MoveKind::PROMOTION)
        text += " nbrq"[m.promotion() - PAWN];
    return text;
}

// SAN as the PGN reader hands it on: without the check or mate sign.
inline std::string san_token(const Position &pos, Move m) {
    std::string text = pos.san(m);
    if (text.back() == '+' || text.back() == '#')
        text.pop_back();
    return text;
}

} // namespace zbook::testing
