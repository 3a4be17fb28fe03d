/*
 * Looks one position up in a Polyglot book or in a counts file and prints what it holds as an
 * aligned table or one line of JSON. Each source has a gathering function that does the reading
 * and a writer that works from the gathered struct alone, so gathering comes first. Both gatherers
 * match raw move codes against the position's legal moves and keep codes that match none, which
 * the output then marks with a note. The writers need the same position that was gathered, since
 * SAN and the legality notes are worked out against it.
 */
#include "tool/book_moves.h"

#include "tool/book_check.h"
#include "tool/move_code.h"

#include <algorithm>
#include <cstdio>

namespace zbook::tool {
namespace {

// The buffer is ample for the percentages passed here, which run from 0 to 100; snprintf would cut
// a longer text rather than overrun.
std::string share_text(double share, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, share);
    return text;
}

// Text already at or past the width comes back whole, so a long cell pushes its row out of line
// instead of losing characters.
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

// Held is BookMove or CountedMove, which share the members move, code and king_step_castling. An
// empty result means the code matches no legal move; the JSON then shows null and the tables a
// dash.
template <class Held>
std::string san_of(const Position &position, const Held &move)
{
    return move.move ? position.san(*move.move) : std::string();
}

// A code without a legal move still gets a text of its own, so its row can be told from the
// others.
template <class Held>
std::string uci_of(const Held &move)
{
    return move.move ? uci_text(*move.move) : move_code_text(move.code);
}

template <class Held>
std::string note_of(const Held &move)
{
    // Tested first because such a move also has its legal move set, and the last line would give
    // it no note. The dereference relies on king_step_castling being set only together with move.
    if (move.king_step_castling)
        return "castling written as the king's step; Polyglot writes "
               + move_code_text(polyglot::move_code(*move.move));
    return move.move ? std::string() : "not a legal move here";
}

// A move's JSON object: what every move has, then the fields of its kind.
template <class Held, class Fields>
void write_json_move(std::ostream &out, const Position &position, const Held &move, Fields &&fields)
{
    const std::string san = san_of(position, move), note = note_of(move);
    out << "{\"san\":" << (san.empty() ? "null" : json_string(san)) << ",\"uci\":" << json_string(uci_of(move))
        << ",\"polyglot_move\":" << move.code;
    // The callback writes straight to out, so its text has to start with a comma and end without
    // one.
    fields();
    // Castling written as the king's step has a SAN but is reported as not legal, as its code is
    // not the one Polyglot writes; the note tells the two cases apart.
    out << ",\"legal\":" << (move.move && !move.king_step_castling ? "true" : "false");
    if (!note.empty())
        out << ",\"note\":" << json_string(note);
    out << "}";
}

void write_position_lines(std::ostream &out, const Position &position)
{
    out << "position: " << position.fen() << "\n"
        << "key:      " << key_text(position.key()) << "\n";
}

} // namespace

