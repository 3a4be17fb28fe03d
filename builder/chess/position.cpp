/*
 * Keeps a chess position as a board array, piece-type and colour bitboards, king squares and a
 * running Zobrist key, and changes them together. A position comes from FEN text in from_fen or
 * from an earlier one through play. Both fill in the board, side, castling rights and en-passant
 * square first and call update_check_info last, because it reads the finished board from the side
 * to move. The checkers and pins it stores are what legal relies on, so that most moves are judged
 * without making them on the board.
 */
#include "chess/position.h"

#include "chess/bitboard.h"
#include "chess/polyglot.h"

#include <array>

namespace zbook {

namespace {

// Indexed by the Piece value: 1 to 6 are the white pieces and 9 to 14 the black ones, so 'n' at
// index 10 is the black knight. The spaces fill values that are no piece. from_fen searches this
// string to read a letter and fen() indexes it to write one.
constexpr const char *PIECE_LETTERS = " PNBRQK  pnbrqk";
// In the order of our castling bits.
constexpr const char *CASTLING_LETTERS = "KQkq";

// Where king and rook start and end for one castling right. White's short side gives e1, h1, g1
// and f1.
struct CastlingGeometry {
    CastlingRight right;
    Square king_from, rook_from, king_to, rook_to;
};

// The same files serve both colours and only the rank differs, so black's long side gives e8, a8,
// c8 and d8.
constexpr CastlingGeometry castling_geometry(Color c, bool short_side) {
    const int rank = c == WHITE ? 0 : 7;
    const CastlingRight right =
        c == WHITE ? (short_side ? WHITE_SHORT : WHITE_LONG) : (short_side ? BLACK_SHORT : BLACK_LONG);
    return {right, make_square(4, rank), make_square(short_side ? 7 : 0, rank), make_square(short_side ? 6 : 2, rank),
            make_square(short_side ? 5 : 3, rank)};
}

// The rights lost when a piece leaves or arrives on each square.
constexpr std::array<std::uint8_t, 64> CASTLING_LOST = [] {
    std::array<std::uint8_t, 64> lost{};
    for (Color c : {WHITE, BLACK})
        for (bool short_side : {true, false}) {
            const CastlingGeometry g = castling_geometry(c, short_side);
            // Both rights of a colour gather on its king's square, while each rook square carries
            // one. A king move from e1 therefore drops two rights, and a move from or to h1 drops
            // only the short one.
            lost[g.king_from] |= g.right;
            lost[g.rook_from] |= g.right;
        }
    return lost;
}();

} // namespace

Position Position::start() {
    // The text is parsed once, on the first call, and each caller gets a copy. The result is
    // dereferenced unchecked because this constant text meets all the conditions of from_fen.
    static const Position start_position = *from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
    return start_position;
}

// The square must be empty: an earlier occupant would stay in the bitboards and in the key.
void Position::put_piece(Piece piece, Square s) {
    board_[s] = piece;
    by_type_[type_of(piece)] |= square_bb(s);
    by_color_[color_of(piece)] |= square_bb(s);
    if (type_of(piece) == KING)
        king_square_[color_of(piece)] = s;
    key_ ^= polyglot::piece_key(piece, s);
}

// The square must hold a piece, since XOR would set the bits of an absent one. king_square_ is
// left as it was, so whoever lifts a king must put it down again.
void Position::remove_piece(Square s) {
    const Piece piece = board_[s];
    board_[s] = NO_PIECE;
    by_type_[type_of(piece)] ^= square_bb(s);
    by_color_[color_of(piece)] ^= square_bb(s);
    key_ ^= polyglot::piece_key(piece, s);
}

// Keeps an en-passant target only when a pawn of the side to move could take there; only then does
// the Polyglot key count its file.
void Position::set_en_passant_if_capturable(Square target) {
    // Pawn attacks are looked up backwards: the squares from which our pawn hits the target are
    // those that an enemy pawn on the target would hit. side_ must already be the side that could
    // capture, and en_passant_ must be SQ_NONE on entry. After 1. e4 from the start no black pawn
    // stands on d4 or f4, so e3 is not kept. A pinned pawn still counts.
    if (PAWN_ATTACKS[~side_][target] & pieces(side_, PAWN)) {
        en_passant_ = target;
        key_ ^= polyglot::en_passant_key(target);
    }
}

// Returns attackers of both colours, so callers mask with the side they mean. Only the slider
// lines follow the occupied argument; the pieces themselves come from the current board. A caller
// that imagines a piece gone must therefore also mask it out of the result, as legal does for en
// passant.
Bitboard Position::attackers_to(Square s, Bitboard occupied) const {
    return (PAWN_ATTACKS[BLACK][s] & pieces(WHITE, PAWN)) | (PAWN_ATTACKS[WHITE][s] & pieces(BLACK, PAWN)) |
           (KNIGHT_ATTACKS[s] & pieces(KNIGHT)) | (KING_ATTACKS[s] & pieces(KING)) |
           (rook_attacks(s, occupied) & (pieces(ROOK) | pieces(QUEEN))) |
           (bishop_attacks(s, occupied) & (pieces(BISHOP) | pieces(QUEEN)));
}

// Needs side_, the king squares and the bitboards in their final state. A king is never looked for
// among the checkers, as no legal move leaves the two kings side by side.
inline void Position::update_check_info() {
    const Color them = ~side_;
    const Square king = king_square_[side_];
    checkers_ = (PAWN_ATTACKS[side_][king] & pieces(them, PAWN)) | (KNIGHT_ATTACKS[king] & pieces(them, KNIGHT));

    // Their sliders on a line through the king, whatever stands between (the lines of an empty board): with
    // nothing between, one gives check; with one piece of ours between, it pins that piece.
    pinned_ = 0;
    Bitboard snipers =
        (ROOK_LINES[king] & pieces(them, ROOK, QUEEN)) | (BISHOP_LINES[king] & pieces(them, BISHOP, QUEEN));
    while (snipers) {
        const Square sniper = pop_lsb(snipers);
        // Blockers of both colours are counted. A lone enemy piece in between stops the check but
        // pins nothing, hence the mask with our own pieces below.
        const Bitboard blockers = between(king, sniper) & pieces();
        if (!blockers)
            checkers_ |= square_bb(sniper);
        else if (!more_than_one(blockers))
            pinned_ |= blockers & pieces(side_);
    }
}

// Works through the fields in order, since later ones depend on earlier ones: castling needs the
// board, and en passant and the final check test need the side to move. The key is built up along
// the way, one XOR for each piece, right, en-passant file and turn.
std::optional<Position> Position::from_fen(std::string_view fen, std::string *reason) {
    const auto reject = [reason](const char *text) {
        if (reason)
            *reason = text;
        return std::nullopt;
    };
    std::string_view fields[6];
    int field_count = 0;
    for (std::size_t i = 0; i < fen.size();) {
        if (fen[i] == ' ' || fen[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < fen.size() && fen[end] != ' ' && fen[end] != '\t')
            ++end;
        // Tested before storing, so a seventh field cannot be written past the array.
        if (field_count == 6)
            return reject("bad FEN: more than 6 fields");
        fields[field_count++] = fen.substr(i, end - i);
        i = end;
    }
    if (field_count < 4)
        return reject("bad FEN: fewer than 4 fields");

    Position pos;
    int file = 0, rank = 7;
    for (char c : fields[0]) {
        if (c == '/') {
            // A slash is accepted only after exactly 8 files and never after the last rank, which
            // keeps rank from going below 0.
            if (file != 8 || rank == 0)
                return reject("bad FEN: board is not 8 ranks of 8 squares");
            file = 0;
            --rank;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
            if (file > 8)
                return reject("bad FEN: board is not 8 ranks of 8 squares");
        } else {
            // The search covers 15 characters and so leaves out the terminating zero. The spaces
            // in the table cannot match either, because the fields were split at spaces.
            const char *letter = std::char_traits<char>::find(PIECE_LETTERS, 15, c);
            if (!letter)
                return reject("bad FEN: unknown piece letter");
            if (file == 8)
                return reject("bad FEN: board is not 8 ranks of 8 squares");
            const Piece piece = Piece(letter - PIECE_LETTERS);
            // Tested before the piece is placed, because put_piece would overwrite the square of
            // the first king.
            if (type_of(piece) == KING && pos.pieces(color_of(piece), KING))
                return reject("bad FEN: more than one king of a colour");
            if (type_of(piece) == PAWN && (rank == 0 || rank == 7))
                return reject("bad FEN: pawn on the first or last rank");
            pos.put_piece(piece, make_square(file++, rank));
        }
    }
    if (file != 8 || rank != 0)
        return reject("bad FEN: board is not 8 ranks of 8 squares");
    if (!pos.pieces(WHITE, KING) || !pos.pieces(BLACK, KING))
        return reject("bad FEN: a king is missing");

    if (fields[1] == "w")
        pos.side_ = WHITE;
    else if (fields[1] == "b")
        pos.side_ = BLACK;
    else
        return reject("bad FEN: side to move is not w or b");

    int rights = NO_CASTLING;
    if (fields[2] != "-") {
        for (char c : fields[2]) {
            const char *letter = std::char_traits<char>::find(CASTLING_LETTERS, 4, c);
            const int right = letter ? 1 << (letter - CASTLING_LETTERS) : 0;
            // An unknown letter gives 0, and a letter given twice finds its bit already set; both
            // are refused.
            if (!right || (rights & right))
                return reject("bad FEN: castling is not '-' or letters of KQkq");
            rights |= right;
        }
    }
    for (Color c : {WHITE, BLACK})
        for (bool short_side : {true, false}) {
            const CastlingGeometry g = castling_geometry(c, short_side);
            // A right without its king and rook at home is dropped rather than refused, and before
            // the key is made, so the key covers only the rights kept.
            if (pos.piece_on(g.king_from) != make_piece(c, KING) || pos.piece_on(g.rook_from) != make_piece(c, ROOK))
                rights &= ~g.right;
        }
    pos.castling_ = std::uint8_t(rights);
    pos.key_ ^= polyglot::castling_key(rights);

    const std::string_view ep = fields[3];
    if (ep != "-") {
        // The target lies on the sixth rank when white is to move and on the third when black is.
        // For "e3" with black to move, ep_rank is 2, the pawn that passed must be on e4, and e3
        // and e2 must be empty.
        const int ep_rank = pos.side_ == WHITE ? 5 : 2;
        if (ep.size() != 2 || ep[0] < 'a' || ep[0] > 'h' || ep[1] != '1' + ep_rank)
            return reject("bad FEN: en-passant square is not '-' or on the right rank");
        const Square target = make_square(ep[0] - 'a', ep_rank);
        const Square passed_pawn = Square(target - pawn_push(pos.side_));
        const Square origin = Square(target + pawn_push(pos.side_));
        if (pos.piece_on(passed_pawn) == make_piece(~pos.side_, PAWN) && pos.piece_on(target) == NO_PIECE &&
            pos.piece_on(origin) == NO_PIECE)
            pos.set_en_passant_if_capturable(target);
    }

    if (pos.side_ == WHITE)
        pos.key_ ^= polyglot::turn_key();

    // The attackers of the waiting king are masked with the side to move. Kings on neighbouring
    // squares are refused here too, since attackers_to includes kings.
    if (pos.attackers_to(pos.king_square(~pos.side_), pos.pieces()) & pos.pieces(pos.side_))
        return reject("bad FEN: the side not to move is in check");
    pos.update_check_info();
    return pos;
}

// Writes four fields without move counters. The en-passant square appears only if a pawn could
// take there, so the text may differ from the one that was read.
std::string Position::fen() const {
    std::string text;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const Piece piece = board_[make_square(file, rank)];
            if (piece == NO_PIECE) {
                ++empty;
                continue;
            }
            if (empty)
                text += char('0' + empty);
            empty = 0;
            text += PIECE_LETTERS[piece];
        }
        if (empty)
            text += char('0' + empty);
        if (rank)
            text += '/';
    }
    text += side_ == WHITE ? " w " : " b ";
    if (!castling_)
        text += '-';
    for (int i = 0; i < 4; ++i)
        if (castling_ & (1 << i))
            text += CASTLING_LETTERS[i];
    text += ' ';
    if (en_passant_ == SQ_NONE)
        text += '-';
    else
        text += {char('a' + file_of(en_passant_)), char('1' + rank_of(en_passant_))};
    return text;
}

