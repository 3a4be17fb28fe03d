#pragma once
// How a build shares its memory budget (--memory) out.
#include "build/options.h"

#include <cstddef>

namespace zbook {

// Bytes each thread's table may take before it goes to a run on disk.
std::size_t table_budget(const Options &options, std::size_t tables);

// Pairs each run's read buffer holds in the final merge.
std::size_t run_buffer_pairs(const Options &options, std::size_t runs);

} // namespace zbook
