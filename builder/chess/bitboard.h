#pragma once
// Bitboard tables and attack sets. Everything is computed at compile time, so no start-up order matters.
#include "chess/types.h"

#include <array>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace zbook {

constexpr Bitboard FILE_A_BB = 0x0101010101010101ULL;
constexpr Bitboard RANK_1_BB = 0xFFULL;

constexpr Bitboard square_bb(Square s) { return Bitboard(1) << s; }
constexpr Bitboard file_bb(int file) { return FILE_A_BB << file; }
constexpr Bitboard rank_bb(int rank) { return RANK_1_BB << (8 * rank); }
constexpr bool more_than_one(Bitboard b) { return b & (b - 1); }

// Lowest set square; b must not be empty.
inline Square lsb(Bitboard b) {
#if defined(_MSC_VER)
    unsigned long index;
    _BitScanForward64(&index, b);
    return Square(index);
#else
    return Square(__builtin_ctzll(b));
#endif
}

inline Square pop_lsb(Bitboard &b) {
    const Square s = lsb(b);
    b &= b - 1;
    return s;
}

inline Bitboard flip_vertical(Bitboard b) {
#if defined(_MSC_VER)
    return _byteswap_uint64(b);
#else
    return __builtin_bswap64(b);
#endif
}

// Shifts every square one step north (+8), south (-8), east (+1) or west (-1), dropping what leaves the board.
constexpr Bitboard shift_north(Bitboard b) { return b << 8; }
constexpr Bitboard shift_south(Bitboard b) { return b >> 8; }
constexpr Bitboard shift_east(Bitboard b) { return (b & ~file_bb(7)) << 1; }
constexpr Bitboard shift_west(Bitboard b) { return (b & ~file_bb(0)) >> 1; }
constexpr Bitboard shift_forward(Color c, Bitboard b) { return c == WHITE ? shift_north(b) : shift_south(b); }

constexpr Bitboard pawn_attacks_bb(Color c, Bitboard pawns) {
    const Bitboard ahead = shift_forward(c, pawns);
    return shift_east(ahead) | shift_west(ahead);
}

