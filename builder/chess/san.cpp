// Reading one move token: SAN as real collections write it, and coordinate moves.
#include "chess/bitboard.h"
#include "chess/position.h"

namespace zbook {

namespace {

bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank(char c) { return c >= '1' && c <= '8'; }

// Piece letters are upper case only: a lower-case 'b' is the b-file.
PieceType piece_from_letter(char c) {
    // Callers use the result as a condition, so the no-piece value has to count as false.
    switch (c) {
    case 'N': return KNIGHT;
    case 'B': return BISHOP;
    case 'R': return ROOK;
    case 'Q': return QUEEN;
    case 'K': return KING;
    default: return NO_PIECE_TYPE;
    }
}

PieceType promotion_from_letter(char c) {
    // Clearing bit 0x20 turns a lower-case letter into its capital, 'q' into 'Q'. Accepting 'b'
    // here causes no clash with the b-file, because a token that ends in a square ends in a digit.
    const PieceType pt = piece_from_letter(char(c & ~0x20));
    return pt == KING ? NO_PIECE_TYPE : pt;
}

} // namespace

std::optional<Move> Position::parse_move(std::string_view token, std::string *reason) const {
    const char *failure = nullptr;
    const std::optional<Move> m = parse_move(token, &failure);
    // The caller's string is written only on failure. failure is set by then, because each refusal
    // in the full reading goes through its reject.
    if (!m && reason)
        *reason = failure;
    return m;
}

// Works backwards from the target square to the pieces that could reach it, and answers only for a
// single unpinned one. Returning Move() refuses nothing; it hands the token to parse_move_in_full.
Move Position::parse_common_move(std::string_view token) const
{
    const std::size_t size = token.size();
    if (size < 2 || size > 4 || !is_file(token[size - 2]) || !is_rank(token[size - 1]))
        return Move();
    const Color us = side_;
    const Square to = make_square(token[size - 2] - 'a', token[size - 1] - '1');
    const Piece target = board_[to];
    // An en-passant capture needs its own move kind, and an answer to a check needs legal, so both
    // are left to the full reading.
    if ((target != NO_PIECE && color_of(target) == us) || to == en_passant_ || checkers_)
        return Move();

    Bitboard candidates = 0;
    if (size == 2) {
        const int rank = relative_rank(us, to);
        // No pawn can arrive on its first two ranks, and excluding them keeps two_back on the
        // board. The last rank would need a promotion letter.
        if (target != NO_PIECE || rank < 2 || rank == 7)
            return Move();
        const Piece our_pawn = make_piece(us, PAWN);
        const Square one_back = Square(to - pawn_push(us));
        const Square two_back = Square(one_back - pawn_push(us));
        // The nearer square is looked at first because any piece on it blocks a double step: with
        // pawns on e2 and e3, "e4" is the move of the e3 pawn.
        if (board_[one_back] == our_pawn)
            candidates = square_bb(one_back);
        else if (board_[one_back] == NO_PIECE && rank == 3 && board_[two_back] == our_pawn)
            candidates = square_bb(two_back);
    } else if (size == 4 && token[1] != 'x') {
        // A four-character token passes only as a capture; "Nbd2" and "e2e4" need the full
        // reading.
        return Move();
    } else if (const PieceType pt = piece_from_letter(token[0]); pt != NO_PIECE_TYPE && pt != KING) {
        if (pt == KNIGHT) {
            candidates = KNIGHT_ATTACKS[to] & pieces(us, KNIGHT);
        } else {
            // A queen gets both sets of lines, a bishop or rook only its own. The lines of an
            // empty board narrow the choice to aligned pieces, and the occupancy is passed along
            // to account for what stands in the way.
            const Bitboard lines = (pt != ROOK ? BISHOP_LINES[to] : 0) | (pt != BISHOP ? ROOK_LINES[to] : 0);
            candidates = sliders_reaching(to, lines & pieces(us, pt), pieces());
        }
    } else if (size == 4 && is_file(token[0]) && target != NO_PIECE && relative_rank(us, to) != 7) {
        // The target holds an enemy piece here, as an own one was turned away earlier. The attack
        // table is read from the target with the other colour, which gives the squares our
        // capturing pawns stand on.
        candidates = PAWN_ATTACKS[~us][to] & pieces(us, PAWN) & file_bb(token[0] - 'a');
    }
    // With no check, no king move, no en passant and no pin, the single candidate is legal without
    // calling legal. When two could go and one is pinned, the full reading makes the choice.
    if (!candidates || more_than_one(candidates) || (candidates & pinned_))
        return Move();
    return Move(lsb(candidates), to);
}

// Strips the token from both ends down to an optional origin hint, gathers the pieces that could
// reach the target, and then filters them by the hint and by legality.
std::optional<Move> Position::parse_move_in_full(std::string_view token, const char **reason) const
{
    const auto reject = [reason](const char *text) {
        if (reason)
            *reason = text;
        return std::nullopt;
    };
    const Color us = side_;

    if (token == "O-O" || token == "0-0" || token == "O-O-O" || token == "0-0-0") {
        const int rook_file = token.size() == 3 ? 7 : 0;
        // The king's present square is used even if it has moved; legal compares it with the home
        // square and refuses.
        const Move m(king_square_[us], relative_square(us, make_square(rook_file, 0)), MoveKind::CASTLING);
        return legal(m) ? std::optional<Move>(m) : reject("illegal move");
    }

    // Shape: [piece letter] [from file, rank or square] [x or -] to-square [[=] promotion letter].
    std::string_view rest = token;
    // Taking "bxa8=R" as an example: no piece letter, promotion to a rook, then "=" dropped,
    // target a8, separator 'x', and "b" left over as the origin hint.
    const PieceType letter = rest.empty() ? NO_PIECE_TYPE : piece_from_letter(rest.front());
    if (letter)
        rest.remove_prefix(1);
    const PieceType promotion = rest.empty() ? NO_PIECE_TYPE : promotion_from_letter(rest.back());
    if (promotion) {
        rest.remove_suffix(1);
        if (!rest.empty() && rest.back() == '=')
            rest.remove_suffix(1);
    }
    // A trailing "=" with no letter after it fails here too, since it is not a rank.
    if (rest.size() < 2 || !is_file(rest[rest.size() - 2]) || !is_rank(rest.back()))
        return reject("unreadable move");
    const Square to = make_square(rest[rest.size() - 2] - 'a', rest.back() - '1');
    rest.remove_suffix(2);
    char separator = 0;
    if (!rest.empty() && (rest.back() == 'x' || rest.back() == '-')) {
        separator = rest.back();
        rest.remove_suffix(1);
    }

    PieceType pt = letter ? letter : PAWN;
    Bitboard from_mask = ~Bitboard(0);
    bool pawn_pushes = true, pawn_captures = false;
    if (rest.size() == 2 && is_file(rest[0]) && is_rank(rest[1])) {
        // A coordinate move: the piece is whatever stands on the from-square.
        const Square from = make_square(rest[0] - 'a', rest[1] - '1');
        const Piece piece = board_[from];
        if (piece == NO_PIECE || color_of(piece) != us || (letter && type_of(piece) != letter))
            return reject("illegal move");
        pt = type_of(piece);
        // A king cannot otherwise go two files, so this is settled here without falling through.
        // The target is changed to the rook's square: g1 becomes h1 by +1, and c1 becomes a1 by
        // -2.
        if (pt == KING && from == relative_square(us, make_square(4, 0)) && rank_of(to) == rank_of(from) &&
            (file_of(to) == 2 || file_of(to) == 6)) {
            const Move m(from, Square(to + (file_of(to) == 6 ? 1 : -2)), MoveKind::CASTLING);
            return !promotion && legal(m) ? std::optional<Move>(m) : reject("illegal move");
        }
        from_mask = square_bb(from);
        // Pushes stay allowed as well, because the exact origin square decides which of the two is
        // meant.
        pawn_captures = true;
    } else if (separator == '-') {
        return reject("unreadable move");
    } else if (rest.size() == 1 && is_file(rest[0])) {
        from_mask = file_bb(rest[0] - 'a');
        // A leading file means a capture, so "dxd5" finds no pawn even when one on d4 could
        // otherwise push.
        pawn_pushes = false;
        pawn_captures = true;
    } else if (rest.size() == 1 && is_rank(rest[0]) && letter) {
        // A rank hint needs a piece letter, so "4f3" is unreadable.
        from_mask = rank_bb(rest[0] - '1');
    } else if (!rest.empty() || (separator && !letter)) {
        return reject("unreadable move");
    }

    const bool promotes = pt == PAWN && relative_rank(us, to) == 7;
    // Refuses both a missing promotion letter on the last rank and a letter on any other move.
    if (bool(promotion) != promotes)
        return reject("illegal move");

    Bitboard candidates = 0;
    if (pt == PAWN) {
        const Piece our_pawn = make_piece(us, PAWN);
        if (pawn_pushes && board_[to] == NO_PIECE && relative_rank(us, to) > 1) {
            const Square one_back = Square(to - pawn_push(us));
            const Square two_back = Square(one_back - pawn_push(us));
            if (board_[one_back] == our_pawn)
                candidates |= square_bb(one_back);
            else if (board_[one_back] == NO_PIECE && relative_rank(us, to) == 3 && board_[two_back] == our_pawn)
                candidates |= square_bb(two_back);
        }
        if (pawn_captures && ((pieces(~us) & square_bb(to)) || to == en_passant_))
            candidates |= PAWN_ATTACKS[~us][to] & pieces(us, PAWN);
    } else if (!(pieces(us) & square_bb(to))) {
        // A non-pawn attacks symmetrically, so looking from the target over the current occupancy
        // finds each piece that can reach it.
        candidates = piece_attacks(pt, to, pieces()) & pieces(us, pt);
    }
    candidates &= from_mask;

    std::optional<Move> found;
    while (candidates) {
        const Square from = pop_lsb(candidates);
        MoveKind kind = MoveKind::NORMAL;
        if (promotes)
            kind = MoveKind::PROMOTION;
        else if (pt == PAWN && to == en_passant_)
            kind = MoveKind::EN_PASSANT;
        const Move m(from, to, kind, promotes ? promotion : KNIGHT);
        // Most moves need no closer look: no check to answer, no pin, not the king.
        const bool plainly_legal =
            !checkers_ && pt != KING && kind != MoveKind::EN_PASSANT && !(pinned_ & square_bb(from));
        // Legality is applied before counting, so a pinned or otherwise barred piece does not make
        // a token ambiguous. Only a second legal candidate does.
        if (!plainly_legal && !legal(m))
            continue;
        if (found)
            return reject("ambiguous move");
        found = m;
    }
    return found ? found : reject("illegal move");
}

} // namespace zbook
