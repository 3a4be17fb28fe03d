#include "run/memory_budget.h"

#include "count/pair_runs.h"
#include "count/pair_table.h"

#include <algorithm>
#include <cstdint>

namespace zbook {
namespace {

// Memory a build takes besides its tables: the read block, the chunks in flight, buffers.
constexpr std::uint64_t kFixedMemory = 16 << 20;
// What each further thread takes besides its table, its chunks and its run's buffer: its stack, its reader's
// state and its heap's slack, about 3 MB at every ply as measured on 8 threads.
constexpr std::uint64_t kThreadMemory = 3 << 20;
// The least a table may take before it spills, so a tiny budget still makes runs of some size.
constexpr std::size_t kLeastTableBudget = 256 << 10;
// Smaller chunks would make the threads wait on each other more than they read; larger ones gain nothing, and
// the games held from each, a few times its size, take memory by the thread.
constexpr std::size_t kLeastChunkBytes = 4 << 10;
constexpr std::size_t kMostChunkBytes = 256 << 10;
// A run's buffer on each thread: a read of fewer pairs costs more than it moves; a shard's records in a run are
// seldom more.
constexpr std::size_t kLeastRunBufferPairs = 1024;
constexpr std::size_t kMostRunBufferPairs = 65536;
// What decoding one file holds besides its chunk being filled: zstd's window at its usual levels (up to 8 MB),
// or another decoder's state, and the buffers of the file and of the library.
constexpr std::uint64_t kDecoderBytes = 8 << 20;

std::uint64_t budget_bytes(const Options &options)
{
    return options.memory_mb << 20;
}

// The run buffers of every thread share an eighth of the budget.
std::uint64_t run_buffers_bytes(const Options &options)
{
    return budget_bytes(options) / 8;
}

// Every chunk that may be in memory at once: those waiting for the workers, one being filled on the reading thread
// and in each file cut side by side, and one being read on each thread with the games it holds, a few times the
// chunk's bytes, at every ply in particular.
std::uint64_t chunks_in_memory(const Options &options, std::size_t workers)
{
    const std::uint64_t files_cut = workers == 0 ? 0 : files_cut_at_once(options, workers + 1);
    return chunk_queue_capacity(workers) + 1 + files_cut + 5 * (std::uint64_t(workers) + 1);
}

} // namespace

std::size_t table_budget(const Options &options, std::size_t tables)
{
    const std::uint64_t budget = budget_bytes(options);
    // A table's cache of common pairs has a fixed size, which no spill gives back; the chunks of input in memory
    // and the buffers of the runs being written grow with the threads.
    const std::uint64_t fixed =
        kFixedMemory + (tables - 1) * kThreadMemory +
        tables * (common_cache_bytes(options, tables) + RunWriter::kBufferPairs * sizeof(PackedPair)) +
        chunks_in_memory(options, tables - 1) * chunk_bytes(options, tables - 1);
    const std::uint64_t for_tables = budget > 2 * fixed ? budget - fixed : budget / 2;
    // Making the book, each thread holds beside the tables a sorted copy of one shard of every table.
    const std::uint64_t per_table = for_tables / (PairTable::kShards + tables) * PairTable::kShards / tables;
    return std::max<std::size_t>(kLeastTableBudget, std::size_t(per_table));
}

// An eighth of a table's share; the table rounds it to a size of its own.
std::size_t common_cache_bytes(const Options &options, std::size_t tables)
{
    return std::size_t(std::min<std::uint64_t>(budget_bytes(options) / tables / 8, PairTable::kCommonBytes));
}

// Two for each worker, and a few more, to keep a worker or two busy while the reading thread records a chunk
// itself, which takes longer when its table sums shards: with more workers the queue seldom fills, so the reading
// thread seldom records.
std::size_t chunk_queue_capacity(std::size_t workers)
{
    return workers == 0 ? 0 : 2 * workers + 6;
}

// One a thread, so that every thread has a file to decode when no chunk waits; within a quarter of the budget,
// beside the chunks' quarter, or else one: at 64 MB, a sixteenth left one file decoded at a time on 8 threads.
std::size_t files_cut_at_once(const Options &options, std::size_t threads)
{
    return std::size_t(std::clamp<std::uint64_t>(budget_bytes(options) / 4 / kDecoderBytes, 1, threads));
}

// The chunks in memory share a quarter of the budget: with smaller chunks at small budgets the threads wait on
// each other's hand-overs more than they read (on 8 threads at 64 MB, a sixteenth made chunks of 67 KB).
std::size_t chunk_bytes(const Options &options, std::size_t workers)
{
    return std::size_t(std::clamp<std::uint64_t>(budget_bytes(options) / 4 / chunks_in_memory(options, workers),
                                                 kLeastChunkBytes, kMostChunkBytes));
}

std::size_t run_buffer_pairs(const Options &options, std::size_t runs, std::size_t threads)
{
    const std::uint64_t share = run_buffers_bytes(options) / std::max<std::size_t>(runs * threads, 1);
    return std::size_t(std::clamp<std::uint64_t>(share / sizeof(PackedPair), kLeastRunBufferPairs,
                                                 kMostRunBufferPairs));
}

std::size_t runs_in_budget(const Options &options, std::size_t threads)
{
    const std::uint64_t runs = run_buffers_bytes(options) / (kLeastRunBufferPairs * sizeof(PackedPair) * threads);
    // Merging down takes two at least.
    return std::size_t(std::max<std::uint64_t>(runs, 2));
}

} // namespace zbook
