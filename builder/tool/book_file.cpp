#include "tool/book_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zbook::tool {
namespace {

// A search ends by reading the last few entries at once: about a disk page.
constexpr std::uint64_t kFinalEntries = 256;
constexpr std::size_t kScanEntries = 1 << 16;
static_assert(kScanEntries % BookFile::kIndexStride == 0, "each block starts on an indexed entry");

std::uint64_t big_endian(const char *bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

BookEntry decode(const char *bytes)
{
    return BookEntry{big_endian(bytes, 8), std::uint16_t(big_endian(bytes + 8, 2)),
                     std::uint16_t(big_endian(bytes + 10, 2))};
}

} // namespace

BookFile::BookFile(const std::string &path) : path_(path)
{
    const fs::path file = fs::u8path(path);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found)
        throw BookError(path + ": no such file");
    if (status.type() == fs::file_type::directory)
        throw BookError(path + " is a folder, not a book");
    if (error)
        throw BookError(path + ": " + error.message());
    if (status.type() != fs::file_type::regular)
        throw BookError(path + " is not a regular file, so it cannot be searched");
    size_ = fs::file_size(file, error);
    if (error)
        throw BookError(path + ": " + error.message());
    // Unbuffered: a search reads a few bytes here and there, and a scan reads whole blocks into its own buffer.
    in_.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    in_.open(file, std::ios::binary);
    if (!in_)
        throw BookError("cannot open " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

void BookFile::read_bytes(std::uint64_t offset, char *out, std::size_t bytes)
{
    in_.clear();
    in_.seekg(std::streamoff(offset));
    in_.read(out, std::streamsize(bytes));
    if (in_.gcount() != std::streamsize(bytes))
        throw BookError("cannot read " + path_ + " at byte " + std::to_string(offset)
                        + ": the file is shorter than it was or unreadable");
}

BookEntry BookFile::entry(std::uint64_t index)
{
    char bytes[kEntryBytes];
    read_bytes(index * kEntryBytes, bytes, sizeof bytes);
    return decode(bytes);
}

std::vector<BookEntry> BookFile::entries(EntryRange range)
{
    std::vector<char> bytes(std::size_t(range.size() * kEntryBytes));
    if (!bytes.empty())
        read_bytes(range.first * kEntryBytes, bytes.data(), bytes.size());
    std::vector<BookEntry> out(std::size_t(range.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = decode(&bytes[i * kEntryBytes]);
    return out;
}

void BookFile::scan(const BlockSink &sink)
{
    std::vector<char> bytes(kScanEntries * kEntryBytes);
    std::vector<BookEntry> block;
    index_.clear();
    index_.reserve(std::size_t(entry_count() / kIndexStride + 1));
    for (std::uint64_t first = 0, count = entry_count(); first < count;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kScanEntries, count - first));
        read_bytes(first * kEntryBytes, bytes.data(), n * kEntryBytes);
        block.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            block[i] = decode(&bytes[i * kEntryBytes]);
        for (std::size_t i = 0; i < n; i += kIndexStride)
            index_.push_back(block[i].key);
        sink(block, first);
        first += n;
    }
}

EntryRange BookFile::find(std::uint64_t key)
{
    // Entries before low have keys below key, those from high on keys at or above it; below_key and from_key are
    // the keys just outside, as far as read, for the guesses.
    std::uint64_t low = 0, high = entry_count();
    if (!index_.empty()) {
        const std::uint64_t sample =
            std::uint64_t(std::lower_bound(index_.begin(), index_.end(), key) - index_.begin());
        low = sample ? (sample - 1) * kIndexStride + 1 : 0;
        high = std::min(high, sample * kIndexStride);
    }
    std::uint64_t below_key = 0, from_key = ~std::uint64_t(0);
    bool bisect = false;
    while (high - low > kFinalEntries) {
        const std::uint64_t span = high - low;
        std::uint64_t probe = low + span / 2;
        if (!bisect && key >= below_key && key <= from_key && from_key > below_key) {
            const double fraction = double(key - below_key) / (double(from_key - below_key) + 1.0);
            probe = low + std::min<std::uint64_t>(std::uint64_t(fraction * double(span)), span - 1);
        }
        const std::uint64_t found = entry(probe).key;
        if (found < key) {
            low = probe + 1;
            below_key = found;
        } else {
            high = probe;
            from_key = found;
        }
        // A guess that took off less than half of what was left is followed by a halving.
        bisect = !bisect && high - low > span / 2;
    }
    // A few entries past high too: where a key's run begins there, or goes on, one read finds all of it.
    std::vector<BookEntry> tail = entries({low, std::min(entry_count(), high + 16)});
    auto at = std::find_if(tail.begin(), tail.end(), [key](const BookEntry &e) { return e.key >= key; });
    EntryRange range;
    range.first = low + std::uint64_t(at - tail.begin());
    range.end = range.first;
    // The key's entries may go on past what was read, or begin at high.
    for (;;) {
        while (at != tail.end() && at->key == key) {
            ++at;
            ++range.end;
        }
        if (at != tail.end() || range.end == entry_count())
            return range;
        const std::uint64_t more = std::min<std::uint64_t>(kFinalEntries, entry_count() - range.end);
        tail = entries({range.end, range.end + more});
        at = tail.begin();
    }
}

} // namespace zbook::tool
