/*
 * Sums counts and weights per (key, move) pair in a hash table, then turns the totals into sorted,
 * weighted book entries, their bytes, and a file. Totals leave the table in slot order, so the
 * planning step sorts them by key before it can treat a position's moves as one run. Encoding
 * keeps the order it is given, so the order set while planning is the order in the file. The bytes
 * go to a temporary name first and reach the target by a rename.
 */
#include "book/book.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace zbook {
namespace {

// Mixes the move into the key so that moves of one position spread over the table. The shifts fold
// high bits downward, because the mask keeps only the low ones. The mask must be a power of two
// minus one.
std::size_t slot_index(std::uint64_t key, std::uint16_t move, std::size_t mask)
{
    std::uint64_t h = key ^ (std::uint64_t(move) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return std::size_t(h) & mask;
}

void put_big_endian(std::string &out, std::uint64_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

} // namespace

// A count of zero marks a free slot, so callers must pass a nonzero count.
void MoveCounts::add(std::uint64_t key, std::uint16_t move, std::uint64_t count, std::uint64_t weight)
{
    // Keeps the table at most half full, which guarantees that the probe below meets a free slot
    // and ends. With 1024 slots, 512 pairs fit; the next call with 512 stored doubles the table.
    // An empty table grows here too, before the mask is taken.
    if (2 * (used_ + 1) > slots_.size())
        grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_index(key, move, mask);; i = (i + 1) & mask) {
        Slot &slot = slots_[i];
        if (slot.count == 0) {
            slot = Slot{key, count, weight, move};
            ++used_;
            return;
        }
        if (slot.key == key && slot.move == move) {
            slot.count += count;
            slot.weight += weight;
            return;
        }
    }
}

void MoveCounts::grow()
{
    // Slots depend on the mask, so each pair is inserted anew. The doubled table is far from full,
    // so these calls to add never grow it again.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, 0, 0, 0});
    used_ = 0;
    for (const Slot &slot : old) {
        if (slot.count != 0)
            add(slot.key, slot.move, slot.count, slot.weight);
    }
}

void MoveCounts::merge_from(const MoveCounts &other)
{
    for (const Slot &slot : other.slots_) {
        if (slot.count != 0)
            add(slot.key, slot.move, slot.count, slot.weight);
    }
}

std::vector<PairTotals> MoveCounts::pairs() const
{
    std::vector<PairTotals> out;
    out.reserve(used_);
    for (const Slot &slot : slots_) {
        if (slot.count != 0)
            out.push_back(PairTotals{slot.key, slot.move, slot.count, slot.weight});
    }
    return out;
}

// Sorts a copy of the keys, so the pairs may come in any order.
std::size_t count_positions(const std::vector<PairTotals> &pairs)
{
    std::vector<std::uint64_t> keys;
    keys.reserve(pairs.size());
    for (const PairTotals &pair : pairs)
        keys.push_back(pair.key);
    std::sort(keys.begin(), keys.end());
    return std::size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
}

BookPlan plan_book(std::vector<PairTotals> pairs, std::uint64_t min_count, Normalize mode)
{
    // Dropping zero weights here also keeps the strongest weight of each group above zero, so the
    // division below is defined.
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [&](const PairTotals &p) { return p.count < min_count || p.weight == 0; }),
                pairs.end());
    std::sort(pairs.begin(), pairs.end(), [](const PairTotals &a, const PairTotals &b) {
        return a.key != b.key ? a.key < b.key : a.move < b.move;
    });

    BookPlan plan;
    plan.entries.reserve(pairs.size());
    for (std::size_t first = 0; first < pairs.size();) {
        std::size_t last = first;
        std::uint64_t strongest = 0;
        while (last < pairs.size() && pairs[last].key == pairs[first].key) {
            strongest = std::max(strongest, pairs[last].weight);
            ++last;
        }
        // Entries of earlier positions lie before this index and are already in final order.
        const std::size_t group_start = plan.entries.size();
        for (std::size_t i = first; i < last; ++i) {
            const std::uint64_t raw = pairs[i].weight;
            std::uint64_t weight = raw;
            switch (mode) {
            case Normalize::Cap:
                weight = std::min<std::uint64_t>(raw, 65535);
                break;
            // With a strongest weight of 4, a raw 4 becomes 65535 and a raw 1 becomes (131070 + 4)
            // / 8 = 16384. The floor of 1 keeps a very weak move from rounding to zero.
            case Normalize::Linear65535:
                // Rounds half up in integers. raw <= 2 x moves read, far below where 2 x raw x 65535 wraps.
                weight = std::max<std::uint64_t>(1, (2 * raw * 65535 + strongest) / (2 * strongest));
                break;
            case Normalize::None:
                if (raw > 65535) {
                    ++plan.overflowing;
                    plan.largest_weight = std::max(plan.largest_weight, raw);
                }
                break;
            }
            plan.entries.push_back(BookEntry{pairs[i].key, pairs[i].move, std::uint16_t(std::min<std::uint64_t>(weight, 65535))});
        }
        // Sorts this position's entries only; the keys already ascend. Equal weights fall back to
        // the move, so the result doesn't depend on the table's slot order.
        std::sort(plan.entries.begin() + std::ptrdiff_t(group_start), plan.entries.end(),
                  [](const BookEntry &a, const BookEntry &b) {
                      return a.weight != b.weight ? a.weight > b.weight : a.move < b.move;
                  });
        ++plan.positions;
        first = last;
    }
    return plan;
}

std::string encode_book(const std::vector<BookEntry> &entries)
{
    std::string out;
    out.reserve(entries.size() * 16);
    for (const BookEntry &entry : entries) {
        put_big_endian(out, entry.key, 8);
        put_big_endian(out, entry.move, 2);
        put_big_endian(out, entry.weight, 2);
        put_big_endian(out, 0, 4);
    }
    return out;
}

bool write_file_atomically(const fs::path &target, const std::string &bytes, std::string &error)
{
    std::random_device device;
    std::mt19937_64 random(device() ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Extending the target's own path keeps the temporary file in the same folder, so the rename
    // needn't cross file systems.
    fs::path temporary = target;
    temporary += fs::u8path(".part-" + std::to_string(random() % 1000000000));

    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create a file in the output's folder: " + temporary.u8string();
            return false;
        }
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closed before the check, since buffered bytes may fail only when flushed.
        out.close();
        if (out.fail()) {
            fs::remove(temporary, ec);
            error = "cannot write the book (disk full?): " + temporary.u8string();
            return false;
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        error = "cannot replace " + target.u8string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace zbook
