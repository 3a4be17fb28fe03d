/*
 * Checks a Polyglot book in two passes that log into one DefectLog. The first reads the entries in
 * file order and compares neighbours, so it needs no chess position; as a side effect
 * BookFile::scan fills the key index that later lookups start from. The second plays moves out
 * from the start position, looks each position up by key and judges its entries against the legal
 * moves there. Lookups search by halving, so the second pass is meaningful only when the first
 * found the keys in order.
 */
#include "tool/book_check.h"

#include "chess/movegen.h"
#include "tool/move_code.h"

#include <cstdio>

namespace zbook::tool {
namespace {

// Indexed by the value of DefectKind, so the order here must follow the enum; a kind added without
// a name would leave a null pointer at the end.
const char *const kKindNames[kDefectKinds] = {
    "key out of order",
    "move twice",
    "weight 0",
    "impossible move code",
    "castling as the king's step",
    "en-passant file in the key",
    "illegal move",
};

struct WalkStep {
    Position position;
    bool from_outside = false;  // reached by passing through a position out of the book
    // After a double step no pawn can take: the key a maker that counts the en-passant file anyway gives it. No
    // position with these pieces has that key, so finding it is the fault, never a transposition.
    std::uint64_t en_passant_slip_key = 0;
};

// The moving piece is read from the position before the move, since the copy in step has already
// played it. A double step is a pawn move of 16 squares either way, as e2 (12) to e4 (28). Keys
// combine by XOR, so one more XOR gives the key with the file counted.
WalkStep after(const Position &position, Move move, bool from_outside)
{
    WalkStep step{position, from_outside};
    step.position.play(move);
    if (type_of(position.piece_on(move.from())) == PAWN && step.position.en_passant_square() == SQ_NONE
        && (move.to() == move.from() + 16 || move.from() == move.to() + 16))
        step.en_passant_slip_key = step.position.key() ^ polyglot::en_passant_key(move.to());
    return step;
}

} // namespace

const char *defect_kind_name(DefectKind kind) { return kKindNames[std::size_t(kind)]; }

void DefectLog::add(DefectKind kind, std::string text)
{
    // Past kShown texts only the count grows, so a badly damaged book cannot fill memory with
    // messages.
    if (shown_.size() < kShown)
        shown_.push_back(std::move(text));
    ++counts_[std::size_t(kind)];
}

std::uint64_t DefectLog::total() const
{
    std::uint64_t total = 0;
    for (const std::uint64_t count : counts_)
        total += count;
    return total;
}

std::string DefectLog::tally() const
{
    std::string text = std::to_string(total());
    std::string kinds;
    for (std::size_t kind = 0; kind < kDefectKinds; ++kind)
        if (counts_[kind])
            kinds += (kinds.empty() ? "" : ", ") + std::string(kKindNames[kind]) + ": " + std::to_string(counts_[kind]);
    return kinds.empty() ? text : text + " (" + kinds + ")";
}

std::string DefectLog::entry_label(std::uint64_t index, const BookEntry &entry)
{
    return "entry " + std::to_string(index) + " (key " + key_text(entry.key) + ", move " + move_code_text(entry.move)
           + ")";
}

std::string key_text(std::uint64_t key)
{
    // Sixteen hex digits, zero-padded, and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    return text;
}

BookSummary scan_book(BookFile &book, DefectLog &log)
{
    BookSummary summary;
    summary.size = book.size();
    summary.entries = book.entry_count();

    // Per move code, the run of one key it was last seen in (runs count from 1) and where, to find repeats in a
    // run of any length at once.
    std::vector<std::uint64_t> run_of_move(1 << 16, 0), index_of_move(1 << 16, 0);
    // 0 means that no entry has been read; the first run is 1, so the zeros that fill run_of_move
    // never match a run.
    std::uint64_t run = 0;
    bool weight_rises = false, ties_off = false;
    BookEntry previous{};
    // Counts a finished run in at most one of the two tallies: weights 5, 7 with ties also off add
    // to off_weight_order alone. It runs when the key changes and once more after the last entry.
    const auto close_run = [&] {
        summary.off_weight_order += weight_rises;
        summary.off_tie_order += !weight_rises && ties_off;
        weight_rises = ties_off = false;
    };

    book.scan([&](const std::vector<BookEntry> &block, std::uint64_t first) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const BookEntry &entry = block[i];
            const std::uint64_t index = first + i;
            // previous outlives the block, so a run that crosses from one block to the next is not
            // split.
            if (run == 0 || entry.key != previous.key) {
                if (run != 0) {
                    close_run();
                    if (entry.key < previous.key) {
                        if (summary.keys_out_of_order++ == 0)
                            summary.first_out_of_order = index;
                        log.add(DefectKind::KeyOrder, index, entry, [&] {
                            return "its key is below the key of entry " + std::to_string(index - 1) + ", "
                                   + key_text(previous.key);
                        });
                    }
                }
                ++run;
                ++summary.positions;
            } else {
                if (entry.weight > previous.weight)
                    weight_rises = true;
                else if (entry.move != previous.move && !before_in_book(previous, entry))
                    ties_off = true;
            }
            // A repeat leaves index_of_move as it was, so a third copy is also reported against
            // the first. The tables hold 65536 slots, one for each 16-bit code, and need no
            // clearing between runs because the run number tells old marks apart.
            if (run_of_move[entry.move] == run)
                log.add(DefectKind::RepeatedMove, index, entry,
                        [&] { return "the same key and move as entry " + std::to_string(index_of_move[entry.move]); });
            else {
                run_of_move[entry.move] = run;
                index_of_move[entry.move] = index;
            }
            if (entry.weight == 0)
                log.add(DefectKind::ZeroWeight, index, entry, [] { return std::string("weight 0"); });
            if (const char *reason = impossible_move_reason(entry.move))
                log.add(DefectKind::ImpossibleMove, index, entry,
                        [&] { return "no position has this move: " + std::string(reason); });
            summary.largest_weight = std::max<std::uint64_t>(summary.largest_weight, entry.weight);
            summary.weight_sum += entry.weight;
            previous = entry;
        }
    });
    if (run != 0)
        close_run();
    return summary;
}

