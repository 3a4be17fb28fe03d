#include "run/test_hooks.h"

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <unistd.h>
#endif

namespace zbook {

// Apart from the build's own code, so that the compiler lays that out as it would without the hook.
void stop_after_the_rename_if_asked()
{
#ifndef _WIN32
    if (const char *signal = std::getenv("ZBOOK_TEST_SIGNAL_AFTER_RENAME")) {
        ::kill(::getpid(), std::atoi(signal));
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
#endif
}

} // namespace zbook
