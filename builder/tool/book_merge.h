#pragma once
// Books merged into one: every move of every book, the weights of a move held by several added, streamed through
// the books in key order, so that memory follows the largest position, not the books.
#include "book/book_planner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zbook::tool {

struct MergeOptions {
    std::vector<std::string> books; // UTF-8, in the order given
    std::string output;             // may be one of the books
    // For a position whose added weights pass 65535; the others keep their sums. None refuses the merge.
    Normalize normalize = Normalize::Linear65535;
    bool first_only = false; // each position's moves from the first book holding it only
};

struct MergeTally {
    std::uint64_t entries_read = 0;
    std::uint64_t positions = 0, entries = 0; // written
    std::uint64_t scaled = 0;                 // positions whose sums passed 65535
    std::uint64_t weight_zero = 0;            // moves left out, their weights adding up to 0
    std::uint64_t impossible = 0;             // entries left out, their move codes no position could have
    std::uint64_t not_first = 0;              // with first_only: entries left out, of a later book
};

// Writes the merge under a temporary name beside the output and renames it over the output once whole; on any
// error nothing is left and the output is as it was. Throws BookError naming the book at fault (missing, not a
// book, keys out of order), the output that cannot be written, or, with Normalize::None, the first position whose
// weights pass 65535.
MergeTally merge_books(const MergeOptions &options);

} // namespace zbook::tool
