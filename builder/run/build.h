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

// From any thread, when the process is to end at once (on a signal): removes the running build's temporary
// book and run folder and stops it from making or renaming files; the caller then ends the process. False when
// the book was already in place (its rename under way or done): the build is done, and nothing was removed.
bool abandon_build();

} // namespace zbook
