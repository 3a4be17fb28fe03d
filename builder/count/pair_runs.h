#pragma once
// Sorted sequences of pairs, in memory or in run files on disk, and their merge into one sequence of totals.
#include "count/pair_table.h"
#include "input/open_folder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zbook {

// Reads a sequence of pairs sorted by (key, move); a pair may come more than once.
class PairCursor {
public:
    virtual ~PairCursor() = default;
    bool done() const { return pos_ == end_; }
    const PackedPair &head() const { return *pos_; }
    void next()
    {
        if (++pos_ == end_)
            refill();
    }

protected:
    // Points pos_ and end_ at the next pairs; leaves them equal at the end.
    virtual void refill() = 0;
    const PackedPair *pos_ = nullptr;
    const PackedPair *end_ = nullptr;
};

class SpanCursor : public PairCursor {
public:
    // Once the spans are read, more() may append the next ones to its argument; it returns false when none
    // are left.
    using MoreSpans = std::function<bool(std::vector<PairSpan> &)>;
    explicit SpanCursor(std::vector<PairSpan> spans, MoreSpans more = {});

private:
    void refill() override;
    std::vector<PairSpan> spans_;
    std::size_t next_span_ = 0;
    MoreSpans more_;
};

// Run files are a temporary store of this process, so they hold the records as they lie in memory, then how many
// of them fall in each part of the key range: the threads that merge a part each find its records in every run
// without a search. Parts are many, so that the bytes of the book made from them stay small however large the
// runs are.
constexpr int kRunPartBits = 10;
constexpr std::size_t kRunParts = std::size_t(1) << kRunPartBits;
inline std::size_t run_part(std::uint64_t key)
{
    return std::size_t(key >> (64 - kRunPartBits));
}

// A run file open for reading at any offset, from any number of threads at once on one descriptor.
class RunFile {
public:
    // Throws std::runtime_error when the file cannot be read, or is not a whole run.
    RunFile(const OpenFolder &folder, const std::filesystem::path &name);
    ~RunFile();
    RunFile(const RunFile &) = delete;
    RunFile &operator=(const RunFile &) = delete;

    std::uint64_t records() const { return part_starts_.back(); }
    // The first record of the part, and the first after it.
    std::uint64_t part_begin(std::size_t part) const { return part_starts_[part]; }
    std::uint64_t part_end(std::size_t part) const { return part_starts_[part + 1]; }
    // Reads the count records from first on; throws std::runtime_error when they cannot be read.
    void read(std::uint64_t first, std::size_t count, PackedPair *into) const;

private:
    std::FILE *file_ = nullptr;
    std::vector<std::uint64_t> part_starts_;  // kRunParts + 1, the last one past every record
    std::filesystem::path path_;
};

// Reads records first to last of a run, through a buffer of its own that it keeps from one range to the next.
class RunCursor : public PairCursor {
public:
    explicit RunCursor(std::size_t buffer_pairs) : buffer_pairs_(std::max<std::size_t>(buffer_pairs, 1)) {}
    // A moved buffer keeps its place in memory, where the cursor points.
    RunCursor(RunCursor &&) = default;
    RunCursor(const RunCursor &) = delete;
    RunCursor &operator=(const RunCursor &) = delete;
    // The run is read, not owned.
    void start(const RunFile &run, std::uint64_t first, std::uint64_t last);

private:
    void refill() override;
    const RunFile *run_ = nullptr;
    std::uint64_t next_ = 0;
    std::uint64_t last_ = 0;
    std::size_t buffer_pairs_;
    std::vector<PackedPair> buffer_;
};

class RunWriter {
public:
    // Makes the file, where none had the name. Throws std::runtime_error when the file cannot be made or written
    // (disk full, say).
    RunWriter(const OpenFolder &folder, const std::filesystem::path &name);
    ~RunWriter();
    RunWriter(const RunWriter &) = delete;
    RunWriter &operator=(const RunWriter &) = delete;

    // Records come in book order.
    void add(const PackedPair &record)
    {
        buffer_.push_back(record);
        ++part_records_[run_part(record.key)];
        if (buffer_.size() == kBufferPairs)
            flush();
    }
    void add(const PairTotals &pair)
    {
        put_records(pair, [this](const PackedPair &record) { add(record); });
    }
    void close();

    static constexpr std::size_t kBufferPairs = 1 << 16;

private:
    void flush();
    std::FILE *file_ = nullptr;
    std::vector<PackedPair> buffer_;
    std::vector<std::uint64_t> part_records_;
    std::filesystem::path path_;
};

// A long merge tells how far it is once in so many pairs: keys are hashes, spread evenly, so the key reached is
// the share done.
constexpr std::uint64_t kPairsBetweenProgress = 1 << 16;
inline double share_of_keys(std::uint64_t key)
{
    return double(key) / 18446744073709551616.0;
}

