#include "front/stop_signals.h"

#include "input/thread_start.h"

#include <algorithm>
#include <csignal>
#include <iterator>
#include <exception>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <unistd.h>
#endif

namespace zbook {
namespace {

std::mutex under_way_mutex;
// The book, and a counts file put in place after it.
AtomicFile *files_under_way[2] = {};
SpillFolder *runs_under_way = nullptr;
bool book_in_place = false;

// Whether the work was abandoned: false when its book was already in place, and nothing but the runs removed. A
// counts file still under way once the book is renamed is abandoned all the same: the work is not done.
bool abandon_under_way()
{
    under_way_mutex.lock();  // never let go: the work may not go on to make or rename files, the process ends
    if (runs_under_way)
        runs_under_way->remove_all();
    bool any_file = false, abandoned = false;
    for (AtomicFile *file : files_under_way)
        if (file) {
            any_file = true;
            abandoned = file->abandon() || abandoned;
        }
    return !book_in_place && (!any_file || abandoned);
}

#ifdef _WIN32
// Runs on a thread the system starts for it.
BOOL WINAPI on_console_stop(DWORD event)
{
    const int stop = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    _exit(abandon_under_way() ? 128 + stop : 0);
}
#endif

} // namespace

#ifdef _WIN32
bool take_stop_signals(const std::string &, std::string &)
{
    SetConsoleCtrlHandler(on_console_stop, TRUE);
    return true;
}
#else
bool take_stop_signals(const std::string &work, std::string &error)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action;
        if (sigaction(stop, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&stops, stop);
    }
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    try {
        start_thread([stops] {
            int stop = 0;
            if (sigwait(&stops, &stop) == 0)
                _exit(abandon_under_way() ? 128 + stop : 0);
        }).detach();
        return true;
    } catch (const std::exception &) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        error = "the system would start no thread for " + work
                + ", as too many processes or threads run for this "
                  "user (ulimit -u) or memory is short; end some and run it again";
        return false;
    }
}
#endif

UnderWay::UnderWay(AtomicFile &book) : book_(&book)
{
    std::lock_guard<std::mutex> lock(under_way_mutex);
    *std::find(std::begin(files_under_way), std::end(files_under_way), nullptr) = book_;
}

UnderWay::UnderWay(SpillFolder &runs) : runs_(&runs)
{
    std::lock_guard<std::mutex> lock(under_way_mutex);
    runs_under_way = runs_;
}

UnderWay::~UnderWay()
{
    std::lock_guard<std::mutex> lock(under_way_mutex);
    if (book_)
        *std::find(std::begin(files_under_way), std::end(files_under_way), book_) = nullptr;
    if (runs_)
        runs_under_way = nullptr;
}

void mark_book_in_place()
{
    {
        std::lock_guard<std::mutex> lock(under_way_mutex);
        book_in_place = true;
    }
#ifndef _WIN32
    if (const char *signal = std::getenv("ZBOOK_TEST_SIGNAL_AFTER_RENAME")) {
        ::kill(::getpid(), std::atoi(signal));
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
#endif
}

} // namespace zbook
