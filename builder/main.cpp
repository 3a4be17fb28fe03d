// ZELKOR-Book-Builder.exe: PGN games in, a Polyglot opening book out.
#include "input/thread_start.h"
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
#else
#include <thread>
#include <unistd.h>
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

// Runs on a thread of its own, so the build's files can be removed as on a signal below.
BOOL WINAPI on_console_stop(DWORD event)
{
    const bool abandoned = zbook::abandon_build();
    if (console_code_page != 0)
        SetConsoleOutputCP(console_code_page);
    _exit(abandoned ? 128 + (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM) : zbook::kExitOk);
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
    if (console_code_page != 0)
        SetConsoleOutputCP(CP_UTF8);
}
#else
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless ignored, as under nohup) are blocked in every thread and taken by
// one thread of its own with sigwait, not by a handler: so the cleanup runs as ordinary code, free to take locks
// and use the file system, and the build needs no check of a flag. A stop once the book is in place ends the
// process with success, since the book is done. Standard output may be closed early (as by `| head`): SIGPIPE is
// ignored, the stream then fails and only the progress lines stop.
void take_stop_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action;
        if (sigaction(stop, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&stops, stop);
    }
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    zbook::start_thread([stops] {
        int stop = 0;
        if (sigwait(&stops, &stop) == 0)
            _exit(zbook::abandon_build() ? 128 + stop : zbook::kExitOk);
    }).detach();
}
#endif

} // namespace

#ifdef _WIN32
// Wide arguments, so that paths outside the code page arrive intact; everything inside is UTF-8.
int wmain(int argc, wchar_t *argv[])
{
    set_up_output();
    SetConsoleCtrlHandler(on_console_stop, TRUE);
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
    // Without the thread that takes the stop signals, a stopped build would leave its files: none is begun.
    try {
        take_stop_signals();
    } catch (const std::exception &) {
        std::cerr << "Error: the system would start no thread for the build, as too many processes or threads run "
                     "for this user (ulimit -u) or memory is short; end some and run it again"
                  << std::endl;
        return zbook::kExitFailure;
    }
    return run(zbook::program_name(argc > 0 ? argv[0] : ""), std::vector<std::string>(argv + 1, argv + argc));
}
#endif
