#pragma once
// How every thread of the builder is started. It lies in the lowest stage that starts one, so that the stages
// above start theirs the same way.
#include <system_error>
#include <thread>
#include <utility>

namespace zbook {

// Throws std::system_error (resource_unavailable_try_again), as a thread's start does where the system gives no
// more, once the process has started as many threads as ZBOOK_TEST_THREAD_STARTS says (read once); only the
// tests set it, since no limit of the system can be set on a process run by root.
void count_thread_start();

// Whether an error is the system's refusal to start one more thread, as for too many processes of the user or
// too little memory for its stack.
bool no_thread_to_start(const std::system_error &error);

template <class Work> std::thread start_thread(Work &&work)
{
    count_thread_start();
    return std::thread(std::forward<Work>(work));
}

} // namespace zbook
