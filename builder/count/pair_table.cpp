#include "count/pair_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zbook {
namespace {

// A shard is summed each time it has doubled since it was last, from this size on.
constexpr std::size_t kLeastSumming = 8192;
// The sort splits a shard by the next bits of the key into buckets of about this many records.
constexpr std::size_t kBucketRecords = 8;
constexpr int kMaxBucketBits = 20;
// Blocks come in slabs that grow with the table to this size.
constexpr std::size_t kFirstSlabBytes = 64 << 10;
constexpr std::size_t kLargestSlabBytes = 2 << 20;

// Buckets up to this size are sorted by insertion; a larger one, as a popular position's many records make, by
// std::sort.
constexpr std::ptrdiff_t kInsertionSortRecords = 32;

void sort_bucket(PackedPair *first, PackedPair *last)
{
    // An empty shard has no buffer: its one bucket is a pair of null pointers, and first + 1 would be undefined.
    if (last - first < 2)
        return;
    if (last - first > kInsertionSortRecords) {
        std::sort(first, last, [](const PackedPair &a, const PackedPair &b) { return pair_before(a, b); });
        return;
    }
    for (PackedPair *next = first + 1; next < last; ++next) {
        const PackedPair pair = *next;
        PackedPair *hole = next;
        for (; hole != first && pair_before(pair, hole[-1]); --hole)
            *hole = hole[-1];
        *hole = pair;
    }
}

} // namespace

PairTable::PairTable(std::size_t common_bytes) : shards_(kShards)
{
    const std::size_t bytes = std::min(common_bytes, kCommonBytes);
    while ((kLeastCommonBytes << (common_bits_per_shard_ + 1)) <= bytes)
        ++common_bits_per_shard_;
    common_slot_mask_ = (std::size_t(1) << common_bits_per_shard_) - 1;
    common_.reset(static_cast<PackedPair *>(std::calloc(common_slots(), sizeof(PackedPair))));
    if (!common_)
        throw std::bad_alloc();
#ifdef MADV_POPULATE_WRITE
    // Faulted in writable at once: a page of the cache read first is the system's page of zeros, and writing it
    // later faults again and interrupts every other thread of the build to drop that mapping, which with many
    // threads cost more than the cache saves (a tenth of the time on 15 threads, measured here).
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(common_.get());
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + common_slots() * sizeof(PackedPair)) / page * page;
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

std::size_t PairTable::common_slots() const
{
    return kShards << common_bits_per_shard_;
}

std::size_t PairTable::common_bytes() const
{
    return common_slots() * sizeof(PackedPair);
}

void PairTable::FreeDeleter::operator()(PackedPair *slots) const
{
    std::free(slots);
}

std::size_t PairTable::records() const
{
    std::size_t total = 0;
    for (const Shard &shard : shards_)
        total += shard.records;
    return total;
}

std::size_t PairTable::memory() const
{
    const std::size_t idle = free_blocks_.size() * kBlockRecords * sizeof(PackedPair);
    return slab_bytes_ - idle + scratch_.memory();
}

std::size_t SortScratch::memory() const
{
    return capacity_ * sizeof(PackedPair);
}

void PairTable::SlabDeleter::operator()(PackedPair *slab) const
{
#ifdef _WIN32
    _aligned_free(slab);
#else
    std::free(slab);
#endif
}

PackedPair *PairTable::take_block()
{
    if (free_blocks_.empty()) {
        std::size_t bytes = kFirstSlabBytes;
        while (bytes < kLargestSlabBytes && 2 * bytes <= slab_bytes_ / 4)
            bytes *= 2;
        // A power of two, so that it can be its own alignment and its pages are whole.
#ifdef _WIN32
        void *slab = _aligned_malloc(bytes, bytes);
#else
        void *slab = std::aligned_alloc(bytes, bytes);
#endif
        if (!slab)
            throw std::bad_alloc();
        // Owned before the list of slabs may grow, which can fail too.
        std::unique_ptr<PackedPair, SlabDeleter> owned(static_cast<PackedPair *>(slab));
#ifdef MADV_POPULATE_WRITE
        // A fresh page costs a fault when it is first written; faulting in a slab's pages with one call costs
        // less (5 to 9 in 100 of a build's time, measured here). Huge pages were faster or slower by turns, as
        // the system may have to compact memory to find them. Kernels before 5.14 refuse, and pages then come
        // one at a time.
        madvise(slab, bytes, MADV_POPULATE_WRITE);
#endif
        slabs_.push_back(std::move(owned));
        slab_bytes_ += bytes;
        const std::size_t blocks = bytes / (kBlockRecords * sizeof(PackedPair));
        for (std::size_t i = blocks; i-- > 0;)
            free_blocks_.push_back(slabs_.back().get() + i * kBlockRecords);
    }
    PackedPair *block = free_blocks_.back();
    free_blocks_.pop_back();
    return block;
}

