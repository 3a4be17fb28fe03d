#pragma once
// Bytes fit for one line of a message in UTF-8: those that cannot be shown as they are come as \xNN.
#include <string>
#include <string_view>

namespace zbook {

// Printable ASCII as it is, every other byte as \xNN: a move token shown as written, whatever its bytes.
std::string printable(std::string_view text);

// A file's name or path, or a message holding some: UTF-8 characters as they are, but control characters (a
// newline in a name), line separators and bytes of no UTF-8 character as \xNN, so that a name never splits a
// line, nor makes the output something other than UTF-8.
std::string printable_name(std::string_view text);

} // namespace zbook
