#pragma once
// From (position key, move) totals to Polyglot book entries: which pairs are kept, their weights, their order
// and their bytes.
#include "count/pair_table.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zbook {

// How raw weights become the book's 16-bit weights.
enum class Normalize { Cap, Linear65535, None };
constexpr Normalize kNormalizeModes[] = {Normalize::Cap, Normalize::Linear65535, Normalize::None};
const char *normalize_name(Normalize mode);

// What a kept pair weighs before normalising: its points (2 per win, 1 per draw or unknown result), the games
// it was played in, or 1 whatever its games.
enum class Weight { Points, Games, Uniform };
constexpr Weight kWeightModes[] = {Weight::Points, Weight::Games, Weight::Uniform};
const char *weight_name(Weight mode);

// Which pairs a book keeps and what they weigh there.
struct PairRules {
    std::uint64_t min_count = 1;
    // The least score of the side that played the move, in hundredths of a percent, 0..10000; 0 keeps every pair.
    std::uint32_t min_score = 0;
    Weight weight = Weight::Points;
};

// Whether the mover scored at least min_score (hundredths of a percent) with the pair, (W + D/2) / games with a
// game of unknown result as a draw: points / (2 x games), compared in integers so that a boundary is exact.
// Points x 10000 stays far from wrapping for any number of games a machine can read.
inline bool scores_at_least(const PairTotals &pair, std::uint32_t min_score)
{
    return pair.points() * 10000 >= std::uint64_t(min_score) * 2 * pair.count();
}

struct BookEntry {
    std::uint64_t key;
    std::uint16_t move;
    std::uint16_t weight;
};

// The order of a book's entries: key up, then weight down, then move code up. Other makers agree on the key and
// mostly on the weight, but leave moves of equal weight in any order.
inline bool before_in_book(const BookEntry &a, const BookEntry &b)
{
    if (a.key != b.key)
        return a.key < b.key;
    return a.weight != b.weight ? a.weight > b.weight : a.move < b.move;
}

// What a planner has seen and kept; the tallies of planners given different positions add up.
struct BookTally {
    std::size_t positions_seen = 0;  // distinct keys, kept or not
    std::size_t positions = 0;       // distinct keys in the book
    std::size_t entries = 0;
    // Kept pairs whose raw weight is over 65535, which cap writes as 65535 and none cannot store (linear65535
    // scales them, so they are not counted there), the positions holding them and their largest raw weight.
    std::size_t over_65535 = 0;
    std::size_t positions_over_65535 = 0;
    std::uint64_t largest_weight = 0;

    void add(const BookTally &other);
};

// Takes totals in book order (key up, then move up) and hands on each position's entries as soon as its last
// pair is in, so that a book of any size goes by without being held whole.
class BookPlanner {
public:
    // Gets one position's entries in book order: weight down, then move up.
    using EntrySink = std::function<void(const std::vector<BookEntry> &)>;

    BookPlanner(const PairRules &rules, Normalize mode, EntrySink sink);
    // Appends each position's entries to out instead, with no call for each: for a part of a book that is held
    // whole anyway.
    BookPlanner(const PairRules &rules, Normalize mode, std::vector<BookEntry> &out);

    // Keeps pairs of at least the rules' games and score, weighed as they say; by points, a pair of losses only
    // weighs 0 and is left out.
    void add(const PairTotals &pair)
    {
        const std::uint64_t games = pair.count();
        std::uint64_t weight = pair.points();
        if (min_score_ != 0 && !scores_at_least(pair, min_score_))
            weight = 0;
        else if (weight_ == Weight::Games)
            weight = games;
        else if (weight_ == Weight::Uniform)
            weight = 1;
        add_weighed(pair.key, pair.move, games, weight);
    }
    // Keeps pairs with count >= the rules' min_count and weight > 0, for a pair whose raw weight is known: the
    // rest of the rules are not asked. Inline, as it is called for every pair of a book.
    void add_weighed(std::uint64_t key, std::uint16_t move, std::uint64_t count, std::uint64_t weight)
    {
        if (!any_ || key != key_)
            open_position(key);
        if (count < min_count_ || weight == 0)
            return;
        if (mode_ == Normalize::Linear65535) {
            kept_.push_back(WeighedMove{move, weight});
            return;
        }
        // cap, and none: whose weights over 65535 fail the build, so what is written of them does not matter.
        // Made in place: an entry made aside was stored by fields and read back whole, a stall at every entry.
        BookEntry &entry = out_.emplace_back();
        entry.key = key;
        entry.move = move;
        entry.weight = std::uint16_t(weight < 65535 ? weight : 65535);
        // Told after the entry is made: told before, it cost 1% of a one-thread build at the defaults.
        if (weight > 65535)
            count_over_65535(key, weight);
    }
    void finish();

    const BookTally &tally() const { return tally_; }

private:
    void open_position(std::uint64_t key)
    {
        // Most positions of a large book end with one entry, which needs neither weighing nor sorting.
        if (kept_.empty() && !sink_ && out_.size() - position_start_ == 1) {
            ++tally_.positions;
            ++tally_.entries;
            position_start_ = out_.size();
        } else {
            close_position();
        }
        key_ = key;
        any_ = true;
        ++tally_.positions_seen;
    }
    void close_position();
    void count_over_65535(std::uint64_t key, std::uint64_t weight);

    std::uint64_t min_count_;
    std::uint32_t min_score_;
    Weight weight_;
    Normalize mode_;
    EntrySink sink_;
    std::uint64_t key_ = 0;
    bool any_ = false;
    struct WeighedMove {
        std::uint16_t move;
        std::uint64_t weight;
    };
    std::vector<WeighedMove> kept_;  // with linear65535: the position's kept moves, until its largest weight is known
    std::vector<BookEntry> group_;   // the sink's
    std::vector<BookEntry> &out_;    // group_ or the caller's
    std::size_t position_start_ = 0; // where the open position's entries begin in out_
    bool any_over_65535_ = false;
    std::uint64_t last_key_over_65535_ = 0;
    BookTally tally_;
};

// 16 bytes an entry, big-endian: key, move, weight, learn (0).
void append_entries(std::string &out, const std::vector<BookEntry> &entries);

} // namespace zbook
