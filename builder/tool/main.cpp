// ZELKOR-Book-Tool: looks inside a Polyglot opening book, and merges books.
#include "tool/book_merge.h"
#include "tool/tool_command.h"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Runs on a thread of its own, so the merge's temporary file can be removed as on a signal below.
BOOL WINAPI on_console_stop(DWORD event)
{
    zbook::tool::abandon_merge();
    _exit(128 + (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM));
}

void take_stop_signals() { SetConsoleCtrlHandler(on_console_stop, TRUE); }
#else
// As the builder takes them: SIGINT, SIGTERM and SIGHUP (unless ignored) blocked in every thread and taken by a
// thread of its own with sigwait, so that the temporary file is removed by ordinary code, free to take a lock.
void take_stop_signals()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action;
        if (sigaction(stop, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&stops, stop);
    }
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    try {
        std::thread([stops] {
            int stop = 0;
            if (sigwait(&stops, &stop) == 0) {
                zbook::tool::abandon_merge();
                _exit(128 + stop);
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had (memory running out): the signals end the merge as they would any program.
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    }
}
#endif

int run(const std::vector<std::string> &args)
{
    using zbook::tool::ToolCommand;
    std::ios::sync_with_stdio(false);
    const ToolCommand command = zbook::tool::parse_tool_command(args);
    if (command.action == ToolCommand::Action::Invalid) {
        std::cerr << "Error: " << command.error << "\n\n" << zbook::tool::tool_usage_text() << std::flush;
        return zbook::tool::kExitUsage;
    }
    // Only merge makes a file; the commands that read are left to end as signals end them.
    if (command.action == ToolCommand::Action::Merge)
        take_stop_signals();
    return zbook::tool::run_tool_command(command, std::cout, std::cerr);
}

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
    return run(args);
}
#else
int main(int argc, char *argv[]) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
