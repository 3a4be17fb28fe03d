#pragma once
// How a build shares its memory budget (--memory) out.
#include "run/options.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zbook {

// Bytes each thread's table may take before it goes to a run on disk.
std::size_t table_budget(const Options &options, std::size_t tables);

// Bytes of each table's cache of common pairs.
std::size_t common_cache_bytes(const Options &options, std::size_t tables);

// Chunks of input that may wait for the workers.
std::size_t chunk_queue_capacity(std::size_t workers);

// Bytes of input in each chunk handed from the reading thread to the workers.
std::size_t chunk_bytes(const Options &options, std::size_t workers);

// Pairs each run's read buffer holds in the final merge.
std::size_t run_buffer_pairs(const Options &options, std::size_t runs);

// The least memory limit, in bytes, that the control groups of the process set on Linux: cgroup v2's memory.max
// or v1's memory.limit_in_bytes, of its own group and of each above it; 0 where none is set. The files are read
// beneath root, which tests set.
std::uint64_t cgroup_memory_limit(const std::filesystem::path &root = "/");

} // namespace zbook