bool Position::legal(Move m) const {
    const Color us = side_, them = ~side_;
    const Square from = m.from(), to = m.to(), king = king_square_[us];

    if (m.kind() == MoveKind::CASTLING) {
        const CastlingGeometry g = castling_geometry(us, to > from);
        // The move names the rook's square, so this covers all squares between king and rook, b1
        // included on the long side.
        if (from != g.king_from || to != g.rook_from || !can_castle(g.right) || checkers_ ||
            (between(from, to) & pieces()))
            return false;
        // Only the squares the king crosses and lands on must be free of attack: f1 and g1, or d1
        // and c1. An attack on b1 does not prevent long castling.
        for (Bitboard path = between(from, g.king_to) | square_bb(g.king_to); path;)
            if (attackers_to(pop_lsb(path), pieces()) & pieces(them))
                return false;
        return true;
    }

    if (m.kind() == MoveKind::EN_PASSANT) {
        const Square captured = Square(to - pawn_push(us));
        // Two pawns leave their squares at once, which a pin on one piece cannot express, so the
        // resulting occupancy is tried directly. With a king on a5, pawns on d5 and e5 and an
        // enemy rook on h5, exd6 opens the whole rank. The captured pawn is masked out below
        // because attackers_to still finds it on the board.
        const Bitboard occupied = (pieces() ^ square_bb(from) ^ square_bb(captured)) | square_bb(to);
        return !(attackers_to(king, occupied) & pieces(them) & ~square_bb(captured));
    }

    // The king is taken off the occupancy; otherwise it would shield the square behind it from a
    // slider that is checking it along the same line.
    if (from == king)
        return !(attackers_to(to, pieces() ^ square_bb(from)) & pieces(them));

    if (checkers_) {
        // Against two checkers only a king move helps, and those were answered above. Against one,
        // the move must capture it or land between it and the king.
        if (more_than_one(checkers_))
            return false;
        const Square checker = lsb(checkers_);
        if (to != checker && !(between(king, checker) & square_bb(to)))
            return false;
    }
    // A pinned piece may still move along the line of its pin, up to and including capturing the
    // pinning piece.
    return !(pinned_ & square_bb(from)) || aligned(king, from, to);
}

