#include "tool/book_file.h"

#include "tool/move_code.h"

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
// check_shape reads this many entries from the start.
constexpr std::uint64_t kShapeSample = 256;
// Under this many entries a file is judged only as text, and only as a text of lines; a book's entry is text by
// chance only where its learn field is not 0, as hardly any maker writes it, and then about once in twenty.
constexpr std::uint64_t kFewEntries = 16;

// Bytes of text files, in any 8-bit encoding or UTF-8: all but the control codes other than tab to CR.
bool is_text_byte(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    return c >= 0x20 ? c != 0x7f : c >= '\t' && c <= '\r';
}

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

// Why these entries, the first of a file, cannot be a book's, or empty; whose names them ("its first 256
// entries"). A book's entries hold zero bytes, its keys go up and its codes are moves. The shares that refuse a
// file are far from any book, however damaged, and far from what other files give: every entry text in a text
// file; in random bytes, half of the keys down (give or take a few in a hundred) and most codes impossible.
std::string why_not_a_book(const char *bytes, std::uint64_t entries, const std::string &whose)
{
    std::uint64_t text = 0, keys_down = 0, impossible = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const char *entry = bytes + i * kEntryBytes;
        text += std::all_of(entry, entry + kEntryBytes, is_text_byte);
        keys_down += i && big_endian(entry, 8) < big_endian(entry - kEntryBytes, 8);
        impossible += impossible_move_reason(std::uint16_t(big_endian(entry + 8, 2))) != nullptr;
    }
    if (entries == 0)
        return {};
    const char last = bytes[entries * kEntryBytes - 1];
    if (entries >= kFewEntries ? 4 * text >= 3 * entries : text == entries && (last == '\n' || last == '\r'))
        return "it is text, not 16-byte entries";
    if (entries < kFewEntries)
        return {};
    if (3 * keys_down > entries - 1)
        return "the keys of " + std::to_string(keys_down) + " of " + whose
               + " are below the key before them, where a book's keys go up";
    if (2 * impossible > entries)
        return std::to_string(impossible) + " of " + whose + " hold move codes that no position could have";
    return {};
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

void BookFile::check_shape()
{
    std::string why;
    if (size_ % kEntryBytes) {
        why = "its size, " + std::to_string(size_) + " bytes, is not a multiple of 16, the size of an entry";
    } else {
        const std::uint64_t count = std::min(entry_count(), kShapeSample);
        std::vector<char> bytes(std::size_t(count * kEntryBytes));
        if (!bytes.empty())
            read_bytes(0, bytes.data(), bytes.size());
        why = why_not_a_book(bytes.data(), count,
                             (count == entry_count() ? "its " : "its first ") + std::to_string(count) + " entries");
    }
    if (!why.empty())
        throw BookError("not a Polyglot book: " + path_ + " (" + why + ")");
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

void BookFile::read(EntryRange range, const BlockSink &sink)
{
    const std::size_t most = std::size_t(std::min<std::uint64_t>(kScanEntries, range.size()));
    std::vector<char> bytes(most * kEntryBytes);
    std::vector<BookEntry> block;
    for (std::uint64_t first = range.first; first < range.end;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(most, range.end - first));
        read_bytes(first * kEntryBytes, bytes.data(), n * kEntryBytes);
        block.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            block[i] = decode(&bytes[i * kEntryBytes]);
        sink(block, first);
        first += n;
    }
}

void BookFile::scan(const BlockSink &sink)
{
    index_.clear();
    index_.reserve(std::size_t(entry_count() / kIndexStride + 1));
    read({0, entry_count()}, [&](const std::vector<BookEntry> &block, std::uint64_t first) {
        for (std::size_t i = 0; i < block.size(); i += kIndexStride)
            index_.push_back(block[i].key);
        sink(block, first);
    });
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
    while (at != tail.end() && at->key == key) {
        ++at;
        ++range.end;
    }
    if (at != tail.end() || range.empty() || range.end == entry_count())
        return range;
    // The key's entries go on past what was read: very many of them (a damaged book may hold millions), whose end
    // is found by steps that double, then by halving, in a few reads however many they are.
    std::uint64_t last = range.end - 1, beyond = entry_count();  // the last entry known to have key, the first not
    for (std::uint64_t step = kFinalEntries; last + step < beyond; step *= 2) {
        if (entry(last + step).key != key) {
            beyond = last + step;
            break;
        }
        last += step;
    }
    while (beyond - last > kFinalEntries) {
        const std::uint64_t middle = last + (beyond - last) / 2;
        (entry(middle).key == key ? last : beyond) = middle;
    }
    tail = entries({last + 1, beyond});
    const auto run_end = std::find_if(tail.begin(), tail.end(), [key](const BookEntry &e) { return e.key != key; });
    range.end = last + 1 + std::uint64_t(run_end - tail.begin());
    return range;
}

} // namespace zbook::tool
