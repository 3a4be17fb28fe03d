#include "tool/book_merge.h"

#include "book/atomic_file.h"
#include "front/stop_signals.h"
#include "tool/book_check.h"
#include "tool/book_file.h"
#include "tool/move_code.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <queue>
#include <system_error>

namespace fs = std::filesystem;

namespace zbook::tool {
namespace {

// The read-ahead of all the books together, shared out among them; at least a few disk pages each.
constexpr std::size_t kReadAheadEntries = 1 << 18;
constexpr std::size_t kLeastBlockEntries = 256;
constexpr std::size_t kMostBlockEntries = 1 << 16;
constexpr std::size_t kWriteBytes = 1 << 20;

// One book read front to back a block at a time, a position at a time, its keys checked to go up.
class BookCursor {
public:
    BookCursor(BookFile &book, std::size_t block_entries) : book_(book), block_entries_(block_entries) { refill(); }

    bool done() const { return at_ == block_.size(); }
    std::uint64_t key() const { return block_[at_].key; }

    // Appends the entries of the current key to out (or, without out, passes them by); returns how many.
    std::uint64_t take_position(std::vector<BookEntry> *out)
    {
        const std::uint64_t key = this->key();
        std::uint64_t taken = 0;
        do {
            if (out)
                out->push_back(block_[at_]);
            ++taken;
            if (++at_ == block_.size())
                refill();
        } while (!done() && block_[at_].key == key);
        if (!done() && block_[at_].key < key)
            throw BookError(book_.path() + " is not sorted by key: the key of entry " + std::to_string(index()) + ", "
                            + key_text(block_[at_].key) + ", is below the key before it, " + key_text(key)
                            + "; a merge reads every book in key order, as every reader searches it");
        return taken;
    }

private:
    std::uint64_t index() const { return next_ - block_.size() + at_; }

    void refill()
    {
        const std::uint64_t end = std::min<std::uint64_t>(book_.entry_count(), next_ + block_entries_);
        block_ = book_.entries({next_, end});
        next_ = end;
        at_ = 0;
    }

    BookFile &book_;
    std::size_t block_entries_;
    std::vector<BookEntry> block_;
    std::size_t at_ = 0;
    std::uint64_t next_ = 0; // the index of the entry after the block
};

// One position's entries from every book that adds to it, into the output's bytes.
class PositionWriter {
public:
    PositionWriter(Normalize normalize, MergeTally &tally) : normalize_(normalize), tally_(tally) {}

    void write(std::vector<BookEntry> &entries, std::string &out)
    {
        const auto impossible = std::remove_if(entries.begin(), entries.end(), [](const BookEntry &entry) {
            return impossible_move_reason(entry.move) != nullptr;
        });
        tally_.impossible += std::uint64_t(entries.end() - impossible);
        entries.erase(impossible, entries.end());
        if (entries.empty())
            return;
        // Most positions of a large book have one move only, in one book only.
        if (entries.size() == 1) {
            tally_.weight_zero += entries.front().weight == 0;
            if (entries.front().weight > 0) {
                ++tally_.positions;
                ++tally_.entries;
                append_entries(out, entries);
            }
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const BookEntry &a, const BookEntry &b) { return a.move < b.move; });
        // The builder's planner weighs the sums as it weighs counted pairs; every sum is kept at count 1.
        sums_.clear();
        std::uint64_t strongest = 0;
        for (const BookEntry &entry : entries) {
            if (sums_.empty() || sums_.back().move != entry.move)
                sums_.push_back(MoveSum{entry.move, 0});
            sums_.back().weight += entry.weight;
        }
        for (const MoveSum &sum : sums_) {
            strongest = std::max(strongest, sum.weight);
            tally_.weight_zero += sum.weight == 0;
        }
        Normalize mode = Normalize::Cap; // below 65535, each sum as it is
        if (strongest > 65535) {
            if (normalize_ == Normalize::None)
                throw BookError(too_heavy(entries.front().key, strongest));
            mode = normalize_;
            ++tally_.scaled;
        }
        weighed_.clear();
        BookPlanner planner(PairRules{}, mode, weighed_);
        for (const MoveSum &sum : sums_)
            planner.add_weighed(entries.front().key, sum.move, 1, sum.weight);
        planner.finish();
        tally_.positions += !weighed_.empty();
        tally_.entries += weighed_.size();
        append_entries(out, weighed_);
    }

private:
    std::string too_heavy(std::uint64_t key, std::uint64_t strongest) const
    {
        std::uint16_t move = 0;
        for (const MoveSum &sum : sums_)
            if (sum.weight == strongest)
                move = sum.move;
        return "no book written: the weights of move " + move_code_text(move) + " in position " + key_text(key)
               + " add up to " + std::to_string(strongest)
               + ", above 65535, which --normalize none cannot store; linear65535 or cap scale such positions";
    }

