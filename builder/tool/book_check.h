#pragma once
// What is wrong with a book: the defects one read of its entries finds (keys out of order, a move twice, weight 0,
// move codes no position could have), and those a walk from the start position finds (moves illegal where they
// stand, castling and en-passant keys written as some makers get them wrong).
#include "tool/book_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zbook::tool {

enum class DefectKind : std::uint8_t {
    KeyOrder,
    RepeatedMove,
    ZeroWeight,
    ImpossibleMove,
    CastlingAsKingStep,
    EnPassantKey,
    IllegalMove,
};
constexpr std::size_t kDefectKinds = 7;
const char *defect_kind_name(DefectKind kind);

// Keeps the text of the first defects and counts them all, by kind.
class DefectLog {
public:
    static constexpr std::size_t kShown = 20;

    // Describes the defect of one entry: "entry N (key K, move M): " and what describe() says is wrong; describe
    // is called only for the defects shown.
    template <typename Describe>
    void add(DefectKind kind, std::uint64_t index, const BookEntry &entry, Describe describe)
    {
        if (shown_.size() < kShown)
            shown_.push_back(entry_label(index, entry) + ": " + describe());
        ++counts_[std::size_t(kind)];
    }
    void add(DefectKind kind, std::string text);

    const std::vector<std::string> &shown() const { return shown_; }
    std::uint64_t count(DefectKind kind) const { return counts_[std::size_t(kind)]; }
    std::uint64_t total() const;
    // "33 (weight 0: 30, illegal move: 3)", or "0".
    std::string tally() const;

private:
    static std::string entry_label(std::uint64_t index, const BookEntry &entry);

    std::vector<std::string> shown_;
    std::array<std::uint64_t, kDefectKinds> counts_{};
};

// What one read of every entry tells.
struct BookSummary {
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t positions = 0;  // runs of one key: distinct positions when the keys are in order
    std::uint64_t largest_weight = 0;
    std::uint64_t weight_sum = 0;
    std::uint64_t keys_out_of_order = 0;  // entries whose key is below the one before
    std::uint64_t first_out_of_order = 0;
    std::uint64_t off_weight_order = 0;  // positions whose weights rise somewhere
    std::uint64_t off_tie_order = 0;     // other positions whose moves of equal weight are not by move code up

    bool keys_in_order() const { return keys_out_of_order == 0; }
    // Key up, weight down, move code up: as our builder writes.
    bool in_builder_order() const { return keys_in_order() && off_weight_order == 0 && off_tie_order == 0; }
};

// Reads every entry once, logging the order, repeated move, weight and move code defects.
BookSummary scan_book(BookFile &book, DefectLog &log);

struct WalkCount {
    std::uint64_t positions = 0;
    std::uint64_t entries = 0;
};

// Walks the book from the start position by its own moves, logging each entry there whose move is not legal in
// its position. A position out of the book is passed through by every legal move when the walk has met no book
// position of its side to move yet, so that books of one side's moves are walked too. Each position is read once,
// a block at a time, and each of its moves followed once, however many entries repeat it (the scan counts
// those). Needs the keys in order.
WalkCount walk_book(BookFile &book, DefectLog &log);

std::string key_text(std::uint64_t key);

} // namespace zbook::tool
