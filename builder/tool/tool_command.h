#pragma once
// The book tool's command line (info, probe, tree, verify, merge), its usage text, and each command run.
#include "book/book_planner.h"
#include "chess/position.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zbook::tool {

constexpr int kExitOk = 0;
// verify found defects; any command: a book cannot be read or cannot be a book, or the output cannot be written;
// merge: a book out of key order, or weights that --normalize none cannot store
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct ToolCommand {
    enum class Action { Info, Probe, Tree, Verify, Merge, Help, Version, Invalid };
    Action action = Action::Invalid;
    std::vector<std::string> books;    // UTF-8, as given; one but for merge
    std::optional<Position> position;  // --fen with --moves played, for probe and tree
    bool fen_given = false;
    int halfmove_clock = 0, first_move = 1;  // the FEN's counters, when it has them
    bool json = false;
    int depth = 10;
    double min_share = 0;
    std::string output;  // merge's
    Normalize normalize = Normalize::Linear65535;
    bool first_only = false;
    std::string error;  // one line, for Invalid
};

// The tool's name in messages where it cannot tell how it was started: that of the installed link.
constexpr const char *kToolName = "zelkor-book";

// Arguments without the program name, in UTF-8.
ToolCommand parse_tool_command(const std::vector<std::string> &args);

// Runs a command (not Invalid), every write to out checked; errors go to err as one line. Returns the exit code.
// The usage names the tool as program.
int run_tool_command(const ToolCommand &command, std::ostream &out, std::ostream &err,
                     const std::string &program = kToolName);

// The whole usage, for --help.
std::string tool_usage_text(const std::string &program);
// One line, for a bad command line: the form of a command, and where the rest is told.
std::string tool_short_usage(const std::string &program);
std::string tool_version_text();

} // namespace zbook::tool