void PairTable::make_room(Shard &shard)
{
    // Keys are spread evenly, so the shards grow together: the size a shard is first summed at goes up with its
    // index, lest all of them be summed at once, which holds up every thread waiting for the one whose table
    // it is (a tenth of a second at every ply).
    const std::size_t first_sum = kLeastSumming + kLeastSumming * std::size_t(&shard - shards_.data()) / kShards;
    if (shard.summing_pays && shard.records >= 2 * std::max(shard.summed, first_sum)) {
        sum_in_place(shard, scratch_);
        if (shard.room > 0)
            return;
    }
    if (shard.spare.empty()) {
        shard.blocks.push_back(take_block());
    } else {
        shard.blocks.push_back(shard.spare.back());
        shard.spare.pop_back();
    }
    shard.tail = shard.blocks.back();
    shard.room = kBlockRecords;
}

// Sorts the shards' records together into the scratch buffer by (key, move) and sums each pair's records there;
// returns how many records that leaves. The key is a Zobrist hash, so its bits below the shard's spread the
// records evenly over buckets, and only the buckets, a few records each, need a comparison sort.
std::size_t PairTable::sort_and_sum(const std::vector<const Shard *> &shards, SortScratch &scratch)
{
    std::size_t n = 0;
    for (const Shard *shard : shards)
        n += shard->records;
    if (n > scratch.capacity_) {
        scratch.capacity_ = std::max(n, scratch.capacity_ + scratch.capacity_ / 2);
        scratch.pairs_.reset(new PackedPair[scratch.capacity_]);
    }
    int bits = 0;
    while (bits < kMaxBucketBits && (n >> bits) > kBucketRecords)
        ++bits;
    const auto bucket = [bits](std::uint64_t key) {
        return bits == 0 ? std::size_t(0) : std::size_t((key << kShardBits) >> (64 - bits));
    };
    const auto for_each_record = [&](auto visit) {
        for (const Shard *shard : shards) {
            for (std::size_t b = 0; b < shard->blocks.size(); ++b) {
#if defined(__GNUC__) || defined(__clang__)
                // Blocks lie anywhere in the slabs, where the processor's own prefetching cannot follow them; a
                // shard read cold took a third of the sorting at every ply.
                if (b + 1 < shard->blocks.size())
                    for (std::size_t line = 0; line < kBlockRecords * sizeof(PackedPair); line += 64)
                        __builtin_prefetch(reinterpret_cast<const char *>(shard->blocks[b + 1]) + line);
#endif
                for (const PackedPair *p = shard->blocks[b], *end = p + filled(*shard, b); p != end; ++p)
                    visit(*p);
            }
        }
    };

    std::vector<std::size_t> &starts = scratch.bucket_starts_;
    starts.assign((std::size_t(1) << bits) + 1, 0);
    for_each_record([&](const PackedPair &pair) { ++starts[bucket(pair.key) + 1]; });
    for (std::size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
    PackedPair *out = scratch.pairs_.get();
    scratch.next_.assign(starts.begin(), starts.end() - 1);
    for_each_record([&](const PackedPair &pair) { out[scratch.next_[bucket(pair.key)]++] = pair; });
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        sort_bucket(out + starts[i], out + starts[i + 1]);

    // In place: a pair's records are all read before any of its sums is written, and it never needs more.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n;) {
        const PackedPair first = out[i];
        if (i + 1 == n || !same_pair(out[i + 1], first)) {
            // Most pairs of a shard past the first plies come once, and a record is its own sum.
            out[kept++] = first;
            ++i;
            continue;
        }
        // Summed as they lie, all four outcomes in one addition, while no field can overflow.
        PairTotals totals{first.key, first.move()};
        std::uint64_t games = 0;
        for (; i < n && same_pair(out[i], first); ++i) {
            const std::uint64_t more = out[i].rest & PackedPair::kGamesMask;
            if (((games | more) & PackedPair::kHalfFullMarks) == 0)
                games += more;
            else
                totals.add(out[i]);
        }
        totals.add(PackedPair{0, games});
        put_records(totals, [&](const PackedPair &record) { out[kept++] = record; });
    }
    return kept;
}

