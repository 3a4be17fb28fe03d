#pragma once
// Counting (position key, move) pairs in memory, ready to be read back in book order.
#include "count/reserved_memory.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zbook {

// How the game a move was played in ended for the side that played it.
enum class Outcome : std::uint8_t { Win, Draw, Loss, Unknown };

// One pair with its totals in 16 bytes: the key, then the move (16 bits) and the games the mover won, drew, lost
// and of unknown result (12 bits each, in that order). Larger totals take several records.
struct PackedPair {
    std::uint64_t key;
    std::uint64_t rest;

    static constexpr int kOutcomeBits = 12;
    static constexpr std::uint64_t kMaxGames = (1u << kOutcomeBits) - 1;
    // The games of all four outcomes: what records of one pair add, without their move.
    static constexpr std::uint64_t kGamesMask = (std::uint64_t(1) << 48) - 1;
    // The top bit of each outcome's field: while none is set, one more game of any outcome fits.
    static constexpr std::uint64_t kHalfFullMarks = 0x800800800800u;

    // The record of one game with the outcome.
    static constexpr std::uint64_t one_game(Outcome outcome)
    {
        return std::uint64_t(1) << (kOutcomeBits * (3 - int(outcome)));
    }
    static PackedPair make(std::uint64_t key, std::uint16_t move, std::uint64_t wins, std::uint64_t draws,
                           std::uint64_t losses, std::uint64_t unknown)
    {
        return {key, std::uint64_t(move) << 48 | wins << 36 | draws << 24 | losses << 12 | unknown};
    }
    std::uint16_t move() const { return std::uint16_t(rest >> 48); }
    std::uint64_t games(Outcome outcome) const { return rest >> (kOutcomeBits * (3 - int(outcome))) & kMaxGames; }
    bool any_games() const { return (rest & kGamesMask) != 0; }
};

// A pair's totals once records are summed.
struct PairTotals {
    std::uint64_t key = 0;
    std::uint16_t move = 0;
    // Games by their outcome for the side that played the move.
    std::uint64_t wins = 0;
    std::uint64_t draws = 0;
    std::uint64_t losses = 0;
    std::uint64_t unknown = 0;

    std::uint64_t count() const { return wins + draws + losses + unknown; }
    // 2 per win and 1 per draw or unknown result.
    std::uint64_t points() const { return 2 * wins + draws + unknown; }
    void add(const PackedPair &record)
    {
        wins += record.games(Outcome::Win);
        draws += record.games(Outcome::Draw);
        losses += record.games(Outcome::Loss);
        unknown += record.games(Outcome::Unknown);
    }
    void add(const PairTotals &other)
    {
        wins += other.wins;
        draws += other.draws;
        losses += other.losses;
        unknown += other.unknown;
    }
};

// Book order: key, then move.
inline bool pair_before(const PackedPair &a, const PackedPair &b)
{
    return a.key < b.key || (a.key == b.key && (a.rest >> 48) < (b.rest >> 48));
}

inline bool same_pair(const PackedPair &a, const PackedPair &b)
{
    return a.key == b.key && (a.rest >> 48) == (b.rest >> 48);
}

// Hands the totals to put as records; totals beyond one record's fields go on in further ones.
template <class Put>
void put_records(const PairTotals &pair, Put &&put)
{
    PairTotals left = pair;
    const auto take = [](std::uint64_t &games) {
        const std::uint64_t part = games < PackedPair::kMaxGames ? games : PackedPair::kMaxGames;
        games -= part;
        return part;
    };
    do {
        const std::uint64_t wins = take(left.wins), draws = take(left.draws), losses = take(left.losses);
        put(PackedPair::make(pair.key, pair.move, wins, draws, losses, take(left.unknown)));
    } while (left.count() > 0);
}

struct PairSpan {
    const PackedPair *begin;
    const PackedPair *end;
};

// What a thread needs to sort shards of any table: buffers that grow to the largest shard it has sorted.
class SortScratch {
public:
    std::size_t memory() const;

private:
    friend class PairTable;
    std::unique_ptr<PackedPair[]> pairs_;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> bucket_starts_;
    std::vector<std::size_t> next_;
};

// What the tables of one build learn of their shards: the first summing of a shard that did not shrink it. The
// tables fill alike, so the others skip theirs, which would not shrink it either: on 8 threads at every ply those
// summings took ten times one table's (0.8 s of CPU against 0.08 s).
class SummingVerdicts {
public:
    static constexpr std::size_t kShards = 256;

    bool first_summing_pays(std::size_t shard) const { return !failed_[shard].load(std::memory_order_relaxed); }
    void first_summing_failed(std::size_t shard) { failed_[shard].store(true, std::memory_order_relaxed); }

private:
    std::array<std::atomic<bool>, kShards> failed_{};
};

