/*
 * Looks up one position's entries in the book, turns each into a move with its share of the
 * weight, and prints the result as text or JSON. book_moves() finds the run of entries by the
 * position's key and matches each code against the legal moves, keeping entries that match nothing
 * so that they can be reported. write_probe() takes that list, with the same position it was made
 * from, because the SAN, the FEN and the key are worked out again from the position.
 */
#include "tool/book_moves.h"

#include "tool/book_check.h"
#include "tool/move_code.h"

#include <cstdio>

namespace zbook::tool {
namespace {

std::string share_text(double share, int decimals)
{
    // A share is at most 100, so its text at one or two decimals, such as "100.00", is far shorter
    // than the buffer.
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
    // Text already as wide as the column is kept whole, so a long number pushes the line out
    // rather than losing digits.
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
    // king_step_castling is set only together with move, so dereferencing move is sound here.
    if (move.king_step_castling)
        return "castling written as the king's step; Polyglot writes "
               + move_code_text(polyglot::move_code(*move.move));
    return move.move ? std::string() : "not a legal move here";
}

} // namespace

std::vector<BookMove> book_moves(BookFile &book, const Position &position)
{
    const EntryRange range = book.find(position.key());
    const std::vector<BookEntry> entries = book.entries(range);
    // Summed in 64 bits: weights are 16-bit, and two large ones would already overflow that.
    std::uint64_t sum = 0;
    for (const BookEntry &entry : entries)
        sum += entry.weight;
    std::vector<BookMove> moves;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        BookMove move;
        move.index = range.first + i;
        move.code = entries[i].move;
        move.weight = entries[i].weight;
        // Weights 30 and 10 give shares 75 and 25. When every weight is 0 the shares are 0, which
        // avoids dividing by zero.
        move.share = sum ? 100.0 * double(move.weight) / double(sum) : 0.0;
        move.move = legal_book_move(position, move.code);
        // The king's-step reading is tried only after the plain match fails, so a code that is a
        // legal move as it stands is never marked as castling written wrongly.
        if (!move.move) {
            move.move = castling_as_king_step(position, move.code);
            move.king_step_castling = move.move.has_value();
        }
        moves.push_back(move);
    }
    return moves;
}

void write_probe(std::ostream &out, const Position &position, const std::vector<BookMove> &moves, bool json)
{
    std::uint64_t sum = 0;
    for (const BookMove &move : moves)
        sum += move.weight;
    if (json) {
        out << "{\"fen\":" << json_string(position.fen()) << ",\"key\":" << json_string(key_text(position.key()))
            << ",\"in_book\":" << (moves.empty() ? "false" : "true") << ",\"weight_sum\":" << sum << ",\"moves\":[";
        for (std::size_t i = 0; i < moves.size(); ++i) {
            const BookMove &move = moves[i];
            const std::string san = san_of(position, move), note = note_of(move);
            // A castling written as the king's step has its SAN and UCI text filled in and still
            // says "legal":false; the note tells why. An entry with no move has a null SAN.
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
    // Returning here also guards front() and back() below, which need at least one move.
    if (moves.empty()) {
        out << "not in the book\n";
        return;
    }
    out << "moves:    " << moves.size() << ", weights summing to " << sum << ", at entries " << moves.front().index
        << " to " << moves.back().index << "\n\n"
        << "san      uci      weight   share   entry\n";
    for (const BookMove &move : moves) {
        const std::string san = san_of(position, move), note = note_of(move);
        std::string line = padded(san.empty() ? "-" : san, 9) + padded(uci_of(move), 6)
                           + right_aligned(std::to_string(move.weight), 9)
                           + right_aligned(share_text(move.share, 1) + "%", 8) + "   " + std::to_string(move.index);
        if (!note.empty())
            line += "   " + note;
        out << line << "\n";
    }
}

} // namespace zbook::tool
