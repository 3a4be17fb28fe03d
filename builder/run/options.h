#pragma once
// The builder's command line: parsing, checks and usage text, all from one table of options.
#include "book/book_planner.h"
#include "run/game_filter.h"
#include "count/recorder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zbook {

struct Options {
    std::string pgn;     // UTF-8 text, as given
    std::string output;  // UTF-8 text, as given
    int max_ply = 16;
    std::uint64_t min_count = 2;
    std::uint32_t min_score = 0;  // hundredths of a percent
    Weight weight = Weight::Points;
    Normalize normalize = Normalize::Cap;
    SideFilter side = SideFilter::Both;
    unsigned threads = 1;
    std::uint64_t memory_mb = 1024;  // past this the pairs go to sorted runs on disk
    GameFilters filters;
    bool verbose = false;  // the summary lists every file read
    std::vector<std::string> counts_in;  // UTF-8 text, as given
    std::string counts_out;              // UTF-8 text, as given; empty for none

    bool uses_counts() const { return !counts_in.empty() || !counts_out.empty(); }

    PairRules pair_rules() const { return PairRules{min_count, min_score, weight}; }
};

struct CommandLine {
    enum class Action { Build, Help, Version, Invalid };
    Action action = Action::Invalid;
    Options options;
    std::string error;  // one line, for Invalid
};

// Arguments without the program name, in UTF-8. The defaults are the values when --threads or --memory is absent.
CommandLine parse_command_line(const std::vector<std::string> &args, unsigned default_threads,
                               std::uint64_t default_memory_mb = 1024);

// The CPUs the process may use: its affinity mask (on Windows, within its processor group), or the machine's
// cores where the mask cannot be told, or on Linux a control group's CPU quota below them. 1..256.
unsigned default_thread_count();
// Half the memory the process may take, in MB: the machine's physical memory, or its control group's limit
// below it; 1024 where it cannot be told.
std::uint64_t default_memory_mb();

// A min-score as the command line gives it: 62.5 for 6250 hundredths.
std::string percent_text(std::uint32_t hundredths);

// The program's name in messages: the file name it was started by (argv[0]), as a link may give it another.
std::string program_name(std::string_view started_as);
// The whole usage, for --help.
std::string usage_text(const std::string &program);
// One line, for a bad command line: the required options, and where the rest are told.
std::string short_usage(const std::string &program);
std::string version_text();

} // namespace zbook
