#include "run/control_groups.h"

#include <fstream>
#include <string>

namespace zbook {
namespace {

namespace fs = std::filesystem;

// The lesser of two limits, where 0 is none.
std::uint64_t lesser(std::uint64_t a, std::uint64_t b)
{
    return a == 0 || (b != 0 && b < a) ? b : a;
}

// The least of limit_of(folder, v2) over the folders of the process's groups, from each hierarchy's root down to
// its own group: cgroup v2's, and v1's of the controller (mounted at sys/fs/cgroup/CONTROLLER).
template <class LimitOf>
std::uint64_t least_limit(const fs::path &root, const std::string &controller, LimitOf limit_of)
{
    // Each line is "ID:CONTROLLERS:GROUP": ID 0 with no controllers for v2, the controller among v1's.
    std::ifstream groups(root / "proc/self/cgroup");
    std::uint64_t least = 0;
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos || line.compare(second + 1, 1, "/") != 0)
            continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const bool v2 = line.compare(0, first, "0") == 0 && controllers == ",,";
        if (!v2 && controllers.find("," + controller + ",") == std::string::npos)
            continue;
        fs::path folder = v2 ? root / "sys/fs/cgroup" : root / "sys/fs/cgroup" / controller;
        least = lesser(least, limit_of(folder, v2));
        for (const fs::path &part : fs::path(line.substr(second + 1)).relative_path())
            least = lesser(least, limit_of(folder /= part, v2));
    }
    return least;
}

// The CPUs a quota of the period's time gives: 0 for none (a quota or period of 0 or less).
std::uint64_t cpus_of_quota(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return (std::uint64_t(quota) + std::uint64_t(period) - 1) / std::uint64_t(period);
}

// A file's first number; 0 where there is none ("max", or no such file).
long long number_in(const fs::path &file)
{
    std::ifstream in(file);
    long long number = 0;
    return in >> number ? number : 0;
}

std::uint64_t memory_limit_in(const fs::path &folder, bool v2)
{
    const long long bytes = number_in(folder / (v2 ? "memory.max" : "memory.limit_in_bytes"));
    return bytes > 0 ? std::uint64_t(bytes) : 0;
}

std::uint64_t cpu_limit_in(const fs::path &folder, bool v2)
{
    if (!v2)
        return cpus_of_quota(number_in(folder / "cpu.cfs_quota_us"), number_in(folder / "cpu.cfs_period_us"));
    std::ifstream in(folder / "cpu.max");
    long long quota = 0, period = 0;
    return in >> quota >> period ? cpus_of_quota(quota, period) : 0;  // "max" reads as no number
}

} // namespace

std::uint64_t cgroup_memory_limit(const fs::path &root)
{
    return least_limit(root, "memory", memory_limit_in);
}

std::uint64_t cgroup_cpu_limit(const fs::path &root)
{
    return least_limit(root, "cpu", cpu_limit_in);
}

} // namespace zbook
