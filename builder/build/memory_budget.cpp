#include "build/memory_budget.h"

#include "count/pair_table.h"

#include <algorithm>
#include <cstdint>

namespace zbook {
namespace {

// Memory a build takes besides its tables: the read block, the batches in flight, buffers.
constexpr std::uint64_t kFixedMemory = 16 << 20;
// The least a table may take before it spills, so a tiny budget still makes runs of some size.
constexpr std::size_t kLeastTableBudget = 256 << 10;

} // namespace

std::size_t table_budget(const Options &options, std::size_t tables)
{
    const std::uint64_t budget = options.memory_mb << 20;
    // A table's cache of common pairs has a fixed size, which no spill gives back.
    const std::uint64_t fixed = kFixedMemory + tables * PairTable::kCommonBytes;
    const std::uint64_t for_tables = budget > 2 * fixed ? budget - fixed : budget / 2;
    return std::max<std::size_t>(kLeastTableBudget, std::size_t(for_tables / tables));
}

// The read buffers share an eighth of the budget.
std::size_t run_buffer_pairs(const Options &options, std::size_t runs)
{
    const std::uint64_t share = (options.memory_mb << 20) / 8 / std::max<std::size_t>(runs, 1);
    return std::size_t(std::clamp<std::uint64_t>(share / sizeof(PackedPair), 4096, 65536));
}

} // namespace zbook
