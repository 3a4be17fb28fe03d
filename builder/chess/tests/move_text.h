#pragma once
// Writing moves as text, for the tests and the benchmark: coordinates and standard SAN.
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

// SAN with the least disambiguation, as PGN writers produce it; legal is the position's legal move list.
inline std::string san(const Position &pos, Move m, const MoveList &legal) {
    if (m.kind() == MoveKind::CASTLING)
        return file_of(m.to()) == 7 ? "O-O" : "O-O-O";
    const PieceType pt = type_of(pos.piece_on(m.from()));
    const bool capture = pos.piece_on(m.to()) != NO_PIECE || m.kind() == MoveKind::EN_PASSANT;
    std::string text;
    if (pt == PAWN) {
        if (capture)
            text = std::string(1, char('a' + file_of(m.from()))) + 'x';
    } else {
        text = " PNBRQK"[pt];
        bool rivals = false, same_file = false, same_rank = false;
        for (Move other : legal)
            if (other != m && other.to() == m.to() && type_of(pos.piece_on(other.from())) == pt) {
                rivals = true;
                same_file |= file_of(other.from()) == file_of(m.from());
                same_rank |= rank_of(other.from()) == rank_of(m.from());
            }
        const std::string from = square_name(m.from());
        if (rivals)
            text += !same_file ? from.substr(0, 1) : !same_rank ? from.substr(1) : from;
        if (capture)
            text += 'x';
    }
    text += square_name(m.to());
    if (m.kind() == MoveKind::PROMOTION)
        text += std::string("=") + " NBRQ"[m.promotion() - PAWN];
    return text;
}

} // namespace zbook::testing