namespace detail {

constexpr Bitboard leaper_attacks(int s, const int (&steps)[8][2]) {
    Bitboard b = 0;
    for (const auto &step : steps) {
        const int file = s % 8 + step[0], rank = s / 8 + step[1];
        if (file >= 0 && file < 8 && rank >= 0 && rank < 8)
            b |= Bitboard(1) << (8 * rank + file);
    }
    return b;
}

constexpr int KNIGHT_STEPS[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
constexpr int KING_STEPS[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

template <typename F>
constexpr std::array<Bitboard, 64> per_square(F f) {
    std::array<Bitboard, 64> table{};
    for (int s = 0; s < 64; ++s)
        table[std::size_t(s)] = f(s);
    return table;
}

// The squares of the line of direction (df, dr) through s, without s itself.
constexpr Bitboard ray_line(int s, int df, int dr) {
    Bitboard b = 0;
    for (int sign : {1, -1})
        for (int file = s % 8 + sign * df, rank = s / 8 + sign * dr; file >= 0 && file < 8 && rank >= 0 && rank < 8;
             file += sign * df, rank += sign * dr)
            b |= Bitboard(1) << (8 * rank + file);
    return b;
}

// Attacks along the first rank for a slider on each file, for each occupancy of the six inner squares.
constexpr std::array<std::array<std::uint8_t, 64>, 8> make_first_rank_attacks() {
    std::array<std::array<std::uint8_t, 64>, 8> table{};
    for (int file = 0; file < 8; ++file)
        for (int inner = 0; inner < 64; ++inner) {
            const int occupied = inner << 1;
            int attacks = 0;
            for (int f = file + 1; f < 8; ++f) {
                attacks |= 1 << f;
                if (occupied & (1 << f))
                    break;
            }
            for (int f = file - 1; f >= 0; --f) {
                attacks |= 1 << f;
                if (occupied & (1 << f))
                    break;
            }
            table[std::size_t(file)][std::size_t(inner)] = std::uint8_t(attacks);
        }
    return table;
}

// For each pair of squares on a common line, the squares strictly between them.
constexpr std::array<std::array<Bitboard, 64>, 64> make_between() {
    std::array<std::array<Bitboard, 64>, 64> table{};
    for (int s = 0; s < 64; ++s)
        for (const auto &step : KING_STEPS) {
            Bitboard path = 0;
            for (int file = s % 8 + step[0], rank = s / 8 + step[1]; file >= 0 && file < 8 && rank >= 0 && rank < 8;
                 file += step[0], rank += step[1]) {
                table[std::size_t(s)][std::size_t(8 * rank + file)] = path;
                path |= Bitboard(1) << (8 * rank + file);
            }
        }
    return table;
}

} // namespace detail

inline constexpr auto KNIGHT_ATTACKS =
    detail::per_square([](int s) { return detail::leaper_attacks(s, detail::KNIGHT_STEPS); });
inline constexpr auto KING_ATTACKS =
    detail::per_square([](int s) { return detail::leaper_attacks(s, detail::KING_STEPS); });
inline constexpr std::array<std::array<Bitboard, 64>, 2> PAWN_ATTACKS = {
    detail::per_square([](int s) { return pawn_attacks_bb(WHITE, Bitboard(1) << s); }),
    detail::per_square([](int s) { return pawn_attacks_bb(BLACK, Bitboard(1) << s); }),
};
inline constexpr auto FILE_LINE = detail::per_square([](int s) { return detail::ray_line(s, 0, 1); });
inline constexpr auto DIAGONAL_LINE = detail::per_square([](int s) { return detail::ray_line(s, 1, 1); });
inline constexpr auto ANTI_DIAGONAL_LINE = detail::per_square([](int s) { return detail::ray_line(s, 1, -1); });
inline constexpr auto RANK_LINE = detail::per_square([](int s) { return detail::ray_line(s, 1, 0); });
// The lines a bishop and a rook move along through each square, whatever stands on them.
inline constexpr auto BISHOP_LINES =
    detail::per_square([](int s) { return DIAGONAL_LINE[s] | ANTI_DIAGONAL_LINE[s]; });
inline constexpr auto ROOK_LINES = detail::per_square([](int s) { return FILE_LINE[s] | RANK_LINE[s]; });
inline constexpr auto FIRST_RANK_ATTACKS = detail::make_first_rank_attacks();
inline constexpr auto BETWEEN = detail::make_between();

// Hyperbola quintessence: subtracting the slider finds the first blocker upwards; the same on the
// vertically flipped board finds it downwards. Works for files and diagonals, not ranks.
inline Bitboard line_attacks(Square s, Bitboard occupied, Bitboard line) {
    Bitboard forward = occupied & line;
    Bitboard reverse = flip_vertical(forward);
    forward -= square_bb(s);
    reverse -= square_bb(Square(s ^ 56));
    return (forward ^ flip_vertical(reverse)) & line;
}

inline Bitboard rank_attacks(Square s, Bitboard occupied) {
    const int shift = 8 * rank_of(s);
    return Bitboard(FIRST_RANK_ATTACKS[std::size_t(file_of(s))][(occupied >> (shift + 1)) & 63]) << shift;
}

inline Bitboard rook_attacks(Square s, Bitboard occupied) {
    return line_attacks(s, occupied, FILE_LINE[s]) | rank_attacks(s, occupied);
}

inline Bitboard bishop_attacks(Square s, Bitboard occupied) {
    return line_attacks(s, occupied, DIAGONAL_LINE[s]) | line_attacks(s, occupied, ANTI_DIAGONAL_LINE[s]);
}

// Attacks of a piece other than a pawn.
inline Bitboard piece_attacks(PieceType pt, Square s, Bitboard occupied) {
    switch (pt) {
    case KNIGHT: return KNIGHT_ATTACKS[s];
    case BISHOP: return bishop_attacks(s, occupied);
    case ROOK: return rook_attacks(s, occupied);
    case QUEEN: return bishop_attacks(s, occupied) | rook_attacks(s, occupied);
    case KING: return KING_ATTACKS[s];
    default: return 0;
    }
}

// The whole line (file, rank or diagonal) through a and b, or 0 when they share none.
inline Bitboard line_through(Square a, Square b) {
    if (a == b)
        return 0;
    const Bitboard ends = square_bb(a) | square_bb(b);
    if (file_of(a) == file_of(b))
        return file_bb(file_of(a));
    if (rank_of(a) == rank_of(b))
        return rank_bb(rank_of(a));
    if (DIAGONAL_LINE[a] & square_bb(b))
        return DIAGONAL_LINE[a] | ends;
    if (ANTI_DIAGONAL_LINE[a] & square_bb(b))
        return ANTI_DIAGONAL_LINE[a] | ends;
    return 0;
}

// The squares strictly between a and b on their common line; none when they share no line.
inline Bitboard between(Square a, Square b) { return BETWEEN[a][b]; }

// Of the sliders on lines through s, those with nothing between them and s: fewer steps than an attack set
// when the sliders are few, as the pieces of one kind are.
inline Bitboard sliders_reaching(Square s, Bitboard sliders, Bitboard occupied)
{
    for (Bitboard b = sliders; b;) {
        const Square slider = pop_lsb(b);
        if (between(s, slider) & occupied)
            sliders ^= square_bb(slider);
    }
    return sliders;
}

inline bool aligned(Square a, Square b, Square c) { return line_through(a, b) & square_bb(c); }

} // namespace zbook
