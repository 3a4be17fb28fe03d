/*
 * Counts pairs in 1024 separate hash tables, chosen by the top 10 bits of the key. Occurrences
 * wait in a small buffer until insert_pending() places them, either when it is full or when size()
 * or sort_in_place() needs them counted. Sorting packs each shard's slots together and so destroys
 * the hash layout; clear() must come before further pairs are added.
 */
#include "book/pair_table.h"

#include <algorithm>

#if defined(_MSC_VER)
#include <xmmintrin.h>
#endif

namespace zbook {
namespace {

constexpr std::size_t kFirstCapacity = 4;

// Linear probing stays quick up to about this load.
std::size_t load_limit(std::size_t capacity)
{
    // Four fifths of the capacity, rounded down, without multiplying the full capacity: 4 gives 3,
    // 6 gives 4, 9 gives 7. The limit stays below the capacity, so a free slot remains to end
    // every probe.
    return capacity / 5 * 4 + capacity % 5 * 4 / 5;
}

void prefetch(const void *address)
{
#if defined(_MSC_VER)
    _mm_prefetch(static_cast<const char *>(address), _MM_HINT_T0);
#else
    __builtin_prefetch(address);
#endif
}

} // namespace

PairTable::PairTable() : shards_(std::size_t(1) << kShardBits)
{
    for (Shard &shard : shards_)
        resize(shard, kFirstCapacity);
}

void PairTable::insert_pending()
{
    // The first pass only requests the slots, the second inserts. If a shard grows in between, the
    // requests for its old slots are wasted, but the result is the same.
    for (std::size_t i = 0; i < pending_count_; ++i) {
        const PackedPair &p = pending_[i];
        const Shard &shard = shard_of(p.key);
        prefetch(shard.slots.get() + slot_index(p.key, p.move(), shard.capacity));
    }
    for (std::size_t i = 0; i < pending_count_; ++i)
        insert(pending_[i]);
    pending_count_ = 0;
}

void PairTable::insert(const PackedPair &occurrence)
{
    Shard &shard = shard_of(occurrence.key);
    if (shard.used >= shard.limit)
        grow(shard);
    PackedPair *slots = shard.slots.get();
    const std::uint64_t key = occurrence.key;
    const std::uint64_t tag = occurrence.rest >> 48 << 48;
    std::size_t i = slot_index(key, occurrence.move(), shard.capacity);
    for (;;) {
        PackedPair &slot = slots[i];
        // A rest of 0 marks a free slot. A stored record has a count of at least 1, so even move 0
        // with weight 0 is not mistaken for one.
        if (slot.rest == 0) {
            slot = PackedPair{key, occurrence.rest + (1u << 24)};
            ++shard.used;
            ++size_;
            return;
        }
        if (slot.key == key && (slot.rest >> 48) == (tag >> 48)) {
            // At 8388607 occurrences the full record moves to overflow_ and the slot starts again
            // from zero, so this occurrence makes its count 1. The pair is already in size_, which
            // does not change.
            if (slot.count() == PackedPair::kMaxCount) {
                overflow_.push_back(slot);
                slot.rest = tag;
            }
            slot.rest += (1u << 24) + occurrence.weight();
            return;
        }
        if (++i == shard.capacity)
            i = 0;
    }
}

void PairTable::resize(Shard &shard, std::size_t capacity)
{
    std::unique_ptr<PackedPair[]> old = std::move(shard.slots);
    const std::size_t old_capacity = shard.capacity;
    // The trailing parentheses zero the array, which marks every slot as free.
    shard.slots.reset(new PackedPair[capacity]());
    shard.capacity = capacity;
    shard.limit = load_limit(capacity);
    memory_ += capacity * sizeof(PackedPair);
    memory_ -= old_capacity * sizeof(PackedPair);

    PackedPair *slots = shard.slots.get();
    for (std::size_t j = 0; j < old_capacity; ++j) {
        const PackedPair &pair = old[j];
        if (pair.rest == 0)
            continue;
        std::size_t i = slot_index(pair.key, pair.move(), capacity);
        // Stored pairs are distinct within a shard, so finding a free slot is enough and no keys
        // are compared.
        while (slots[i].rest != 0)
            if (++i == capacity)
                i = 0;
        slots[i] = pair;
    }
}

void PairTable::grow(Shard &shard)
{
    // Capacities run 4, 6, 9, 13; starting from 1, half would round to 0 and the shard would never
    // grow.
    resize(shard, shard.capacity + shard.capacity / 2);
}

std::vector<PairSpan> PairTable::sort_in_place()
{
    insert_pending();
    std::vector<PairSpan> spans;
    spans.reserve(shards_.size());
    for (Shard &shard : shards_) {
        PackedPair *slots = shard.slots.get();
        PackedPair *filled = std::remove_if(slots, slots + shard.capacity, [](const PackedPair &p) { return p.rest == 0; });
        std::sort(slots, filled, [](const PackedPair &a, const PackedPair &b) { return pair_before(a, b); });
        spans.push_back({slots, filled});
    }
    // A pair may have several records here besides the one in its shard, so a reader has to sum
    // them.
    std::sort(overflow_.begin(), overflow_.end(), [](const PackedPair &a, const PackedPair &b) { return pair_before(a, b); });
    return spans;
}

void PairTable::clear()
{
    for (Shard &shard : shards_) {
        memory_ -= shard.capacity * sizeof(PackedPair);
        // Dropping the old slots first keeps resize() from carrying their pairs over.
        shard = Shard();
        resize(shard, kFirstCapacity);
    }
    overflow_.clear();
    pending_count_ = 0;
    size_ = 0;
}

} // namespace zbook