// Occurrences are appended, unsorted, to one of a few hundred shards chosen by the key's top bits: appending
// touches only the shards' last blocks, which stay in cache, where a hash table would miss it at every move.
// A shard is sorted and summed in cache, and since the shards split the key range in order, reading them one
// after the other gives everything in book order. A shard whose pairs repeat (the
// opening moves of a large database) is summed as it grows, so it takes memory by distinct pairs.
class PairTable {
public:
    // The cache of common pairs takes common_bytes, at least kLeastCommonBytes and at most kCommonBytes. Tables
    // given the same verdicts share them.
    explicit PairTable(std::size_t common_bytes = kCommonBytes, SummingVerdicts *verdicts = nullptr);

    // One occurrence of the pair in a game of that outcome for the mover, as PackedPair::one_game() gives it.
    void add(std::uint64_t key, std::uint16_t move, std::uint64_t one_game)
    {
        append(PackedPair{key, std::uint64_t(move) << 48 | one_game});
    }

    // The same for a pair likely to come again soon, as those of the first plies of the games of a database do:
    // it is counted in a small cache of recent pairs, where a repeat takes neither memory nor sorting. The cache
    // is too large for the processor's nearest caches, and a slot read cold took a sixth of a build at the
    // defaults, even fetched while the move was played: so the pair waits while a few more come, its slot
    // fetched meanwhile.
    void add_common(std::uint64_t key, std::uint16_t move, std::uint64_t one_game)
    {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(common_.get() + common_slot(key, move), 1);
#endif
        PackedPair &waiting = waiting_[waiting_next_];
        if (waiting_count_ == kWaiting)
            count_common(waiting);
        else
            ++waiting_count_;
        waiting = PackedPair{key, std::uint64_t(move) << 48 | one_game};
        waiting_next_ = (waiting_next_ + 1) % kWaiting;
    }

    // Records held (occurrences, or sums of them), and the bytes that holding them takes. Memory let go of is
    // kept for the records to come, so it is not counted: a table refilled after a spill neither faults in
    // fresh pages nor leaves the allocator holes that would take more. Neither counts the cache of common pairs,
    // which has a fixed size (common_bytes()) that no spill could give back.
    std::size_t records() const;
    std::size_t memory() const;
    std::size_t common_bytes() const;

    static constexpr std::size_t kShards = SummingVerdicts::kShards;
    static constexpr std::size_t kCommonBytes = 512 << 10;
    static constexpr std::size_t kLeastCommonBytes = kShards * 16;

    // Sorts every shard by (key, move) and sums its pairs, in place: the slow part of reading a table back.
    void sort();
    // Moves what the cache of common pairs holds into the shards.
    void flush_common_pairs();
    // Sorts one shard into its own blocks: once nothing is added any more and the cache is flushed, different
    // shards of one table may be sorted on different threads at once.
    void sort_shard(std::size_t index, SortScratch &scratch);
    // One shard's pairs of all the tables, sorted and summed together in scratch, the shards left as they are:
    // a shard read once, last of all, needs no copy back into its blocks, and the tables' pairs need no merge
    // (on two threads at every ply a merge took twice one table's time: which table holds the next pair is a
    // coin toss that the processor guesses wrong half the time). Valid until scratch is used again.
    static PairSpan sorted_shard_copy(const std::vector<const PairTable *> &tables, std::size_t index,
                                      SortScratch &scratch);
    // The contents in book order, sorting first what is not sorted yet; valid until the next change.
    std::vector<PairSpan> sorted_spans();
    // The contents of one shard once sort_shard() has sorted it, appended to spans.
    void append_shard_spans(std::size_t index, std::vector<PairSpan> &spans) const;

    // Empties the table.
    void clear();
    // Lets go of every record and of all the memory the table takes, its cache of common pairs too: once
    // nothing reads it again. It takes no more records.
    void release();

private:
    static constexpr int kShardBits = 8;
    static_assert(kShards == std::size_t(1) << kShardBits);
    static_assert(kLeastCommonBytes == kShards * sizeof(PackedPair));
    static constexpr std::size_t kBlockRecords = 64;
    static constexpr std::size_t kBlockBytes = kBlockRecords * sizeof(PackedPair);

    // Blocks are numbered through the table's regions, and chained by number: a shard's, its spare ones, the
    // free ones. A list of them would grow in the heap with the table, by many small steps, each of which may
    // take the process's lock for mapping memory.
    static constexpr std::uint32_t kNoBlock = UINT32_MAX;
    struct Chain {
        std::uint32_t first = kNoBlock;
        std::uint32_t last = kNoBlock;
        std::size_t length = 0;
    };

    struct Shard {
        Chain blocks;
        Chain spare;  // left over when summing shrank the shard; it takes them first
        PackedPair *tail = nullptr;
        std::size_t room = 0;
        std::size_t records = 0;
        std::size_t summed = 0;   // records after the last summing; all of them while the shard is sorted
        bool summing_pays = true; // whether it last shrank the shard by a quarter or more
    };