void Position::play(Move m)
{
    const Color us = side_, them = ~us;
    const Square from = m.from(), to = m.to();
    const MoveKind kind = m.kind();
    const Piece piece = board_[from];

    // The key is kept in a register through the move, and written back once.
    std::uint64_t key = key_ ^ polyglot::turn_key();
    if (en_passant_ != SQ_NONE)
        key ^= polyglot::en_passant_key(en_passant_);
    en_passant_ = SQ_NONE;

    if (kind == MoveKind::CASTLING) {
        // put_piece and remove_piece work on key_ itself, so the local key is stored before them
        // and read back after. Castling cannot use the other branch, which would treat our own
        // rook on the target square as captured.
        key_ = key;
        const CastlingGeometry g = castling_geometry(us, to > from);
        remove_piece(g.king_from);
        remove_piece(g.rook_from);
        put_piece(make_piece(us, KING), g.king_to);
        put_piece(make_piece(us, ROOK), g.rook_to);
        key = key_;
    } else {
        const Square captured_on = kind == MoveKind::EN_PASSANT ? Square(to - pawn_push(us)) : to;
        const Piece captured = board_[captured_on];
        if (captured != NO_PIECE) {
            // Must come before the mover is written to board_[to], or an ordinary capture would
            // erase the piece that just arrived.
            board_[captured_on] = NO_PIECE;
            by_type_[type_of(captured)] ^= square_bb(captured_on);
            by_color_[them] ^= square_bb(captured_on);
            key ^= polyglot::piece_key(captured, captured_on);
        }
        const Piece arriving = kind == MoveKind::PROMOTION ? make_piece(us, m.promotion()) : piece;
        board_[from] = NO_PIECE;
        board_[to] = arriving;
        by_type_[type_of(piece)] ^= square_bb(from);
        by_type_[type_of(arriving)] ^= square_bb(to);
        by_color_[us] ^= square_bb(from) | square_bb(to);
        key ^= polyglot::piece_key(piece, from) ^ polyglot::piece_key(arriving, to);
        if (type_of(piece) == KING)
            king_square_[us] = to;
    }

    // The key of a set of rights is the XOR of its rights' keys, so only the rights lost change it.
    if (castling_) {
        // The target square counts as well as the origin: a capture on h8 takes black's short
        // right although no black piece moved.
        const std::uint8_t castling = std::uint8_t(castling_ & ~(CASTLING_LOST[from] | CASTLING_LOST[to]));
        if (castling != castling_) {
            key ^= polyglot::castling_key(castling_ ^ castling);
            castling_ = castling;
        }
    }

    // The side is switched and the key stored before the en-passant step, which looks for pawns of
    // the new side to move and XORs into key_.
    side_ = them;
    key_ = key;
    // Only a double step changes the square number by this one bit: e2 to e4 is 12 ^ 28 = 16,
    // while e2 to e3 is 12 ^ 20 = 24. The mean of the two, 20, is the square passed over, e3.
    if (type_of(piece) == PAWN && (to ^ from) == 16)
        set_en_passant_if_capturable(Square((from + to) / 2));
    update_check_info();
}

} // namespace zbook
