#include "tool/book_moves.h"

#include "tool/book_check.h"
#include "tool/move_code.h"

#include <cstdio>

namespace zbook::tool {
namespace {

std::string share_text(double share, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, share);
    return text;
}

std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.resize(width, ' ');
    return text;
}

std::string right_aligned(const std::string &text, std::size_t width)
{
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Every string written is ASCII made here: FENs, moves, notes.
std::string json_string(const std::string &text) { return '"' + text + '"'; }

std::string san_of(const Position &position, const BookMove &move)
{
    return move.move ? position.san(*move.move) : std::string();
}

std::string uci_of(const BookMove &move) { return move.move ? uci_text(*move.move) : move_code_text(move.code); }

std::string note_of(const BookMove &move)
{
    if (move.king_step_castling)
        return "castling written as the king's step; Polyglot writes "
               + move_code_text(polyglot::move_code(*move.move));
    return move.move ? std::string() : "not a legal move here";
}

} // namespace

PositionMoves position_moves(BookFile &book, const Position &position)
{
    PositionMoves moves;
    moves.range = book.find(position.key());
    const LegalMoves legal(position);
    std::vector<std::uint64_t> move_weight(legal.size(), 0);
    std::vector<bool> held(legal.size(), false);
    std::vector<int> order;  // the legal moves' indexes, as first held
    std::vector<bool> code_seen(1 << 16, false);
    book.read(moves.range, [&](const std::vector<BookEntry> &block, std::uint64_t first) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const BookEntry &entry = block[i];
            moves.weight_sum += entry.weight;
            moves.repeats += code_seen[entry.move];
            code_seen[entry.move] = true;
            const LegalMoves::Found found = legal.find(entry.move);
            if (found.index >= 0) {
                if (!held[std::size_t(found.index)]) {
                    held[std::size_t(found.index)] = true;
                    order.push_back(found.index);
                }
                move_weight[std::size_t(found.index)] += entry.weight;
            }
            if (moves.shown.size() < PositionMoves::kShown) {
                BookMove move;
                move.index = first + i;
                move.code = entry.move;
                move.weight = entry.weight;
                if (found.index >= 0)
                    move.move = legal.move(std::size_t(found.index));
                move.king_step_castling = found.king_step;
                moves.shown.push_back(move);
            }
        }
    });
    const auto share = [&](std::uint64_t weight) {
        return moves.weight_sum ? 100.0 * double(weight) / double(moves.weight_sum) : 0.0;
    };
    for (BookMove &move : moves.shown)
        move.share = share(move.weight);
    for (const int index : order)
        moves.distinct.push_back({legal.move(std::size_t(index)), share(move_weight[std::size_t(index)])});
    return moves;
}

void write_probe(std::ostream &out, const Position &position, const PositionMoves &moves, bool json)
{
    const std::uint64_t sum = moves.weight_sum, left_out = moves.range.size() - moves.shown.size();
    if (json) {
        out << "{\"fen\":" << json_string(position.fen()) << ",\"key\":" << json_string(key_text(position.key()))
            << ",\"in_book\":" << (moves.range.empty() ? "false" : "true") << ",\"weight_sum\":" << sum;
        if (moves.repeats)
            out << ",\"repeats\":" << moves.repeats;
        if (left_out)
            out << ",\"entries_not_shown\":" << left_out;
        out << ",\"moves\":[";
        for (std::size_t i = 0; i < moves.shown.size(); ++i) {
            const BookMove &move = moves.shown[i];
            const std::string san = san_of(position, move), note = note_of(move);
            out << (i ? "," : "") << "{\"san\":" << (san.empty() ? "null" : json_string(san))
                << ",\"uci\":" << json_string(uci_of(move)) << ",\"polyglot_move\":" << move.code
                << ",\"weight\":" << move.weight << ",\"share\":" << share_text(move.share, 2)
                << ",\"entry\":" << move.index
                << ",\"legal\":" << (move.move && !move.king_step_castling ? "true" : "false");
            if (!note.empty())
                out << ",\"note\":" << json_string(note);
            out << "}";
        }
        out << "]}\n";
        return;
    }
    out << "position: " << position.fen() << "\n"
        << "key:      " << key_text(position.key()) << "\n";
    if (moves.range.empty()) {
        out << "not in the book\n";
        return;
    }
    out << "moves:    " << moves.range.size() << ", weights summing to " << sum << ", at entries " << moves.range.first
        << " to " << moves.range.end - 1 << "\n";
    if (moves.repeats)
        out << "repeats:  " << moves.repeats
            << (moves.repeats == 1 ? " entry repeats the move of an entry before it"
                                   : " entries repeat the move of an entry before them")
            << "; a book holds each move of a position once (verify lists them)\n";
    out << "\n"
        << "san      uci      weight   share   entry\n";
    for (const BookMove &move : moves.shown) {
        const std::string san = san_of(position, move), note = note_of(move);
        std::string line = padded(san.empty() ? "-" : san, 9) + padded(uci_of(move), 6)
                           + right_aligned(std::to_string(move.weight), 9)
                           + right_aligned(share_text(move.share, 1) + "%", 8) + "   " + std::to_string(move.index);
        if (!note.empty())
            line += "   " + note;
        out << line << "\n";
    }
    if (left_out)
        out << "... and " << left_out << (left_out == 1 ? " entry" : " entries") << " more, not shown\n";
}

} // namespace zbook::tool
