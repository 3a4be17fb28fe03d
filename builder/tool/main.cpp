// ZELKOR-Book-Tool: looks inside a Polyglot opening book, and merges books.
#include "front/option_slips.h"
#include "front/stop_signals.h"
#include "tool/tool_command.h"

#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#endif

namespace {

int run(const std::string &program, const std::vector<std::string> &args)
{
    using zbook::tool::ToolCommand;
    std::ios::sync_with_stdio(false);
    const ToolCommand command = zbook::tool::parse_tool_command(args);
    if (command.action == ToolCommand::Action::Invalid) {
        std::cerr << "Error: " << command.error << "\n" << zbook::tool::tool_short_usage(program) << std::flush;
        return zbook::tool::kExitUsage;
    }
    // Only merge makes a file, and begins nothing without the thread that would remove it on a stop; the commands
    // that read are left to end as signals end them.
    std::string error;
    if (command.action == ToolCommand::Action::Merge && !zbook::take_stop_signals("the merge", error)) {
        std::cerr << "Error: " << error << std::endl;
        return zbook::tool::kExitFailed;
    }
    return zbook::tool::run_tool_command(command, std::cout, std::cerr, program);
}

std::string name_started_as(const std::string &argv0) { return zbook::program_name(argv0, zbook::tool::kToolName); }

} // namespace

#ifdef _WIN32
// Wide arguments, so that paths outside the code page arrive intact; everything inside is UTF-8. Output is
// binary, so lines end in LF as on every other system.
int wmain(int argc, wchar_t *argv[])
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(std::filesystem::path(argv[i]).u8string());
    return run(name_started_as(argc > 0 ? std::filesystem::path(argv[0]).u8string() : ""), args);
}
#else
int main(int argc, char *argv[])
{
    return run(name_started_as(argc > 0 ? argv[0] : ""), std::vector<std::string>(argv + 1, argv + argc));
}
#endif
