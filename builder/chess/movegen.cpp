/*
 * Builds the legal moves of a position from bitboards of target squares, and counts move trees
 * with them. King steps are tested one at a time; the other ordinary moves are confined to squares
 * that answer a check, then thinned in place for pins. En passant and castling join after that
 * filter and go through Position::legal. perft plays on copies, so no move has to be taken back.
 */
#include "chess/movegen.h"

#include "chess/bitboard.h"

namespace zbook {

namespace {

// step is the signed distance travelled, so the origin is to - step: a white double push landing
// on e4 (28) with step 16 came from e2 (12).
void add_pawn_moves(MoveList &list, Bitboard targets, int step, Color us) {
    const int last_rank = us == WHITE ? 7 : 0;
    while (targets) {
        const Square to = pop_lsb(targets);
        const Square from = Square(to - step);
        if (rank_of(to) == last_rank)
            for (PieceType promotion : {QUEEN, ROOK, BISHOP, KNIGHT})
                list.add(Move(from, to, MoveKind::PROMOTION, promotion));
        else
            list.add(Move(from, to));
    }
}

} // namespace

void generate_legal_moves(const Position &pos, MoveList &list) {
    const Color us = pos.side_to_move(), them = ~us;
    const Square king = pos.king_square(us);
    const Bitboard occupied = pos.pieces(), ours = pos.pieces(us), theirs = pos.pieces(them);
    const Bitboard checkers = pos.checkers(), pinned = pos.pinned();

    for (Bitboard b = KING_ATTACKS[king] & ~ours; b;) {
        const Square to = pop_lsb(b);
        // The king is lifted off the board for this test; otherwise a king on e4 checked by a rook
        // on e8 would seem to shield e3.
        if (!(pos.attackers_to(to, occupied ^ square_bb(king)) & theirs))
            list.add(Move(king, to));
    }
    // No single capture or block answers two checkers, so the king moves already listed are the
    // whole result.
    if (more_than_one(checkers))
        return;

    // Out of check, a move must take the checker or step between it and the king.
    const Bitboard target = checkers ? between(king, lsb(checkers)) | checkers : ~ours;
    const int first = list.size;

    for (PieceType pt : {KNIGHT, BISHOP, ROOK, QUEEN})
        for (Bitboard pieces = pos.pieces(us, pt); pieces;) {
            const Square from = pop_lsb(pieces);
            for (Bitboard b = piece_attacks(pt, from, occupied) & target; b;)
                list.add(Move(from, pop_lsb(b)));
        }

    const Bitboard pawns = pos.pieces(us, PAWN);
    const int up = pawn_push(us);
    const Bitboard single = shift_forward(us, pawns) & ~occupied;
    const Bitboard double_rank = rank_bb(us == WHITE ? 3 : 4);
    add_pawn_moves(list, single & target, up, us);
    // single is left unmasked by target until here, because in check the double step may block
    // where the first step does not.
    add_pawn_moves(list, shift_forward(us, single) & ~occupied & double_rank & target, 2 * up, us);
    const Bitboard ahead = shift_forward(us, pawns);
    add_pawn_moves(list, shift_east(ahead) & theirs & target, up + 1, us);
    add_pawn_moves(list, shift_west(ahead) & theirs & target, up - 1, us);

    // Pinned pieces may only move along the line to their king.
    int kept = first;
    for (int i = first; i < list.size; ++i) {
        const Move m = list.moves[i];
        if (!(pinned & square_bb(m.from())) || aligned(king, m.from(), m.to()))
            list.moves[kept++] = m;
    }
    list.size = kept;

    // Capturing a checking pawn this way lands outside target, so these moves skip that mask and
    // rely on legal().
    const Square en_passant = pos.en_passant_square();
    if (en_passant != SQ_NONE)
        for (Bitboard b = PAWN_ATTACKS[them][en_passant] & pawns; b;) {
            const Move m(pop_lsb(b), en_passant, MoveKind::EN_PASSANT);
            if (pos.legal(m))
                list.add(m);
        }

    if (!checkers)
        for (int rook_file : {7, 0}) {
            const Move m(king, relative_square(us, make_square(rook_file, 0)), MoveKind::CASTLING);
            if (pos.legal(m))
                list.add(m);
        }
}

std::uint64_t perft(const Position &position, int depth) {
    if (depth <= 0)
        return 1;
    MoveList list;
    generate_legal_moves(position, list);
    if (depth == 1)
        return std::uint64_t(list.size);
    std::uint64_t nodes = 0;
    for (Move m : list) {
        Position next = position;
        next.play(m);
        nodes += perft(next, depth - 1);
    }
    return nodes;
}

} // namespace zbook