// The cursors of a merge in a tree of losers: each node holds the cursor whose head lost the match there, and the
// winner's head is the least of all. A cursor that moves on plays again up its path only, one match a level,
// against the head kept in the node, without branches: which run holds the next pair is a coin toss that the
// processor guesses wrong half the time, and a build past its memory merges some fifty runs.
class LoserTree {
public:
    explicit LoserTree(const std::vector<PairCursor *> &cursors);
    bool done() const { return nodes_[0].move == kDone; }
    PairCursor &winner_cursor() const { return *cursors_[nodes_[0].cursor]; }
    // After the winning cursor moved on.
    void replay();

private:
    // A cursor's head in book order; a done one comes after every pair, as its move is past every move.
    struct Player {
        std::uint64_t key;
        std::uint64_t move;
        std::uint64_t cursor;
    };
    static constexpr std::uint64_t kDone = std::uint64_t(1) << 16;
    static Player player(const PairCursor &at, std::size_t cursor)
    {
        return at.done() ? Player{~std::uint64_t(0), kDone, cursor} : Player{at.head().key, at.head().move(), cursor};
    }
    static bool beats(const Player &a, const Player &b)
    {
        return (a.key < b.key) | ((a.key == b.key) & (a.move < b.move));
    }

    std::vector<PairCursor *> cursors_;
    // 0 the winner, then the losers of the matches: node n plays the winners of 2n and 2n + 1, and cursor i
    // plays first at (i + cursors) / 2.
    std::vector<Player> nodes_;
};

inline LoserTree::LoserTree(const std::vector<PairCursor *> &cursors) : cursors_(cursors), nodes_(cursors.size())
{
    // Each cursor goes up until it meets a node that no cursor reached before, and waits there for its match.
    constexpr std::size_t kUnplayed = SIZE_MAX;
    for (Player &node : nodes_)
        node.cursor = kUnplayed;
    for (std::size_t cursor = 0; cursor < cursors_.size(); ++cursor) {
        Player winner = player(*cursors_[cursor], cursor);
        std::size_t node = (cursor + cursors_.size()) / 2;
        for (; node > 0 && nodes_[node].cursor != kUnplayed; node /= 2)
            if (beats(nodes_[node], winner))
                std::swap(nodes_[node], winner);
        nodes_[node] = winner;
    }
}

inline void LoserTree::replay()
{
    // Picked by masks, in registers: the compiler made branches of choices, and kept a struct on the stack.
    std::uint64_t cursor = nodes_[0].cursor;
    const Player moved = player(*cursors_[cursor], cursor);
    std::uint64_t key = moved.key, move = moved.move;
    for (std::size_t node = (cursor + cursors_.size()) / 2; node > 0; node /= 2) {
        Player &rival = nodes_[node];
        const std::uint64_t rival_key = rival.key, rival_move = rival.move, rival_cursor = rival.cursor;
        const std::uint64_t lost =
            std::uint64_t(0) - std::uint64_t((rival_key < key) | ((rival_key == key) & (rival_move < move)));
        rival.key = rival_key ^ ((rival_key ^ key) & lost);
        rival.move = rival_move ^ ((rival_move ^ move) & lost);
        rival.cursor = rival_cursor ^ ((rival_cursor ^ cursor) & lost);
        key ^= (rival_key ^ key) & lost;
        move ^= (rival_move ^ move) & lost;
        cursor ^= (rival_cursor ^ cursor) & lost;
    }
    nodes_[0] = Player{key, move, std::size_t(cursor)};
}

// Calls visit once for each distinct (key, move) of the cursors, in order, with its totals summed over all.
template <class Visit>
void merge_pairs(const std::vector<PairCursor *> &cursors, Visit &&visit)
{
    std::vector<PairCursor *> open;
    for (PairCursor *cursor : cursors)
        if (!cursor->done())
            open.push_back(cursor);
    if (open.size() > 1) {
        LoserTree tree(open);
        while (!tree.done()) {
            const PackedPair least = tree.winner_cursor().head();
            PairTotals totals{least.key, least.move()};
            do {
                // A cursor holds a pair's records one after the other.
                PairCursor &cursor = tree.winner_cursor();
                do {
                    totals.add(cursor.head());
                    cursor.next();
                } while (!cursor.done() && same_pair(cursor.head(), least));
                tree.replay();
            } while (!tree.done() && same_pair(tree.winner_cursor().head(), least));
            visit(totals);
        }
        return;
    }
    // One cursor, as a shard in memory is, needs no comparisons with others.
    if (open.empty())
        return;
    PairCursor &only = *open[0];
    while (!only.done()) {
        const PackedPair first = only.head();
        PairTotals totals{first.key, first.move()};
        do {
            totals.add(only.head());
            only.next();
        } while (!only.done() && same_pair(only.head(), first));
        visit(totals);
    }
}

} // namespace zbook
