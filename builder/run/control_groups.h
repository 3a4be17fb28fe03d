#pragma once
// What the control groups of the process allow it on Linux (a container, a service manager's slice): of its own
// group and of each above it, the least. The files are read beneath root, which tests set; 0 where none is set.
#include <cstdint>
#include <filesystem>

namespace zbook {

// Bytes: cgroup v2's memory.max ("max" for none) or v1's memory.limit_in_bytes.
std::uint64_t cgroup_memory_limit(const std::filesystem::path &root = "/");

// CPUs: the quota over its period, rounded up and at least 1; cgroup v2's cpu.max ("QUOTA PERIOD", QUOTA "max"
// for none) or v1's cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
std::uint64_t cgroup_cpu_limit(const std::filesystem::path &root = "/");

} // namespace zbook
