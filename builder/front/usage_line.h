#pragma once
// One line of a front's usage text, alike in the builder's and the tool's.
#include <string>
#include <string_view>

namespace zbook {

// An option or command and its operands, then its help from a fixed column on, wrapped at word gaps within the
// usage's width.
std::string usage_line(std::string_view name, std::string_view help);

} // namespace zbook
