#pragma once
// How a build shares its memory budget (--memory) out.
#include "run/options.h"

#include <cstddef>

namespace zbook {

// Bytes each thread's table may take before it goes to a run on disk.
std::size_t table_budget(const Options &options, std::size_t tables);

// Bytes of each table's cache of common pairs.
std::size_t common_cache_bytes(const Options &options, std::size_t tables);

// Chunks of input that may wait for the workers.
std::size_t chunk_queue_capacity(std::size_t workers);

// Compressed files of the input that the threads of a build on that many may cut side by side.
std::size_t files_cut_at_once(const Options &options, std::size_t threads);

// Bytes of input in each chunk handed from the reading thread, or from a file that any thread cuts, to the workers.
std::size_t chunk_bytes(const Options &options, std::size_t workers);

// Pairs each thread's buffer of each run holds while the book is made from runs.
std::size_t run_buffer_pairs(const Options &options, std::size_t runs, std::size_t threads);

// The most runs that the book may be made from on so many threads, each thread's buffers within the budget.
std::size_t runs_in_budget(const Options &options, std::size_t threads);

} // namespace zbook
