#pragma once
// A whole build: checks, reading the inputs on worker threads, the book, the summary and the exit code.
#include "build/options.h"

#include <ostream>

namespace zbook {

enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitNoEntries = 3 };

// Progress and summary go to out, errors to err; returns the exit code.
int run_build(const Options &options, std::ostream &out, std::ostream &err);

} // namespace zbook
