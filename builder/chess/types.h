#pragma once
// Basic chess values shared by the board, move generation and move-token reading.
#include <cstdint>

namespace zbook {

using Bitboard = std::uint64_t;

enum Color : std::uint8_t { WHITE, BLACK };
constexpr Color operator~(Color c) { return Color(c ^ 1); }

enum PieceType : std::uint8_t { NO_PIECE_TYPE, PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING };

// Piece = 8 * color + type, so both halves come back with a shift and a mask.
enum Piece : std::uint8_t { NO_PIECE = 0 };
constexpr Piece make_piece(Color c, PieceType pt) { return Piece(8 * c + pt); }
constexpr PieceType type_of(Piece p) { return PieceType(p & 7); }
constexpr Color color_of(Piece p) { return Color(p >> 3); }

// a1 = 0, b1 = 1, ..., h8 = 63.
enum Square : std::uint8_t { SQ_NONE = 64 };
constexpr Square make_square(int file, int rank) { return Square(8 * rank + file); }
constexpr int file_of(Square s) { return s & 7; }
constexpr int rank_of(Square s) { return s >> 3; }
// The rank as seen from c's side: 0 is its first rank.
constexpr int relative_rank(Color c, Square s) { return c == WHITE ? rank_of(s) : 7 - rank_of(s); }
constexpr Square relative_square(Color c, Square s) { return Square(c == WHITE ? s : s ^ 56); }
constexpr int pawn_push(Color c) { return c == WHITE ? 8 : -8; }

enum CastlingRight : std::uint8_t {
    NO_CASTLING = 0,
    WHITE_SHORT = 1,
    WHITE_LONG = 2,
    BLACK_SHORT = 4,
    BLACK_LONG = 8,
};

// A move in 16 bits: from (0-5), to (6-11), kind (12-13), promotion piece (14-15, knight..queen).
// Castling is stored as the king taking its own rook, which is also how Polyglot codes it.
enum class MoveKind : std::uint8_t { NORMAL, PROMOTION, EN_PASSANT, CASTLING };

struct Move {
    std::uint16_t data = 0;

    constexpr Move() = default;
    constexpr Move(Square from, Square to, MoveKind kind = MoveKind::NORMAL, PieceType promotion = KNIGHT)
        : data(std::uint16_t(from | to << 6 | int(kind) << 12 | (promotion - KNIGHT) << 14)) {}

    constexpr Square from() const { return Square(data & 63); }
    constexpr Square to() const { return Square(data >> 6 & 63); }
    constexpr MoveKind kind() const { return MoveKind(data >> 12 & 3); }
    constexpr PieceType promotion() const { return PieceType((data >> 14) + KNIGHT); }

    constexpr bool operator==(Move other) const { return data == other.data; }
    constexpr bool operator!=(Move other) const { return data != other.data; }
};

} // namespace zbook