PositionMoves position_moves(BookFile &book, const Position &position)
{
    PositionMoves moves;
    // A position not in the book gives an empty range: the read then adds nothing, and the sums
    // stay 0 and the lists empty.
    moves.range = book.find(position.key());
    const LegalMoves legal(position);
    std::vector<std::uint64_t> move_weight(legal.size(), 0);
    std::vector<bool> held(legal.size(), false);
    std::vector<int> order;  // the legal moves' indexes, as first held
    // One flag for each 16-bit code, so that repeats are found among codes with no legal move too.
    std::vector<bool> code_seen(1 << 16, false);
    book.read(moves.range, [&](const std::vector<BookEntry> &block, std::uint64_t first) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const BookEntry &entry = block[i];
            moves.weight_sum += entry.weight;
            // Added before the flag is set, so the first entry of a code is not a repeat: three
            // entries of one code count as 2.
            moves.repeats += code_seen[entry.move];
            code_seen[entry.move] = true;
            const LegalMoves::Found found = legal.find(entry.move);
            if (found.index >= 0) {
                if (!held[std::size_t(found.index)]) {
                    held[std::size_t(found.index)] = true;
                    order.push_back(found.index);
                }
                // Weights gather by legal move, not by code, so entries that spell one move
                // differently end in a single distinct move.
                move_weight[std::size_t(found.index)] += entry.weight;
            }
            // The cap limits only the listing; the weight sum, the repeats and the distinct moves
            // still take in every entry of the range.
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
    // Shares have to wait for the whole range, as the sum is complete only then. Weights 30 and 10
    // give 75 and 25 percent; a sum of 0 gives 0 rather than a division by zero.
    const auto share = [&](std::uint64_t weight) {
        return moves.weight_sum ? 100.0 * double(weight) / double(moves.weight_sum) : 0.0;
    };
    for (BookMove &move : moves.shown)
        move.share = share(move.weight);
    // The sum also holds the weights of codes with no legal move, so these shares can add up to
    // less than 100.
    for (const int index : order)
        moves.distinct.push_back({legal.move(std::size_t(index)), share(move_weight[std::size_t(index)])});
    return moves;
}

void write_probe(std::ostream &out, const Position &position, const PositionMoves &moves, bool json)
{
    // With 300 entries in the range and 256 shown, 44 are left out.
    const std::uint64_t sum = moves.weight_sum, left_out = moves.range.size() - moves.shown.size();
    if (json) {
        out << "{\"fen\":" << json_string(position.fen()) << ",\"key\":" << json_string(key_text(position.key()))
            << ",\"in_book\":" << (moves.range.empty() ? "false" : "true") << ",\"weight_sum\":" << sum;
        // This field and the next appear only when they are not 0, so a reader of the JSON must
        // take their absence as 0.
        if (moves.repeats)
            out << ",\"repeats\":" << moves.repeats;
        if (left_out)
            out << ",\"entries_not_shown\":" << left_out;
        out << ",\"moves\":[";
        for (std::size_t i = 0; i < moves.shown.size(); ++i) {
            const BookMove &move = moves.shown[i];
            out << (i ? "," : "");
            write_json_move(out, position, move, [&] {
                out << ",\"weight\":" << move.weight << ",\"share\":" << share_text(move.share, 2)
                    << ",\"entry\":" << move.index;
            });
        }
        out << "]}\n";
        return;
    }
    write_position_lines(out, position);
    if (moves.range.empty()) {
        out << "not in the book\n";
        return;
    }
    // The range's end is exclusive, hence the - 1; the return above keeps an empty range from
    // getting here.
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
        // The widths 9, 6, 9 and 8 match the heading above; change them together.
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

double CountedMove::score() const
{
    // Points are counted in halves, two for a win, hence the doubled divisor: 3 wins and 1 draw
    // make 7 points of 8, or 87.5. A move without games scores 0.
    const std::uint64_t all = games.count();
    return all ? 100.0 * double(games.points()) / double(2 * all) : 0.0;
}

// Keeps the order of moves and passes over codes with no legal move. Their games stay in the total
// behind the shares, which are not worked out afresh.
std::vector<DistinctMove> PositionCounts::distinct() const
{
    std::vector<DistinctMove> legal;
    for (const CountedMove &counted : moves)
        if (counted.move)
            legal.push_back({*counted.move, counted.share});
    return legal;
}

PositionCounts position_counts(CountsReader &counts, const Position &position)
{
    PositionCounts found;
    const std::uint64_t key = position.key();
    counts.restart(key, key + 1);  // past the largest key, 0: the end of the key space
    const LegalMoves legal(position);
    // With a single reader there is nothing to add up across files; the merge serves to hand over
    // each move's totals in turn.
    merge_pairs({&counts}, [&](const PairTotals &pair) {
        CountedMove counted;
        counted.code = pair.move;
        counted.games = pair;
        const LegalMoves::Found move = legal.find(pair.move);
        if (move.index >= 0)
            counted.move = legal.move(std::size_t(move.index));
        counted.king_step_castling = move.king_step;
        found.games += pair.count();
        found.moves.push_back(counted);
    });
    // A second pass, because the total of games is known only after the last pair.
    for (CountedMove &counted : found.moves)
        counted.share = found.games ? 100.0 * double(counted.games.count()) / double(found.games) : 0.0;
    // Stable, so that moves with equally many games keep the order the merge gave them.
    std::stable_sort(found.moves.begin(), found.moves.end(), [](const CountedMove &a, const CountedMove &b) {
        return a.games.count() > b.games.count();
    });
    return found;
}

void write_counts_probe(std::ostream &out, const Position &position, const PositionCounts &counts, bool json)
{
    if (json) {
        // A position without moves still gives a whole object, with in_counts false, games 0 and
        // an empty moves list.
        out << "{\"fen\":" << json_string(position.fen()) << ",\"key\":" << json_string(key_text(position.key()))
            << ",\"in_counts\":" << (counts.moves.empty() ? "false" : "true") << ",\"games\":" << counts.games
            << ",\"moves\":[";
        for (std::size_t i = 0; i < counts.moves.size(); ++i) {
            const CountedMove &move = counts.moves[i];
            out << (i ? "," : "");
            write_json_move(out, position, move, [&] {
                out << ",\"games\":" << move.games.count() << ",\"wins\":" << move.games.wins
                    << ",\"draws\":" << move.games.draws << ",\"losses\":" << move.games.losses
                    << ",\"unknown\":" << move.games.unknown << ",\"share\":" << share_text(move.share, 2)
                    << ",\"score\":" << share_text(move.score(), 2);
            });
        }
        out << "]}\n";
        return;
    }
    write_position_lines(out, position);
    if (counts.moves.empty()) {
        out << "not in the counts\n";
        return;
    }
    out << "moves:    " << counts.moves.size() << ", in " << counts.games << (counts.games == 1 ? " game" : " games")
        << "; won, drawn, lost and score for the side that played the move\n"
        << "\n"
        << "san      uci         games   share      won    drawn     lost  unknown   score\n";
    for (const CountedMove &move : counts.moves) {
        const std::string san = san_of(position, move), note = note_of(move);
        std::string line = padded(san.empty() ? "-" : san, 9) + padded(uci_of(move), 6)
                           + right_aligned(std::to_string(move.games.count()), 11)
                           + right_aligned(share_text(move.share, 1) + "%", 8);
        // The order here has to follow the heading's won, drawn, lost and unknown, as nothing else
        // labels the numbers.
        for (const std::uint64_t games : {move.games.wins, move.games.draws, move.games.losses, move.games.unknown})
            line += right_aligned(std::to_string(games), 9);
        line += right_aligned(share_text(move.score(), 1) + "%", 8);
        if (!note.empty())
            line += "   " + note;
        out << line << "\n";
    }
}

} // namespace zbook::tool