WalkCount walk_book(BookFile &book, DefectLog &log)
{
    WalkCount count;
    // One flag per entry, but only the flag of a run's first entry is ever set; it stands for the
    // whole position.
    std::vector<bool> reached(std::size_t(book.entry_count()), false);
    bool side_found[2] = {};
    // An explicit stack, so a long line of moves cannot exhaust the call stack. The walk ends
    // because each run is expanded once and a position out of the book leads at most one move
    // further.
    std::vector<WalkStep> stack{WalkStep{Position::start()}};
    while (!stack.empty()) {
        const WalkStep step = stack.back();
        stack.pop_back();
        const Position &position = step.position;
        EntryRange range = book.find(position.key());
        bool slipped = false;
        // The slip key is tried only after the true key finds nothing, so a correctly keyed
        // position is never reported.
        if (range.empty() && step.en_passant_slip_key) {
            range = book.find(step.en_passant_slip_key);
            slipped = !range.empty();
        }
        if (range.empty()) {
            // In a book of Black's moves alone, the start position is missing and White's 20 moves
            // are pushed. Once a Black position is found, missing positions with Black to move end
            // their line, while those with White to move are still passed through.
            if (step.from_outside || side_found[position.side_to_move()])
                continue;
            MoveList moves;
            generate_legal_moves(position, moves);
            for (const Move move : moves)
                stack.push_back(after(position, move, true));
            continue;
        }
        // Transpositions and repetitions arrive here again; without this check a cycle of moves
        // would never end.
        if (reached[std::size_t(range.first)])
            continue;
        reached[std::size_t(range.first)] = true;
        side_found[position.side_to_move()] = true;
        ++count.positions;
        count.entries += range.size();
        const LegalMoves legal(position);
        // Marked by legal move, not by entry, so the stack grows by at most the number of legal
        // moves however long the run is.
        std::vector<bool> followed(legal.size(), false);
        book.read(range, [&](const std::vector<BookEntry> &block, std::uint64_t first) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                const BookEntry &entry = block[i];
                const std::uint64_t index = first + i;
                // Logged for each entry of the run: a slipped position with three entries adds
                // three to the count.
                if (slipped)
                    log.add(DefectKind::EnPassantKey, index, entry, [&] {
                        return "its key counts an en-passant file where no pawn can take, in " + position.fen();
                    });
                if (impossible_move_reason(entry.move))
                    continue;  // logged by the scan
                const LegalMoves::Found found = legal.find(entry.move);
                if (found.index < 0) {
                    log.add(DefectKind::IllegalMove, index, entry,
                            [&] { return "not a legal move in the position with that key, " + position.fen(); });
                    continue;
                }
                const Move move = legal.move(std::size_t(found.index));
                // The entry is logged but its move is still followed, so the positions after the
                // castling are checked too.
                if (found.king_step)
                    log.add(DefectKind::CastlingAsKingStep, index, entry, [&] {
                        return "castling written as the king's step; Polyglot writes the king taking its rook, "
                               + move_code_text(position.polyglot_move(move));
                    });
                if (!followed[std::size_t(found.index)]) {
                    followed[std::size_t(found.index)] = true;
                    // false, because this step leaves a book position: if the next one is missing,
                    // it may itself be passed through.
                    stack.push_back(after(position, move, false));
                }
            }
        });
    }
    return count;
}

} // namespace zbook::tool
