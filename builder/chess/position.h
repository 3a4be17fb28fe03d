#pragma once
// A chess position with its Polyglot key, legal-move checks and move-token reading.
#include "chess/polyglot.h"
#include "chess/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zbook {

class Position {
public:
    static Position start();

    // Accepts 4 to 6 fields (move counters ignored), 8 ranks of 8 squares, one king per side, no pawn on the
    // first or last rank, side w/b, castling '-' or letters of KQkq, en-passant square on the right rank or '-',
    // and the side not to move not in check. Castling rights whose king or rook has left its original square
    // are dropped. The en-passant square is kept only when it can matter: a pawn that has just double-stepped
    // stands in front of it, it and the square behind it are empty, and a pawn of the side to move stands
    // beside that pawn (the Polyglot key counts it under the same condition).
    // On rejection: nullopt, and *reason gets a short text such as "bad FEN: two white kings".
    static std::optional<Position> from_fen(std::string_view fen, std::string *reason = nullptr);

    Color side_to_move() const { return side_; }
    std::uint64_t key() const { return key_; }

    // Resolves one bare move token (no move number, annotation, check sign or "e.p.") to exactly one legal
    // move: SAN with any matching disambiguation, pawn captures with or without 'x', promotions "e8=Q"/"e8q",
    // castling "O-O"/"0-0" and "O-O-O"/"0-0-0", and coordinate moves with an optional piece letter and
    // separator ("e2e4", "Ng1-f3", "e7e8q", "e1g1" castles). On failure: nullopt, and *reason is
    // "illegal move", "ambiguous move" or "unreadable move".
    std::optional<Move> parse_move(std::string_view token, std::string *reason = nullptr) const;
    // The same with the reason as a static text, for callers that read many moves and seldom need it.
    std::optional<Move> parse_move(std::string_view token, const char **reason) const
    {
        if (const Move m = parse_common_move(token); m != Move())
            return m;
        return parse_move_in_full(token, reason);
    }
    // parse_move in two halves, apart so that each can be checked against the other: a shortcut for the
    // commonest shapes ("e4", "Nf3", "exd5", "Nxe5"), which gives the move only where it is plainly the one
    // meant and legal, and Move() (a1 to a1, never legal) wherever the full reading might decide otherwise;
    // and the full reading. The shortcut gives no optional, which came back through memory, stored a byte at a
    // time and read whole, and stalled the processor at every move (a sixteenth of a build at the defaults).
    Move parse_common_move(std::string_view token) const;
    std::optional<Move> parse_move_in_full(std::string_view token, const char **reason) const;

    // A legal move of this position in standard SAN with the least disambiguation, with '+' or '#' when it checks.
    std::string san(Move m) const;

    // The Polyglot code of a legal move of this position; castling is the king taking its own rook.
    std::uint16_t polyglot_move(Move m) const { return polyglot::move_code(m); }

    // Plays a legal move of this position.
    void play(Move m);

    std::string fen() const;

    Piece piece_on(Square s) const { return board_[s]; }
    Bitboard pieces() const { return by_color_[WHITE] | by_color_[BLACK]; }
    Bitboard pieces(Color c) const { return by_color_[c]; }
    Bitboard pieces(PieceType pt) const { return by_type_[pt]; }
    Bitboard pieces(Color c, PieceType pt) const { return by_color_[c] & by_type_[pt]; }
    Bitboard pieces(Color c, PieceType pt1, PieceType pt2) const {
        return by_color_[c] & (by_type_[pt1] | by_type_[pt2]);
    }
    Square king_square(Color c) const { return king_square_[c]; }
    Square en_passant_square() const { return en_passant_; }
    bool can_castle(CastlingRight right) const { return castling_ & right; }

    // Pieces giving check to the side to move, and its pieces pinned to its king.
    Bitboard checkers() const { return checkers_; }
    Bitboard pinned() const { return pinned_; }
    Bitboard attackers_to(Square s, Bitboard occupied) const;

    // For a move its piece can make on this board (right geometry, free path, target not its own):
    // whether it leaves the mover's king safe. Castling is checked in full.
    bool legal(Move m) const;

private:
    Position() = default;
    void put_piece(Piece piece, Square s);
    void remove_piece(Square s);
    void set_en_passant_if_capturable(Square target);
    void update_check_info();

    Piece board_[64] = {};
    Bitboard by_type_[7] = {};
    Bitboard by_color_[2] = {};
    Square king_square_[2] = {SQ_NONE, SQ_NONE};
    Color side_ = WHITE;
    std::uint8_t castling_ = NO_CASTLING;
    Square en_passant_ = SQ_NONE;
    std::uint64_t key_ = 0;
    Bitboard checkers_ = 0;
    Bitboard pinned_ = 0;
};

// Number of leaf nodes of the legal move tree of the given depth.
std::uint64_t perft(const Position &position, int depth);

} // namespace zbook
