#pragma once
// Aggregation of (position key, move) pairs into Polyglot book entries, and writing the book file.
#include "book/options.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zbook {

struct PairTotals {
    std::uint64_t key = 0;
    std::uint16_t move = 0;
    std::uint64_t count = 0;   // occurrences
    std::uint64_t weight = 0;  // 2 per win and 1 per draw or unknown result, from the mover's side
};

// (key, move) -> totals, open addressing; one per worker, merged at the end.
class MoveCounts {
public:
    void add(std::uint64_t key, std::uint16_t move, std::uint64_t count, std::uint64_t weight);
    void merge_from(const MoveCounts &other);
    std::size_t size() const { return used_; }
    std::vector<PairTotals> pairs() const;

private:
    struct Slot {
        std::uint64_t key;
        std::uint64_t count;  // 0: empty slot
        std::uint64_t weight;
        std::uint16_t move;
    };
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

struct BookEntry {
    std::uint64_t key;
    std::uint16_t move;
    std::uint16_t weight;
};

struct BookPlan {
    std::vector<BookEntry> entries;  // in book order: key up, weight down, move up
    std::size_t positions = 0;       // distinct keys in the book
    std::size_t overflowing = 0;     // with --normalize none: kept pairs whose weight exceeds 65535
    std::uint64_t largest_weight = 0;
};

// Keeps pairs with count >= min_count and weight > 0, then weights and orders them.
BookPlan plan_book(std::vector<PairTotals> pairs, std::uint64_t min_count, Normalize mode);

std::size_t count_positions(const std::vector<PairTotals> &pairs);

// 16 bytes an entry, big-endian: key, move, weight, learn (0).
std::string encode_book(const std::vector<BookEntry> &entries);

// Writes a temporary file beside the target and renames it over the target once complete.
bool write_file_atomically(const std::filesystem::path &target, const std::string &bytes, std::string &error);

} // namespace zbook
