/*
 * Plans a book one position at a time from a stream of pairs, so only the current position's moves
 * are held in memory. Pairs of one key must arrive together, because a change of key closes the
 * position: its kept moves are weighted, sorted, tallied and handed to the sink. The closing call
 * to finish is needed to emit the last position. Keys pass through in arrival order, so they must
 * ascend for the output to be in book order.
 */
#include "book/book_planner.h"

#include <algorithm>

namespace zbook {
namespace {

// Unrolled for its constant width, so that it compiles to a byte swap and one store.
template <int Bytes>
void put_big_endian(char *out, std::uint64_t value)
{
    for (int i = 0; i < Bytes; ++i)
        out[i] = char(value >> (8 * (Bytes - 1 - i)));
}

} // namespace

const char *normalize_name(Normalize mode)
{
    switch (mode) {
    case Normalize::Cap:
        return "cap";
    case Normalize::Linear65535:
        return "linear65535";
    case Normalize::None:
        return "none";
    }
    return "cap";
}

// Counts add up, while the largest weight is a maximum. The sums are right only if the two tallies
// cover different positions.
void BookTally::add(const BookTally &other)
{
    positions_seen += other.positions_seen;
    positions += other.positions;
    entries += other.entries;
    overflowing += other.overflowing;
    largest_weight = std::max(largest_weight, other.largest_weight);
}

BookPlanner::BookPlanner(std::uint64_t min_count, Normalize mode, EntrySink sink)
    : min_count_(min_count), mode_(mode), sink_(std::move(sink))
{
}

void BookPlanner::add(const PairTotals &pair)
{
    if (!any_ || pair.key != key_) {
        close_position();
        key_ = pair.key;
        any_ = true;
        // Counts each key, even one whose pairs all fall below the limits; the other position
        // count rises only when something is kept.
        ++tally_.positions_seen;
    }
    if (pair.count >= min_count_ && pair.weight > 0)
        kept_.push_back(pair);
}

void BookPlanner::finish()
{
    close_position();
}

void BookPlanner::close_position()
{
    // True on the first pair, and for a position with nothing kept; the sink is not called then.
    if (kept_.empty())
        return;
    std::uint64_t strongest = 0;
    for (const PairTotals &pair : kept_)
        strongest = std::max(strongest, pair.weight);
    group_.clear();
    for (const PairTotals &pair : kept_) {
        const std::uint64_t raw = pair.weight;
        std::uint64_t weight = raw;
        switch (mode_) {
        case Normalize::Cap:
            weight = std::min<std::uint64_t>(raw, 65535);
            break;
        // With a strongest weight of 200000, a raw 1 gives (131070 + 200000) / 400000 = 0, which
        // is lifted to 1.
        case Normalize::Linear65535:
            // Rounds half up in integers. raw <= 2 x moves read, far below where 2 x raw x 65535 wraps.
            weight = std::max<std::uint64_t>(1, (2 * raw * 65535 + strongest) / (2 * strongest));
            break;
        case Normalize::None:
            if (raw > 65535) {
                ++tally_.overflowing;
                tally_.largest_weight = std::max(tally_.largest_weight, raw);
            }
            break;
        }
        group_.push_back(BookEntry{pair.key, pair.move, std::uint16_t(std::min<std::uint64_t>(weight, 65535))});
    }
    // Most positions of a large book have one move only.
    if (group_.size() > 1)
        std::sort(group_.begin(), group_.end(), before_in_book);
    kept_.clear();
    ++tally_.positions;
    tally_.entries += group_.size();
    sink_(group_);
}

// Grows the string once, then fills the new 16-byte records in place after the existing content.
void append_entries(std::string &out, const std::vector<BookEntry> &entries)
{
    std::size_t at = out.size();
    out.resize(at + 16 * entries.size());
    for (const BookEntry &entry : entries) {
        char *bytes = &out[at];
        put_big_endian<8>(bytes, entry.key);
        put_big_endian<2>(bytes + 8, entry.move);
        put_big_endian<2>(bytes + 10, entry.weight);
        put_big_endian<4>(bytes + 12, 0);
        at += 16;
    }
}

} // namespace zbook
