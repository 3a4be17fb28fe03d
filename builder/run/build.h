#pragma once
// A whole build: checks, reading the inputs on worker threads, the book, the summary and the exit code.
#include "run/options.h"

#include <chrono>
#include <ostream>

namespace zbook {

enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitNoEntries = 3 };

// Progress and summary go to out, errors to err; returns the exit code. Progress lines come at most once in
// progress_every, from the reading to the writing of the book.
int run_build(const Options &options, std::ostream &out, std::ostream &err,
              std::chrono::milliseconds progress_every = std::chrono::seconds(1));

} // namespace zbook
