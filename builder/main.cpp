// ZELKOR-Book-Builder.exe: PGN games in, a Polyglot opening book out.
#include "build/build.h"
#include "build/options.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#endif

namespace {

int run(const std::vector<std::string> &args)
{
    const zbook::CommandLine command =
        zbook::parse_command_line(args, zbook::default_thread_count(), zbook::default_memory_mb());
    switch (command.action) {
    case zbook::CommandLine::Action::Help:
        std::cout << zbook::usage_text() << std::flush;
        return zbook::kExitOk;
    case zbook::CommandLine::Action::Version:
        std::cout << zbook::version_text() << std::flush;
        return zbook::kExitOk;
    case zbook::CommandLine::Action::Invalid:
        std::cerr << "Error: " << command.error << "\n\n" << zbook::usage_text() << std::flush;
        return zbook::kExitUsage;
    case zbook::CommandLine::Action::Build:
        break;
    }
    try {
        return zbook::run_build(command.options, std::cout, std::cerr);
    } catch (const std::exception &e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return zbook::kExitFailure;
    }
}

} // namespace

#ifdef _WIN32
// Wide arguments, so that paths outside the code page arrive intact; everything inside is UTF-8.
int wmain(int argc, wchar_t *argv[])
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(std::filesystem::path(argv[i]).u8string());
    return run(args);
}
#else
int main(int argc, char *argv[])
{
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