void PairTable::release_blocks(Shard &shard)
{
    free_blocks_.insert(free_blocks_.end(), shard.blocks.begin(), shard.blocks.end());
    free_blocks_.insert(free_blocks_.end(), shard.spare.begin(), shard.spare.end());
    shard.blocks.clear();
    shard.spare.clear();
    shard.tail = nullptr;
    shard.room = 0;
    shard.records = 0;
}

// The sums go back into the shard's own first blocks and the blocks left over stay with it, so that threads
// sorting different shards share nothing.
void PairTable::sum_in_place(Shard &shard, SortScratch &scratch)
{
    const std::size_t before = shard.records;
    const std::size_t after = sort_and_sum({&shard}, scratch);
    const std::size_t used = (after + kBlockRecords - 1) / kBlockRecords;
    for (std::size_t b = 0; b < used; ++b) {
        const std::size_t part = std::min(kBlockRecords, after - b * kBlockRecords);
        std::memcpy(static_cast<void *>(shard.blocks[b]), scratch.pairs_.get() + b * kBlockRecords,
                    part * sizeof(PackedPair));
    }
    shard.spare.insert(shard.spare.end(), shard.blocks.begin() + std::ptrdiff_t(used), shard.blocks.end());
    shard.blocks.resize(used);
    const std::size_t last = after - (used == 0 ? 0 : (used - 1) * kBlockRecords);
    shard.tail = used == 0 ? nullptr : shard.blocks.back() + last;
    shard.room = used == 0 ? 0 : kBlockRecords - last;
    shard.records = after;
    shard.summed = after;
    shard.summing_pays = after * 4 <= before * 3;
}

void PairTable::sort()
{
    flush_common_pairs();
    for (std::size_t index = 0; index < kShards; ++index)
        sort_shard(index, scratch_);
}

void PairTable::flush_common_pairs()
{
    for (std::size_t i = 0; i < waiting_count_; ++i)
        count_common(waiting_[(waiting_next_ + kWaiting - waiting_count_ + i) % kWaiting]);
    waiting_count_ = 0;
    for (PackedPair *slot = common_.get(), *end = slot + common_slots(); slot != end; ++slot) {
        if (slot->any_games()) {
            append(*slot);
            *slot = PackedPair{0, 0};
        }
    }
}

void PairTable::sort_shard(std::size_t index, SortScratch &scratch)
{
    Shard &shard = shards_[index];
    if (shard.records != shard.summed)
        sum_in_place(shard, scratch);
}

PairSpan PairTable::sorted_shard_copy(const std::vector<const PairTable *> &tables, std::size_t index,
                                      SortScratch &scratch)
{
    std::vector<const Shard *> shards;
    shards.reserve(tables.size());
    for (const PairTable *table : tables)
        shards.push_back(&table->shards_[index]);
    const std::size_t kept = sort_and_sum(shards, scratch);
    return {scratch.pairs_.get(), scratch.pairs_.get() + kept};
}

std::vector<PairSpan> PairTable::sorted_spans()
{
    sort();
    std::vector<PairSpan> spans;
    for (std::size_t index = 0; index < kShards; ++index)
        append_shard_spans(index, spans);
    return spans;
}

void PairTable::append_shard_spans(std::size_t index, std::vector<PairSpan> &spans) const
{
    const Shard &shard = shards_[index];
    for (std::size_t b = 0; b < shard.blocks.size(); ++b)
        spans.push_back({shard.blocks[b], shard.blocks[b] + filled(shard, b)});
}

void PairTable::clear()
{
    std::fill(common_.get(), common_.get() + common_slots(), PackedPair{0, 0});
    waiting_count_ = 0;
    for (Shard &shard : shards_) {
        release_blocks(shard);
        shard = Shard();
    }
}

void PairTable::release()
{
    shards_ = std::vector<Shard>();
    waiting_count_ = 0;
    common_.reset();
    free_blocks_ = std::vector<PackedPair *>();
    slabs_ = std::vector<std::unique_ptr<PackedPair, SlabDeleter>>();
    slab_bytes_ = 0;
    scratch_ = SortScratch();
}

} // namespace zbook
