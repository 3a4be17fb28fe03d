#pragma once
// Polyglot opening-book encoding: the Zobrist constants of its position key and its move code.
#include "chess/types.h"

#include <array>
#include <cstdint>

namespace zbook::polyglot {

// 781 constants in table order: 768 for piece on square, 4 castling rights, 8 en-passant files, white to move.
extern const std::uint64_t RANDOM64[781];

constexpr int CASTLING_OFFSET = 768;
constexpr int EN_PASSANT_OFFSET = 772;
constexpr int TURN_OFFSET = 780;

// Piece kinds run black pawn, white pawn, black knight, ..., white king; a table of where each piece's 64
// constants begin spares the arithmetic in the key's update at every move.
inline constexpr std::array<std::uint16_t, 16> PIECE_KEY_ROW = [] {
    std::array<std::uint16_t, 16> rows{};
    for (Color c : {WHITE, BLACK})
        for (int pt = PAWN; pt <= KING; ++pt)
            rows[make_piece(c, PieceType(pt))] = std::uint16_t(64 * (2 * (pt - PAWN) + (c == WHITE)));
    return rows;
}();

inline std::uint64_t piece_key(Piece p, Square s) { return RANDOM64[PIECE_KEY_ROW[p] + s]; }

// Our castling bits are in Polyglot's order (white short, white long, black short, black long).
inline std::uint64_t castling_key(int rights) {
    std::uint64_t key = 0;
    for (int i = 0; i < 4; ++i)
        if (rights & (1 << i))
            key ^= RANDOM64[CASTLING_OFFSET + i];
    return key;
}

inline std::uint64_t en_passant_key(Square s) { return RANDOM64[EN_PASSANT_OFFSET + file_of(s)]; }
inline std::uint64_t turn_key() { return RANDOM64[TURN_OFFSET]; }

// Bits 0-2 to-file, 3-5 to-rank, 6-8 from-file, 9-11 from-rank, 12-14 promotion (none, N, B, R, Q).
// Our castling moves already name the rook's square, as Polyglot wants.
inline std::uint16_t move_code(Move m) {
    const int promotion = m.kind() == MoveKind::PROMOTION ? m.promotion() - PAWN : 0;
    return std::uint16_t(m.to() | m.from() << 6 | promotion << 12);
}

} // namespace zbook::polyglot
