#pragma once
// The builder's command line: parsing, checks and usage text.
#include <cstdint>
#include <string>
#include <vector>

namespace zbook {

enum class Normalize { Cap, Linear65535, None };
enum class SideFilter { Both, White, Black };

struct Options {
    std::string pgn;     // UTF-8 text, as given
    std::string output;  // UTF-8 text, as given
    int max_ply = 16;
    std::uint64_t min_count = 2;
    Normalize normalize = Normalize::Cap;
    SideFilter side = SideFilter::Both;
    unsigned threads = 1;
};

struct CommandLine {
    enum class Action { Build, Help, Version, Invalid };
    Action action = Action::Invalid;
    Options options;
    std::string error;  // one line, for Invalid
};

// Arguments without the program name, in UTF-8. default_threads is the value when --threads is absent.
CommandLine parse_command_line(const std::vector<std::string> &args, unsigned default_threads);

unsigned default_thread_count();

std::string usage_text();
std::string version_text();
const char *normalize_name(Normalize mode);
const char *side_name(SideFilter side);

} // namespace zbook
