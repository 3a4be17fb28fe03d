/*
 * Turns weighed moves, arriving grouped by key, into sorted book entries and then into bytes.
 * Entries of the open position gather at the tail of out_, from position_start_ on; with
 * linear65535 the moves wait in kept_ instead, since scaling needs the position's largest weight.
 * A new key or finish() closes the position, which sorts and tallies that tail and passes it to
 * the sink, if there is one.
 */
#include "book/book_planner.h"

#include <algorithm>

namespace zbook {
namespace {

// Unrolled for its constant width, so that it compiles to a byte swap and one store.
template <int Bytes>
void put_big_endian(char *out, std::uint64_t value)
{
    // Highest byte first: with Bytes 2, 0x1234 gives 0x12, then 0x34.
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

const char *weight_name(Weight mode)
{
    // Indexed by the enumerator's value, so the names must keep the order of Weight.
    static const char *const names[] = {"points", "games", "uniform"};
    return names[std::size_t(mode)];
}

void BookTally::add(const BookTally &other)
{
    positions_seen += other.positions_seen;
    positions += other.positions;
    entries += other.entries;
    over_65535 += other.over_65535;
    positions_over_65535 += other.positions_over_65535;
    largest_weight = std::max(largest_weight, other.largest_weight);
}

BookPlanner::BookPlanner(const PairRules &rules, Normalize mode, EntrySink sink)
    : min_count_(rules.min_count),
      min_score_(rules.min_score),
      weight_(rules.weight),
      mode_(mode),
      sink_(std::move(sink)),
      out_(group_)
{
}

// Entries already in out stay as they are: sorting and tallying start past them.
BookPlanner::BookPlanner(const PairRules &rules, Normalize mode, std::vector<BookEntry> &out)
    : min_count_(rules.min_count),
      min_score_(rules.min_score),
      weight_(rules.weight),
      mode_(mode),
      out_(out),
      position_start_(out.size())
{
}

// Comparing with the last key alone suffices because a position's pairs arrive together; the flag
// lets a first key of 0 count.
void BookPlanner::count_over_65535(std::uint64_t key, std::uint64_t weight)
{
    ++tally_.over_65535;
    if (!any_over_65535_ || key != last_key_over_65535_)
        ++tally_.positions_over_65535;
    any_over_65535_ = true;
    last_key_over_65535_ = key;
    tally_.largest_weight = std::max(tally_.largest_weight, weight);
}

// No later key closes the last position, so its entries are complete and tallied only after this
// call.
void BookPlanner::finish()
{
    close_position();
}

void BookPlanner::close_position()
{
    if (!kept_.empty()) {
        std::uint64_t strongest = 0;
        for (const WeighedMove &kept : kept_)
            strongest = std::max(strongest, kept.weight);
        // The strongest move gets 65535; a weight of 1 beside 4 gets (131070 + 4) / 8 = 16384. A
        // share that rounds to 0 is raised to 1, so a kept move never ends up weightless.
        for (const WeighedMove &kept : kept_) {
            // Rounds half up in integers. raw <= 2 x moves read, far below where 2 x raw x 65535 wraps.
            const std::uint64_t weight =
                std::max<std::uint64_t>(1, (2 * kept.weight * 65535 + strongest) / (2 * strongest));
            out_.push_back(BookEntry{key_, kept.move, std::uint16_t(std::min<std::uint64_t>(weight, 65535))});
        }
        kept_.clear();
    }
    // Zero when no pair was kept: the position is then neither tallied nor sent to the sink.
    const std::size_t entries = out_.size() - position_start_;
    if (entries == 0)
        return;
    // Most positions of a large book have one move only.
    if (entries > 1)
        std::sort(out_.begin() + std::ptrdiff_t(position_start_), out_.end(), before_in_book);
    ++tally_.positions;
    tally_.entries += entries;
    if (sink_) {
        sink_(out_);
        out_.clear();
    }
    position_start_ = out_.size();
}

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
