#pragma once
// Sorted sequences of pairs, in memory or in run files on disk, and their merge into one sequence of totals.
#include "count/pair_table.h"
#include "input/open_folder.h"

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

// Run files are a temporary store of this process, so they hold the records as they lie in memory.
class RunReader : public PairCursor {
public:
    // Throws std::runtime_error when the file cannot be read.
    RunReader(const OpenFolder &folder, const std::filesystem::path &name, std::size_t buffer_pairs);
    ~RunReader() override;
    RunReader(const RunReader &) = delete;
    RunReader &operator=(const RunReader &) = delete;

private:
    void refill() override;
    std::FILE *file_ = nullptr;
    std::vector<PackedPair> buffer_;
    std::filesystem::path path_;
};

class RunWriter {
public:
    // Makes the file, where none had the name. Throws std::runtime_error when the file cannot be made or written
    // (disk full, say).
    RunWriter(const OpenFolder &folder, const std::filesystem::path &name);
    ~RunWriter();
    RunWriter(const RunWriter &) = delete;
    RunWriter &operator=(const RunWriter &) = delete;

    void add(const PackedPair &record)
    {
        buffer_.push_back(record);
        if (buffer_.size() == kBufferPairs)
            flush();
    }
    void add(const PairTotals &pair)
    {
        put_records(pair, [this](const PackedPair &record) { add(record); });
    }
    void close();

private:
    static constexpr std::size_t kBufferPairs = 1 << 16;
    void flush();
    std::FILE *file_ = nullptr;
    std::vector<PackedPair> buffer_;
    std::filesystem::path path_;
};

// A long merge tells how far it is once in so many pairs: keys are hashes, spread evenly, so the key reached is
// the share done.
constexpr std::uint64_t kPairsBetweenProgress = 1 << 16;
inline double share_of_keys(std::uint64_t key)
{
    return double(key) / 18446744073709551616.0;
}

// Calls visit once for each distinct (key, move) of the cursors, in order, with its totals summed over all.
template <class Visit>
void merge_pairs(const std::vector<PairCursor *> &cursors, Visit &&visit)
{
    std::vector<PairCursor *> open;
    for (PairCursor *cursor : cursors)
        if (!cursor->done())
            open.push_back(cursor);
    while (open.size() > 1) {
        PackedPair least = open[0]->head();
        for (std::size_t i = 1; i < open.size(); ++i)
            if (pair_before(open[i]->head(), least))
                least = open[i]->head();
        PairTotals totals{least.key, least.move()};
        for (std::size_t i = 0; i < open.size();) {
            PairCursor &cursor = *open[i];
            while (!cursor.done() && same_pair(cursor.head(), least)) {
                totals.add(cursor.head());
                cursor.next();
            }
            if (cursor.done())
                open.erase(open.begin() + std::ptrdiff_t(i));
            else
                ++i;
        }
        visit(totals);
    }
    // The last cursor left, often the only one, needs no comparisons with others.
    if (open.empty())
        return;
    PairCursor &last = *open[0];
    while (!last.done()) {
        const PackedPair first = last.head();
        PairTotals totals{first.key, first.move()};
        do {
            totals.add(last.head());
            last.next();
        } while (!last.done() && same_pair(last.head(), first));
        visit(totals);
    }
}

} // namespace zbook
