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
// Blocks are made usable in steps that grow with the table to this size.
constexpr std::size_t kFirstStepBytes = 64 << 10;
constexpr std::size_t kLargestStepBytes = 2 << 20;
// A region's blocks take this many bytes, or as many as all the regions before it: the table reserves at most
// twice what it uses, in a few calls. Powers of two, so that the steps fill them exactly.
constexpr std::size_t kFirstRegionBytes = 4 << 20;
// The next blocks' numbers, at the start of a region, take whole pages of any size in use.
constexpr std::size_t kLinksAlignment = 64 << 10;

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

PairTable::PairTable(std::size_t common_bytes, SummingVerdicts *verdicts) : shards_(kShards), verdicts_(verdicts)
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
    const std::size_t idle = (free_.length + (committed_bytes_ / kBlockBytes - next_fresh_)) * kBlockBytes;
    return committed_bytes_ - idle + scratch_.memory();
}

std::size_t SortScratch::memory() const
{
    return capacity_ * sizeof(PackedPair);
}

void PairTable::push_back(Chain &chain, std::uint32_t block)
{
    next_block(block) = kNoBlock;
    if (chain.length == 0)
        chain.first = block;
    else
        next_block(chain.last) = block;
    chain.last = block;
    ++chain.length;
}

std::uint32_t PairTable::pop_front(Chain &chain)
{
    const std::uint32_t block = chain.first;
    chain.first = next_block(block);
    if (--chain.length == 0)
        chain = Chain();
    return block;
}

// Moves every block of from to the end of into.
void PairTable::splice(Chain &into, Chain &from)
{
    if (from.length == 0)
        return;
    if (into.length == 0)
        into.first = from.first;
    else
        next_block(into.last) = from.first;
    into.last = from.last;
    into.length += from.length;
    from = Chain();
}

std::uint32_t PairTable::take_block()
{
    if (free_.length > 0)
        return pop_front(free_);
    if (next_fresh_ == committed_bytes_ / kBlockBytes)
        commit_blocks();
    return next_fresh_++;
}

// The next step of blocks made usable, in a new region when the last one is full.
void PairTable::commit_blocks()
{
    std::size_t bytes = kFirstStepBytes;
    while (bytes < kLargestStepBytes && 2 * bytes <= committed_bytes_ / 4)
        bytes *= 2;
    if (regions_.empty() || regions_.back().committed == regions_.back().capacity) {
        const std::size_t block_bytes = std::max(kFirstRegionBytes, reserved_bytes_);
        const std::size_t capacity = block_bytes / kBlockBytes;
        const std::uint32_t first = regions_.empty() ? 0 : regions_.back().first + regions_.back().capacity;
        if (capacity > kNoBlock - first)
            throw std::bad_alloc();  // more blocks than their numbers can tell apart
        const std::size_t link_bytes =
            (capacity * sizeof(std::uint32_t) + kLinksAlignment - 1) / kLinksAlignment * kLinksAlignment;
        Region region{ReservedMemory(link_bytes + block_bytes), first, std::uint32_t(capacity), 0, link_bytes};
        region.links = reinterpret_cast<std::uint32_t *>(region.memory.data());
        region.blocks = reinterpret_cast<PackedPair *>(region.memory.data() + link_bytes);
        regions_.push_back(std::move(region));
        reserved_bytes_ += block_bytes;
    }
    Region &region = regions_.back();
    const std::size_t blocks = std::min<std::size_t>(bytes / kBlockBytes, region.capacity - region.committed);
    region.memory.commit(region.committed * sizeof(std::uint32_t), blocks * sizeof(std::uint32_t));
    region.memory.commit(region.link_bytes + region.committed * kBlockBytes, blocks * kBlockBytes);
    region.committed += std::uint32_t(blocks);
    committed_bytes_ += blocks * kBlockBytes;
}

void PairTable::make_room(Shard &shard)
{
    // Keys are spread evenly, so the shards grow together: the size a shard is first summed at goes up with its
    // index, lest all of them be summed at once, which holds up every thread waiting for the one whose table
    // it is (a tenth of a second at every ply).
    const auto index = std::size_t(&shard - shards_.data());
    const std::size_t first_sum = kLeastSumming + kLeastSumming * index / kShards;
    if (shard.summing_pays && shard.records >= 2 * std::max(shard.summed, first_sum)) {
        const bool first = shard.summed == 0;
        if (first && verdicts_ && !verdicts_->first_summing_pays(index)) {
            shard.summing_pays = false;
        } else {
            sum_in_place(shard, scratch_);
            if (first && verdicts_ && !shard.summing_pays)
                verdicts_->first_summing_failed(index);
            if (shard.room > 0)
                return;
        }
    }
    const std::uint32_t block = shard.spare.length > 0 ? pop_front(shard.spare) : take_block();
    push_back(shard.blocks, block);
    shard.tail = block_data(block);
    shard.room = kBlockRecords;
}

