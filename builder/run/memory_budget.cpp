#include "run/memory_budget.h"

#include "count/pair_table.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace zbook {
namespace {

// Memory a build takes besides its tables: the read block, the chunks in flight, buffers.
constexpr std::uint64_t kFixedMemory = 16 << 20;
// The least a table may take before it spills, so a tiny budget still makes runs of some size.
constexpr std::size_t kLeastTableBudget = 256 << 10;
// Smaller chunks would make the threads wait on each other more than they read; larger ones gain nothing, and
// the games held from each, a few times its size, take memory by the thread.
constexpr std::size_t kLeastChunkBytes = 4 << 10;
constexpr std::size_t kMostChunkBytes = 256 << 10;

std::uint64_t budget_bytes(const Options &options)
{
    return options.memory_mb << 20;
}

// A limit file's number of bytes; 0 for none ("max", or no such file).
std::uint64_t limit_in(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::uint64_t bytes = 0;
    return in >> bytes ? bytes : 0;
}

// The lesser of two limits, where 0 is none.
std::uint64_t lesser(std::uint64_t a, std::uint64_t b)
{
    return a == 0 || (b != 0 && b < a) ? b : a;
}

// The least limit of a group and of those above it, up to the hierarchy's root.
std::uint64_t least_limit(const std::filesystem::path &hierarchy, const std::string &group, const char *file_name)
{
    std::filesystem::path folder = hierarchy;
    std::uint64_t least = limit_in(folder / file_name);
    for (const std::filesystem::path &part : std::filesystem::path(group).relative_path())
        least = lesser(least, limit_in((folder /= part) / file_name));
    return least;
}

} // namespace

std::size_t table_budget(const Options &options, std::size_t tables)
{
    const std::uint64_t budget = budget_bytes(options);
    // A table's cache of common pairs has a fixed size, which no spill gives back.
    const std::uint64_t fixed = kFixedMemory + tables * common_cache_bytes(options, tables);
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

// Every chunk that may be in memory at once (those waiting for the workers, one being filled, and one being read
// on each thread with the games it holds, a few times the chunk's bytes, at every ply in particular) shares a
// sixteenth of the budget.
std::size_t chunk_bytes(const Options &options, std::size_t workers)
{
    const std::uint64_t chunks = chunk_queue_capacity(workers) + 1 + 5 * (std::uint64_t(workers) + 1);
    return std::size_t(
        std::clamp<std::uint64_t>(budget_bytes(options) / 16 / chunks, kLeastChunkBytes, kMostChunkBytes));
}

// The read buffers share an eighth of the budget.
std::size_t run_buffer_pairs(const Options &options, std::size_t runs)
{
    const std::uint64_t share = budget_bytes(options) / 8 / std::max<std::size_t>(runs, 1);
    return std::size_t(std::clamp<std::uint64_t>(share / sizeof(PackedPair), 4096, 65536));
}

std::uint64_t cgroup_memory_limit(const std::filesystem::path &root)
{
    // Each line is "ID:CONTROLLERS:GROUP": ID 0 with no controllers for v2, the memory controller among v1's.
    std::ifstream groups(root / "proc/self/cgroup");
    std::uint64_t least = 0;
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos || line.compare(second + 1, 1, "/") != 0)
            continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        if (line.compare(0, first, "0") == 0 && controllers == ",,")
            least = lesser(least, least_limit(root / "sys/fs/cgroup", line.substr(second + 1), "memory.max"));
        else if (controllers.find(",memory,") != std::string::npos)
            least = lesser(least, least_limit(root / "sys/fs/cgroup/memory", line.substr(second + 1),
                                              "memory.limit_in_bytes"));
    }
    return least;
}

} // namespace zbook
