#pragma once
// A Polyglot book read in place: entries by index, every entry in order, and one position's entries found by
// searching the file, so that a book of any size is read without being loaded.
#include "book/book_planner.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zbook::tool {

constexpr std::uint64_t kEntryBytes = 16;

// A book that cannot be opened or read, or a file that cannot be a book, with a one-line reason naming it.
struct BookError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Entries [first, end) of a book.
struct EntryRange {
    std::uint64_t first = 0, end = 0;
    bool empty() const { return first == end; }
    std::uint64_t size() const { return end - first; }
};

class BookFile {
public:
    // path is UTF-8. Throws BookError when it is missing, not a regular file or unreadable.
    explicit BookFile(const std::string &path);

    const std::string &path() const { return path_; }
    std::uint64_t size() const { return size_; }
    // Whole entries; bytes past the last are left alone.
    std::uint64_t entry_count() const { return size_ / kEntryBytes; }

    // Throws BookError "not a Polyglot book: PATH (why)" when the size or the first entries show that the file
    // cannot be one: a size that is not a whole number of entries, text, keys mostly going down, move codes mostly
    // impossible. One read; every command judges by the same entries.
    void check_shape();

    BookEntry entry(std::uint64_t index);
    // Entries of range, which lies within the book: for a few, as a search reads them.
    std::vector<BookEntry> entries(EntryRange range);

    // The entries of range, which lies within the book, a block at a time; first is the index of the block's
    // first entry. The block is the sink's only while it runs.
    using BlockSink = std::function<void(const std::vector<BookEntry> &block, std::uint64_t first)>;
    void read(EntryRange range, const BlockSink &sink);

    // Every entry in order, as read() gives them. Keeps every kIndexStride-th key (an eighth of a byte an entry),
    // so that find() then reads once.
    void scan(const BlockSink &sink);

    // The entries of one key, or the empty range where they would stand. Needs the keys in order, as every
    // reader of books does; on a book out of order it still ends, with some range. Polyglot keys are spread
    // evenly, so the search guesses where the key lies (bisecting when a guess does badly): a few reads whatever
    // the size, and a few more for a key of very many entries.
    EntryRange find(std::uint64_t key);

    static constexpr std::uint64_t kIndexStride = 64;

private:
    void read_bytes(std::uint64_t offset, char *out, std::size_t bytes);

    std::string path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::vector<std::uint64_t> index_;  // after a scan: the keys of entries 0, kIndexStride, 2 x kIndexStride...
};

} // namespace zbook::tool
