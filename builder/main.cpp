// ZELKOR-Book-Builder.exe: PGN games in, a Polyglot opening book out.
#include "front/stop_signals.h"
#include "run/build.h"
#include "run/options.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <windows.h>
#endif

namespace {

int run(const std::string &program, const std::vector<std::string> &args)
{
    const zbook::CommandLine command =
        zbook::parse_command_line(args, zbook::default_thread_count(), zbook::default_memory_mb());
    switch (command.action) {
    case zbook::CommandLine::Action::Help:
        std::cout << zbook::usage_text(program) << std::flush;
        return zbook::kExitOk;
    case zbook::CommandLine::Action::Version:
        std::cout << zbook::version_text() << std::flush;
        return zbook::kExitOk;
    case zbook::CommandLine::Action::Invalid:
        std::cerr << "Error: " << command.error << "\n" << zbook::short_usage(program) << std::flush;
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

#ifdef _WIN32
UINT console_code_page = 0;  // the console's own, given back at the end

// Runs on a stop before the handler that ends the process, as the handler set last is called first.
BOOL WINAPI give_back_code_page(DWORD)
{
    SetConsoleOutputCP(console_code_page);
    return FALSE;
}

// The output is the same bytes as on every other system: lines end in LF alone, not CR LF, and text is UTF-8,
// which a console shows as such only once told, and only when a character's bytes reach it together: unbuffered,
// as the C library leaves a console's streams, they go one by one. The streams are flushed at each line.
void set_up_output()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 12);
    console_code_page = GetConsoleOutputCP();  // 0 without a console
    if (console_code_page != 0) {
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleCtrlHandler(give_back_code_page, TRUE);
    }
}
#endif

} // namespace

#ifdef _WIN32
// Wide arguments, so that paths outside the code page arrive intact; everything inside is UTF-8.
int wmain(int argc, wchar_t *argv[])
{
    std::string error;
    zbook::take_stop_signals("the build", error);  // the system's own thread takes a console's stops: no failure
    set_up_output();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(std::filesystem::path(argv[i]).u8string());
    const int code = run(zbook::program_name(argc > 0 ? std::filesystem::path(argv[0]).u8string() : ""), args);
    if (console_code_page != 0)
        SetConsoleOutputCP(console_code_page);
    return code;
}
#else
int main(int argc, char *argv[])
{
    // Standard output may be closed early (as by `| head`): the stream then fails and only the progress lines stop.
    std::signal(SIGPIPE, SIG_IGN);
    // Without the thread that takes the stop signals, a stopped build would leave its files: none is begun.
    std::string error;
    if (!zbook::take_stop_signals("the build", error)) {
        std::cerr << "Error: " << error << std::endl;
        return zbook::kExitFailure;
    }
    return run(zbook::program_name(argc > 0 ? argv[0] : ""), std::vector<std::string>(argv + 1, argv + argc));
}
#endif
