/*
 * Reads and writes Polyglot's 16-bit move codes. One check judges a code with no board at all,
 * while two lookups match it to a legal move of a given position: legal_book_move() for codes
 * written as Polyglot does, castling_as_king_step() for castling written the other way. The text
 * functions give coordinate notation, from a raw code or from a Move.
 */
#include "tool/move_code.h"

#include "chess/movegen.h"

#include <cstdlib>

namespace zbook::tool {
namespace {

// The target square is in the low six bits, the origin in the next six and the promotion in the
// three above: code 796 gives origin 12 and target 28.
Square code_from(std::uint16_t code) { return Square(code >> 6 & 63); }
Square code_to(std::uint16_t code) { return Square(code & 63); }
int code_promotion(std::uint16_t code) { return code >> 12 & 7; }

std::string square_text(Square s) { return {char('a' + file_of(s)), char('1' + rank_of(s))}; }

} // namespace

const char *impossible_move_reason(std::uint16_t code)
{
    if (code & 0x8000)
        return "bit 15 is set, which no move field uses";
    const int promotion = code_promotion(code);
    if (promotion > 4)
        return "its promotion field names no piece";
    const Square from = code_from(code), to = code_to(code);
    if (from == to)
        return "it goes from a square to the same square";
    const int files = std::abs(file_of(to) - file_of(from)), ranks = std::abs(rank_of(to) - rank_of(from));
    // Castling written as king to rook runs along a rank, so it passes as a line.
    const bool line = files == 0 || ranks == 0 || files == ranks;
    const bool jump = (files == 1 && ranks == 2) || (files == 2 && ranks == 1);
    if (!line && !jump)
        return "no piece moves that way";
    const bool onto_last_rank = (rank_of(from) == 6 && rank_of(to) == 7) || (rank_of(from) == 1 && rank_of(to) == 0);
    if (promotion && !(onto_last_rank && files <= 1))
        return "it has a promotion piece but is not a pawn's step onto the last rank";
    // nullptr means that the shape of the move is possible, not that it is legal anywhere in
    // particular.
    return nullptr;
}

std::string move_code_text(std::uint16_t code)
{
    std::string text = square_text(code_from(code)) + square_text(code_to(code));
    if (const int promotion = code_promotion(code))
        text += promotion <= 4 ? " nbrq"[promotion] : '?';
    return text;
}

std::optional<Move> legal_book_move(const Position &position, std::uint16_t code)
{
    MoveList moves;
    generate_legal_moves(position, moves);
    // Each legal move is encoded and compared, rather than the code decoded, so a match has the
    // very bits Polyglot would write.
    for (const Move move : moves)
        if (position.polyglot_move(move) == code)
            return move;
    return std::nullopt;
}

std::optional<Move> castling_as_king_step(const Position &position, std::uint16_t code)
{
    const Square from = code_from(code), to = code_to(code);
    const Color us = position.side_to_move();
    // Only a king of the side to move, on its e-file home square and going two squares sideways,
    // qualifies: from 4 that is 6 or 2.
    if (code_promotion(code) || from != position.king_square(us) || from != relative_square(us, make_square(4, 0))
        || (to != from + 2 && to + 2 != from))
        return std::nullopt;
    // The move reader takes the king's two-square step as castling, and only where castling is legal.
    const std::optional<Move> move = position.parse_move(move_code_text(code));
    return move && move->kind() == MoveKind::CASTLING ? move : std::nullopt;
}

std::string uci_text(Move move)
{
    Square to = move.to();
    // A castling Move has the rook's square as its target, so file 7 becomes the g-file and the
    // other side the c-file.
    if (move.kind() == MoveKind::CASTLING)
        to = make_square(file_of(to) == 7 ? 6 : 2, rank_of(to));
    std::string text = square_text(move.from()) + square_text(to);
    // Indexed by piece type, where the pawn comes first; the promotion field of a code starts at
    // the knight, hence the different string in move_code_text().
    if (move.kind() == MoveKind::PROMOTION)
        text += " pnbrq"[move.promotion()];
    return text;
}

} // namespace zbook::tool