// Sorts the shards' records together into the scratch buffer by (key, move) and sums each pair's records there;
// returns how many records that leaves. The key is a Zobrist hash, so its bits below the shard's spread the
// records evenly over buckets, and only the buckets, a few records each, need a comparison sort.
std::size_t PairTable::sort_and_sum(const std::vector<ShardOf> &shards, SortScratch &scratch)
{
    std::size_t n = 0;
    for (const ShardOf &of : shards)
        n += of.shard->records;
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
        for (const ShardOf &of : shards)
            of.table->for_each_block(*of.shard, [&](const PackedPair *records, std::size_t count) {
                for (const PackedPair *p = records, *end = p + count; p != end; ++p)
                    visit(*p);
            });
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
        // Summed as they lie, all four outcomes in one addition, while no field can overflow; most pairs never
        // come near, and their sum is a record as it stands.
        PairTotals totals{first.key, first.move()};
        std::uint64_t games = 0;
        bool unpacked = false;
        for (; i < n && same_pair(out[i], first); ++i) {
            const std::uint64_t more = out[i].rest & PackedPair::kGamesMask;
            if (((games | more) & PackedPair::kHalfFullMarks) == 0) {
                games += more;
            } else {
                totals.add(out[i]);
                unpacked = true;
            }
        }
        if (!unpacked) {
            out[kept++] = PackedPair{first.key, (first.rest & ~PackedPair::kGamesMask) | games};
            continue;
        }
        totals.add(PackedPair{0, games});
        put_records(totals, [&](const PackedPair &record) { out[kept++] = record; });
    }
    return kept;
}

template <class Visit>
void PairTable::for_each_block(const Shard &shard, Visit &&visit) const
{
    std::uint32_t block = shard.blocks.first;
    const PackedPair *records = shard.blocks.length > 0 ? block_data(block) : nullptr;
    for (std::size_t b = 0; b < shard.blocks.length; ++b) {
        const std::uint32_t next = next_block(block);
        const PackedPair *next_records = next == kNoBlock ? nullptr : block_data(next);
#if defined(__GNUC__) || defined(__clang__)
        // Blocks lie anywhere in the regions, where the processor's own prefetching cannot follow them; a shard
        // read cold took a third of the sorting at every ply. The next block's own next number is fetched too,
        // a block ahead: waiting for each took a tenth of the sorting.
        if (next_records) {
            const Region &region = region_of(next);
            __builtin_prefetch(region.links + (next - region.first));
            for (std::size_t line = 0; line < kBlockBytes; line += 64)
                __builtin_prefetch(reinterpret_cast<const char *>(next_records) + line);
        }
#endif
        visit(records, filled(shard, block));
        block = next;
        records = next_records;
    }
}

void PairTable::release_blocks(Shard &shard)
{
    splice(free_, shard.blocks);
    splice(free_, shard.spare);
    shard.tail = nullptr;
    shard.room = 0;
    shard.records = 0;
}

// The sums go back into the shard's own first blocks and the blocks left over stay with it, so that threads
// sorting different shards share nothing.
void PairTable::sum_in_place(Shard &shard, SortScratch &scratch)
{
    const std::size_t before = shard.records;
    const std::size_t after = sort_and_sum({{this, &shard}}, scratch);
    const std::size_t used = (after + kBlockRecords - 1) / kBlockRecords;
    Chain kept;
    for (std::size_t b = 0; b < used; ++b) {
        const std::uint32_t block = pop_front(shard.blocks);
        const std::size_t part = std::min(kBlockRecords, after - b * kBlockRecords);
        std::memcpy(static_cast<void *>(block_data(block)), scratch.pairs_.get() + b * kBlockRecords,
                    part * sizeof(PackedPair));
        push_back(kept, block);
    }
    splice(shard.spare, shard.blocks);
    shard.blocks = kept;
    const std::size_t last = after - (used == 0 ? 0 : (used - 1) * kBlockRecords);
    shard.tail = used == 0 ? nullptr : block_data(kept.last) + last;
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
    std::vector<ShardOf> shards;
    shards.reserve(tables.size());
    for (const PairTable *table : tables)
        shards.push_back({table, &table->shards_[index]});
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
    for_each_block(shards_[index], [&](const PackedPair *records, std::size_t count) {
        spans.push_back({records, records + count});
    });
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
    // Each region in one call, however many blocks it holds: freed one at a time, the blocks of a large build
    // took the last tenth of a second on one thread, the others waiting on the process's lock.
    regions_ = std::vector<Region>();
    reserved_bytes_ = 0;
    committed_bytes_ = 0;
    next_fresh_ = 0;
    free_ = Chain();
    scratch_ = SortScratch();
}

} // namespace zbook
