/*
 * Fills each row up to the last blank that fits and carries the rest of the help to rows indented
 * to the help column.
 */
#include "front/usage_line.h"

#include <algorithm>

namespace zbook {

namespace {
constexpr std::size_t kHelpColumn = 22;
constexpr std::size_t kUsageWidth = 92;
} // namespace

std::string usage_line(std::string_view name, std::string_view help)
{
    std::string line = "  " + std::string(name);
    line.resize(std::max(kHelpColumn, line.size() + 1), ' ');
    std::string out;
    while (line.size() + help.size() > kUsageWidth) {
        // After a 22-byte start the blank may be at most at 70, so the row ends by 92.
        const std::size_t gap = help.rfind(' ', kUsageWidth - line.size());
        if (gap == std::string_view::npos || gap == 0)
            break;
        out += line + std::string(help.substr(0, gap)) + "\n";
        help.remove_prefix(gap + 1);
        line.assign(kHelpColumn, ' ');
    }
    return out + line + std::string(help) + "\n";
}

} // namespace zbook
