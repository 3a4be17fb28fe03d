/*
 * Counts thread starts across the process against an optional limit, and recognises the error code
 * that a start past the limit throws.
 */
#include "input/thread_start.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace zbook {
namespace {

std::uint64_t thread_starts_allowed()
{
    const char *text = std::getenv("ZBOOK_TEST_THREAD_STARTS");
    // Text without a leading number gives 0, which refuses the first start.
    return text && *text ? std::strtoull(text, nullptr, 10) : std::numeric_limits<std::uint64_t>::max();
}

} // namespace

void count_thread_start()
{
    static const std::uint64_t allowed = thread_starts_allowed();
    static std::atomic<std::uint64_t> started{0};
    // With a limit of 2, the calls see 0, 1 and 2, so the third throws.
    if (allowed != std::numeric_limits<std::uint64_t>::max() && started++ >= allowed)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start a thread");
}

bool no_thread_to_start(const std::system_error &error)
{
    return error.code() == std::errc::resource_unavailable_try_again;
}

} // namespace zbook