    Normalize normalize_;
    MergeTally &tally_;
    struct MoveSum {
        std::uint16_t move;
        std::uint64_t weight;
    };
    std::vector<MoveSum> sums_;
    std::vector<BookEntry> weighed_;
};

// A folder or a device in the output's place would be lost to the rename, or fail it only after the whole merge.
void check_output(const std::string &output)
{
    std::error_code error;
    const fs::file_status status = fs::status(fs::u8path(output), error);
    if (status.type() == fs::file_type::directory)
        throw BookError("cannot write " + output + ": it is a folder");
    if (fs::exists(status) && status.type() != fs::file_type::regular)
        throw BookError("cannot write " + output + ": it is not a regular file");
}

// The books' positions in key order, each written once all its entries are read.
void merge_entries(const std::vector<std::unique_ptr<BookFile>> &books, const MergeOptions &options, AtomicFile &output,
                   MergeTally &tally)
{
    const std::size_t block_entries =
        std::clamp(kReadAheadEntries / std::max<std::size_t>(1, books.size()), kLeastBlockEntries, kMostBlockEntries);
    std::vector<BookCursor> cursors;
    cursors.reserve(books.size());
    for (const auto &book : books)
        cursors.emplace_back(*book, block_entries);
    // Books by their next key, then by their place on the command line, which --first goes by.
    using Next = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<Next, std::vector<Next>, std::greater<Next>> next;
    for (std::size_t i = 0; i < cursors.size(); ++i)
        if (!cursors[i].done())
            next.push({cursors[i].key(), i});

    PositionWriter writer(options.normalize, tally);
    std::vector<BookEntry> position;
    std::string bytes, error;
    std::uint64_t key = 0;
    try {
        while (!next.empty()) {
            key = next.top().first;
            position.clear();
            for (bool first = true; !next.empty() && next.top().first == key; first = false) {
                const std::size_t book = next.top().second;
                next.pop();
                const bool kept = first || !options.first_only;
                const std::uint64_t taken = cursors[book].take_position(kept ? &position : nullptr);
                tally.entries_read += taken;
                tally.not_first += kept ? 0 : taken;
                if (!cursors[book].done())
                    next.push({cursors[book].key(), book});
            }
            writer.write(position, bytes);
            if (bytes.size() >= kWriteBytes) {
                if (!output.write(bytes, error))
                    throw BookError(error);
                bytes.clear();
            }
        }
    } catch (const std::bad_alloc &) {
        // Only a position is held whole, and only a damaged book has one of millions of entries.
        throw BookError("not enough memory for position " + key_text(key) + ", of more than "
                        + std::to_string(position.size()) + " entries in the books");
    }
    if (!output.write(bytes, error))
        throw BookError(error);
}

// Removes the temporary books that killed merges or builds to the same output left, and nothing a live one holds.
void remove_left_behind(const fs::path &output)
{
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!AtomicFile::kin_tag(output, "part", it->path().filename().u8string()).empty())
            AtomicFile::remove_if_left(it->path());
}

} // namespace

MergeTally merge_books(const MergeOptions &options)
{
    // Every book is opened and judged before anything is made.
    std::vector<std::unique_ptr<BookFile>> books;
    for (const std::string &path : options.books) {
        books.push_back(std::make_unique<BookFile>(path));
        books.back()->check_shape();
    }
    check_output(options.output);
    remove_left_behind(fs::u8path(options.output));

    AtomicFile output(fs::u8path(options.output));
    const UnderWay under_way_now(output);
    std::string error;
    if (!output.open(error))
        throw BookError(error);
    MergeTally tally;
    merge_entries(books, options, output, tally);
    // Closed first: Windows renames nothing over a file open, and the output may be one of the books.
    books.clear();
    if (!output.commit(error))
        throw BookError(error);
    mark_book_in_place();
    return tally;
}

} // namespace zbook::tool
