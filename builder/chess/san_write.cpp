// Writing a move in SAN, as PGN writers produce it.
#include "chess/bitboard.h"
#include "chess/movegen.h"
#include "chess/position.h"

namespace zbook {

std::string Position::san(Move m) const {
    const Square from = m.from(), to = m.to();
    std::string text;
    if (m.kind() == MoveKind::CASTLING)
        text = to > from ? "O-O" : "O-O-O";
    else {
        const PieceType pt = type_of(board_[from]);
        // An en-passant target square is empty, so the board alone would not show the capture.
        const bool capture = board_[to] != NO_PIECE || m.kind() == MoveKind::EN_PASSANT;
        if (pt == PAWN) {
            // The origin file is written for every pawn capture, which also tells two capturing
            // pawns apart.
            if (capture)
                text += {char('a' + file_of(from)), 'x'};
        } else {
            text += " PNBRQK"[pt];
            // Only rivals that may legally go to the same square call for disambiguation: file first, then rank.
            Bitboard rivals = 0;
            for (Bitboard b = piece_attacks(pt, to, pieces()) & pieces(side_, pt) & ~square_bb(from); b;) {
                const Square s = pop_lsb(b);
                if (legal(Move(s, to)))
                    rivals |= square_bb(s);
            }
            // The file is enough unless a rival shares it; then the rank is used, and both if
            // another shares the rank. With queens on h4, h1 and e4 all able to reach e1, moving
            // the one on h4 gives "Qh4e1".
            const bool same_file = rivals & file_bb(file_of(from)), same_rank = rivals & rank_bb(rank_of(from));
            if (rivals && (!same_file || same_rank))
                text += char('a' + file_of(from));
            if (same_file)
                text += char('1' + rank_of(from));
            if (capture)
                text += 'x';
        }
        text += {char('a' + file_of(to)), char('1' + rank_of(to))};
        if (m.kind() == MoveKind::PROMOTION)
            text += {'=', " PNBRQK"[m.promotion()]};
    }

    // The move is played on a copy, whose checkers_ then describes the opponent's king. A check
    // with no legal reply is mate, hence '#'.
    Position after = *this;
    after.play(m);
    if (after.checkers_) {
        MoveList replies;
        generate_legal_moves(after, replies);
        text += replies.size ? '+' : '#';
    }
    return text;
}

} // namespace zbook
