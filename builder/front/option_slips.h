#pragma once
// What a command-line front tells of a mistyped argument: the options it may have meant, and the program's name.
#include <string>
#include <string_view>
#include <vector>

namespace zbook {

// A name the command line knows: an option with its dashes ("--max-ply"), or a command without ("verify").
struct KnownName {
    std::string_view name;
    bool takes_value = false;
};

// The bytes of the dashes an argument begins with, a word processor's en and em dashes among them.
std::size_t leading_dashes(std::string_view arg);

// What an argument that is none of the known names may have meant, for the end of its error line ("; did you mean
// --a, --b or --c?"): those it is a slip away from (a dash too few or a word processor's dash, `_` for `-`, letter
// case, a letter missing, extra, wrong or swapped, or the value after `=`, as "--max-ply 20"), else, if it begins
// with a dash, up to three that it begins; or nothing.
std::string did_you_mean(std::string_view arg, const std::vector<KnownName> &known);

// The program's name in messages: the file name it was started by (argv[0]), as a link may give it another; the
// fallback where that has none.
std::string program_name(std::string_view started_as, std::string_view fallback);

} // namespace zbook