    // Address space reserved in one call: for each of its blocks the number of the next one in its chain, then
    // the blocks, both made usable a step at a time.
    struct Region {
        ReservedMemory memory;
        std::uint32_t first = 0;      // the number of its first block
        std::uint32_t capacity = 0;   // blocks
        std::uint32_t committed = 0;  // blocks usable
        std::size_t link_bytes = 0;   // before the blocks
        std::uint32_t *links = nullptr;
        PackedPair *blocks = nullptr;
    };

    // One occurrence, as add_common() made it, into its slot.
    void count_common(const PackedPair &occurrence)
    {
        PackedPair &slot = common_[common_slot(occurrence.key, occurrence.move())];
        // An empty slot holds the pair of key 0 and move 0 with no occurrence yet, so it needs no case of its own.
        if (slot.key == occurrence.key && slot.move() == occurrence.move() &&
            (slot.rest & PackedPair::kHalfFullMarks) == 0) {
            slot.rest += occurrence.rest & PackedPair::kGamesMask;
            return;
        }
        if (slot.any_games())
            append(slot);
        slot = occurrence;
    }
    void append(const PackedPair &record)
    {
        Shard &shard = shards_[record.key >> (64 - kShardBits)];
        if (shard.room == 0)
            make_room(shard);
        *shard.tail++ = record;
#if defined(__GNUC__) || defined(__clang__)
        // The line after the one being filled, fetched ahead: the processor's own prefetching cannot follow a
        // few hundred shards' tails.
        __builtin_prefetch(shard.tail + 4, 1);
#endif
        --shard.room;
        ++shard.records;
    }
    // Records in the shard's block: the last one is filled only up to its room.
    static std::size_t filled(const Shard &shard, std::uint32_t block)
    {
        return block == shard.blocks.last ? kBlockRecords - shard.room : kBlockRecords;
    }
    const Region &region_of(std::uint32_t block) const
    {
        std::size_t r = regions_.size() - 1;
        while (block < regions_[r].first)
            --r;
        return regions_[r];
    }
    PackedPair *block_data(std::uint32_t block) const
    {
        const Region &region = region_of(block);
        return region.blocks + std::size_t(block - region.first) * kBlockRecords;
    }
    std::uint32_t &next_block(std::uint32_t block)
    {
        const Region &region = region_of(block);
        return region.links[block - region.first];
    }
    std::uint32_t next_block(std::uint32_t block) const
    {
        const Region &region = region_of(block);
        return region.links[block - region.first];
    }
    // Calls visit(records, count) for each block of the shard in turn, the next one fetched meanwhile.
    template <class Visit>
    void for_each_block(const Shard &shard, Visit &&visit) const;
    void push_back(Chain &chain, std::uint32_t block);
    std::uint32_t pop_front(Chain &chain);
    void splice(Chain &into, Chain &from);
    std::size_t common_slots() const;
    std::size_t common_slot(std::uint64_t key, std::uint16_t move) const
    {
        return (key >> (64 - kShardBits)) << common_bits_per_shard_ |
               ((key ^ (move * 0x9E3779B97F4A7C15u)) & common_slot_mask_);
    }
    void make_room(Shard &shard);
    void sum_in_place(Shard &shard, SortScratch &scratch);
    struct ShardOf {
        const PairTable *table;
        const Shard *shard;
    };
    static std::size_t sort_and_sum(const std::vector<ShardOf> &shards, SortScratch &scratch);
    std::uint32_t take_block();
    void commit_blocks();
    void release_blocks(Shard &shard);

    std::vector<Shard> shards_;
    // Common pairs not yet counted, oldest at waiting_next_ once all kWaiting are taken.
    static constexpr std::size_t kWaiting = 16;
    PackedPair waiting_[kWaiting] = {};
    std::size_t waiting_next_ = 0;
    std::size_t waiting_count_ = 0;
    struct FreeDeleter {
        void operator()(PackedPair *slots) const;
    };
    // 2^common_bits_per_shard_ slots for each shard in turn; zeroed by calloc, so pages never used take no memory.
    std::unique_ptr<PackedPair[], FreeDeleter> common_;
    int common_bits_per_shard_ = 0;
    std::size_t common_slot_mask_ = 0;
    std::vector<Region> regions_;
    std::size_t reserved_bytes_ = 0;   // of blocks, in all regions
    std::size_t committed_bytes_ = 0;  // of blocks made usable
    std::uint32_t next_fresh_ = 0;     // the first block never taken; those from it to the last committed are idle
    Chain free_;
    SortScratch scratch_;
    SummingVerdicts *verdicts_;
};

} // namespace zbook
