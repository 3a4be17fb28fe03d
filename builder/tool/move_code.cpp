#include "tool/move_code.h"

#include "chess/movegen.h"

#include <algorithm>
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

LegalMoves::LegalMoves(const Position &position)
{
    MoveList moves;
    generate_legal_moves(position, moves);
    for (const Move move : moves)
        moves_.emplace_back(position.polyglot_move(move), move);
    std::sort(moves_.begin(), moves_.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
}

int LegalMoves::index_of(std::uint16_t code) const
{
    const auto at = std::lower_bound(moves_.begin(), moves_.end(), code,
                                     [](const auto &move, std::uint16_t c) { return move.first < c; });
    return at != moves_.end() && at->first == code ? int(at - moves_.begin()) : -1;
}

LegalMoves::Found LegalMoves::find(std::uint16_t code) const
{
    if (const int index = index_of(code); index >= 0)
        return {index, false};
    const Square from = code_from(code), to = code_to(code);
    if (code_promotion(code) || (from != make_square(4, 0) && from != make_square(4, 7))
        || (to != from + 2 && to + 2 != from))
        return {};
    // The castling of that side is the king taking the rook in the corner.
    const std::uint16_t castling = std::uint16_t(from << 6 | (to > from ? from + 3 : from - 4));
    const int index = index_of(castling);
    return index >= 0 && move(std::size_t(index)).kind() == MoveKind::CASTLING ? Found{index, true} : Found{};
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
