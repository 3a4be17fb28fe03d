#pragma once
// Counting (position key, move) pairs in memory: a compact hash table whose contents can be sorted in place.
#include <cstdint>
#include <memory>
#include <vector>

namespace zbook {

// One pair with its totals in 16 bytes: the key, then move (16 bits), count (24) and raw weight (24). A count
// stays below 2^23, so the weight, at most 2 per occurrence, always fits; larger totals take several records.
struct PackedPair {
    std::uint64_t key;
    std::uint64_t rest;

    static constexpr std::uint64_t kMaxCount = (1u << 23) - 1;

    static PackedPair make(std::uint64_t key, std::uint16_t move, std::uint64_t count, std::uint64_t weight)
    {
        return {key, std::uint64_t(move) << 48 | count << 24 | weight};
    }
    std::uint16_t move() const { return std::uint16_t(rest >> 48); }
    std::uint64_t count() const { return rest >> 24 & 0xFFFFFF; }
    std::uint64_t weight() const { return rest & 0xFFFFFF; }
};

// A pair's totals once records are summed.
struct PairTotals {
    std::uint64_t key = 0;
    std::uint16_t move = 0;
    std::uint64_t count = 0;   // occurrences
    std::uint64_t weight = 0;  // 2 per win and 1 per draw or unknown result, from the mover's side
};

// Book order: key, then move.
inline bool pair_before(const PackedPair &a, const PackedPair &b)
{
    return a.key != b.key ? a.key < b.key : (a.rest >> 48) < (b.rest >> 48);
}

inline bool same_pair(const PackedPair &a, const PackedPair &b)
{
    return a.key == b.key && (a.rest >> 48) == (b.rest >> 48);
}

struct PairSpan {
    const PackedPair *begin;
    const PackedPair *end;
};

// Open addressing split into shards by the key's top bits. Each shard grows on its own, by half its size, so
// memory follows the contents closely and a growth never holds two copies of the whole table; and since the
// shards split the key range in order, sorting each shard in place sorts everything.
class PairTable {
public:
    PairTable();

    // One occurrence of the pair, with its raw weight (0, 1 or 2). Occurrences are held back and inserted a
    // few dozen at a time, their slots fetched from memory first, so that the cache misses overlap.
    void add(std::uint64_t key, std::uint16_t move, unsigned weight)
    {
        pending_[pending_count_++] = PackedPair{key, std::uint64_t(move) << 48 | weight};
        if (pending_count_ == kPending)
            insert_pending();
    }

    // Distinct pairs held (counting those held back), and the bytes that holding them takes.
    std::size_t size()
    {
        insert_pending();
        return size_;
    }
    std::size_t memory() const { return memory_; }

    // The contents as sorted spans: the shards in key order, each sorted by (key, move) in place, then,
    // separately since it is sorted on its own, the part of pairs that overflowed a record's count. Valid
    // until the next add or clear.
    std::vector<PairSpan> sort_in_place();
    PairSpan overflow() const { return {overflow_.data(), overflow_.data() + overflow_.size()}; }

    // Empties the table and gives its memory back.
    void clear();

private:
    static constexpr int kShardBits = 10;
    static constexpr std::size_t kPending = 32;

    struct Shard {
        std::unique_ptr<PackedPair[]> slots;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t limit = 0;  // used may reach this before the shard grows
    };

    static std::size_t slot_index(std::uint64_t key, std::uint16_t move, std::size_t capacity)
    {
        // The key is a Zobrist hash already; the move is mixed in so a position's moves spread apart.
        const std::uint64_t h = (key ^ (std::uint64_t(move) * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        return std::size_t(((h >> 32) * std::uint64_t(capacity)) >> 32);
    }

    Shard &shard_of(std::uint64_t key) { return shards_[key >> (64 - kShardBits)]; }
    void insert_pending();
    void insert(const PackedPair &occurrence);
    void grow(Shard &shard);
    void resize(Shard &shard, std::size_t capacity);

    std::vector<Shard> shards_;
    std::vector<PackedPair> overflow_;
    PackedPair pending_[kPending];  // weight only; the count of each is 1
    std::size_t pending_count_ = 0;
    std::size_t size_ = 0;
    std::size_t memory_ = 0;
};

} // namespace zbook
