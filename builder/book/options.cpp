/*
 * Turns the argument list into one CommandLine and supplies the defaults and texts around it. The
 * caller passes in the default thread count and memory size, so parsing never queries the machine
 * itself. One pass over the arguments fills the options and returns at the first mistake; checks
 * for required options follow only once the whole list was read. Each failure leaves through one
 * lambda, which sets the action and the error text together.
 */
#include "book/options.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef ZBOOK_VERSION
// Fallback for a build that defines no version; a definition must be something that can be
// appended to a std::string, as version_text() does.
#define ZBOOK_VERSION "unknown"
#endif

namespace zbook {
namespace {

// Caps both the detected core count and --threads. The usage text repeats this limit and the
// memory limit as plain numbers, so they have to change together.
constexpr unsigned kMaxThreads = 256;
constexpr std::uint64_t kMaxMemoryMb = 1 << 24;  // 16 TB

// Plain decimal digits only; anything above the limit is out of range however many digits it has.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t limit, bool &too_large)
{
    // The value stops growing once it passes the limit, so a long digit string cannot wrap around
    // to a small number. With limit 256, "99999" goes 9, 99, 999 and stays there, which is still
    // too large. The loop runs on regardless, so "99999x" is reported as not a number rather than
    // as out of range. Leading zeros are accepted: "007" gives 7.
    too_large = false;
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value <= limit)
            value = value * 10 + std::uint64_t(c - '0');
    }
    too_large = value > limit;
    return value;
}

} // namespace

unsigned default_thread_count()
{
    // hardware_concurrency() may return 0 when the count is unknown; one thread is then used.
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0)
        return 1;
    return cores > kMaxThreads ? kMaxThreads : cores;
}

std::uint64_t default_memory_mb()
{
    std::uint64_t bytes = 0;
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // Windows requires the structure's size to be filled in before the call, which fails
    // otherwise.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        bytes = status.ullTotalPhys;
#else
    // sysconf returns -1 for a value it cannot tell, so both are checked as signed numbers before
    // they are multiplied as 64-bit unsigned ones.
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0)
        bytes = std::uint64_t(pages) * std::uint64_t(page_size);
#endif
    // Zero means that the system gave no answer; 1024 MB is then assumed.
    if (bytes == 0)
        return 1024;
    // Division binds tighter than the shift, so this is half the memory in MB: 8 GiB gives 4096.
    // Under 2 MiB the result would be 0, below what --memory accepts, hence the lower bound of 1.
    return std::min<std::uint64_t>(std::max<std::uint64_t>(bytes / 2 >> 20, 1), kMaxMemoryMb);
}

CommandLine parse_command_line(const std::vector<std::string> &args, unsigned default_threads,
                               std::uint64_t default_memory_mb)
{
    CommandLine result;
    Options &options = result.options;
    options.threads = default_threads;
    options.memory_mb = default_memory_mb;

    // Takes the message by value because some callers pass result.error itself, which is then
    // assigned from the copy. It returns a copy of result, with the options read so far still in
    // it.
    auto invalid = [&](std::string message) {
        result.action = CommandLine::Action::Invalid;
        result.error = std::move(message);
        return result;
    };

    bool seen_pgn = false, seen_output = false, seen_max_ply = false, seen_min_count = false;
    bool seen_normalize = false, seen_threads = false, seen_white = false, seen_black = false;
    bool seen_memory = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Help and version end the parsing at once, so what follows them is not checked, while a
        // mistake before them is reported first. Directly after an option that takes a value,
        // "--help" is that value and never gets here.
        if (arg == "--help") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (arg == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }

        // These two take no value, so they are handled before the code below that consumes the
        // next argument. The second of the pair is refused whichever comes first.
        if (arg == "--only-white" || arg == "--only-black") {
            bool &seen = arg == "--only-white" ? seen_white : seen_black;
            if (seen)
                return invalid("option " + arg + " is given twice");
            seen = true;
            if (seen_white && seen_black)
                return invalid("--only-white and --only-black cannot be used together");
            options.side = seen_white ? SideFilter::White : SideFilter::Black;
            continue;
        }

        // Finds the flag of an option that takes a value. A new option needs a branch here and
        // another in the chain that stores the value, whose last branch takes whatever is left as
        // --normalize. A lone "-" or an empty argument counts as unexpected, not as an unknown
        // option.
        bool *seen = nullptr;
        if (arg == "--pgn")
            seen = &seen_pgn;
        else if (arg == "--output")
            seen = &seen_output;
        else if (arg == "--max-ply")
            seen = &seen_max_ply;
        else if (arg == "--min-count")
            seen = &seen_min_count;
        else if (arg == "--normalize")
            seen = &seen_normalize;
        else if (arg == "--threads")
            seen = &seen_threads;
        else if (arg == "--memory")
            seen = &seen_memory;
        else if (arg.size() > 1 && arg[0] == '-')
            return invalid("unknown option \"" + arg + "\"");
        else
            return invalid("unexpected argument \"" + arg + "\" (every value follows its option)");

        if (*seen)
            return invalid("option " + arg + " is given twice");
        *seen = true;
        if (i + 1 >= args.size())
            return invalid("option " + arg + " needs a value");
        // The next argument is taken as it stands, even if it looks like an option: "--pgn
        // --output" sets the PGN path to "--output". The increment keeps the loop from reading the
        // value again as an argument.
        const std::string &value = args[++i];

        // Reads value as a number within low..high. On failure it only stores the message; the
        // caller must still pass it to invalid(), which sets the action.
        auto number = [&](std::uint64_t low, std::uint64_t high) -> std::optional<std::uint64_t> {
            bool too_large = false;
            std::optional<std::uint64_t> n = parse_number(value, high, too_large);
            if (!n) {
                result.error = arg + " needs a whole number of plain digits, not \"" + value + "\"";
                return std::nullopt;
            }
            // too_large has to be tested as well as the lower bound, because parse_number returns
            // a value even when it is above the limit, and that value may be cut short. The
            // message therefore quotes the original text.
            if (too_large || *n < low) {
                result.error = arg + " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                               ", not " + value;
                return std::nullopt;
            }
            return n;
        };

        if (arg == "--pgn") {
            options.pgn = value;
        } else if (arg == "--output") {
            options.output = value;
        } else if (arg == "--max-ply") {
            auto n = number(1, 1000);
            if (!n)
                return invalid(result.error);
            // The range check above keeps the number within 1..1000, so the narrowing to int loses
            // nothing.
            options.max_ply = int(*n);
        } else if (arg == "--min-count") {
            auto n = number(1, 1000000000);
            if (!n)
                return invalid(result.error);
            options.min_count = *n;
        } else if (arg == "--threads") {
            auto n = number(1, kMaxThreads);
            if (!n)
                return invalid(result.error);
            options.threads = unsigned(*n);
        } else if (arg == "--memory") {
            auto n = number(1, kMaxMemoryMb);
            if (!n)
                return invalid(result.error);
            options.memory_mb = *n;
        } else {
            if (value == "cap")
                options.normalize = Normalize::Cap;
            else if (value == "linear65535")
                options.normalize = Normalize::Linear65535;
            else if (value == "none")
                options.normalize = Normalize::None;
            else
                return invalid("--normalize must be cap, linear65535 or none, not \"" + value + "\"");
        }
    }

    // Done after the loop so that --help and --version work without the required options. The seen
    // flags tell an option that is absent from one given with an empty value, and each case has
    // its own message.
    if (!seen_pgn)
        return invalid("--pgn is required");
    if (options.pgn.empty())
        return invalid("--pgn must not be empty");
    if (!seen_output)
        return invalid("--output is required");
    if (options.output.empty())
        return invalid("--output must not be empty");

    // The only place that sets Build, so a caller that finds it knows that every check has passed.
    result.action = CommandLine::Action::Build;
    return result;
}

// The defaults shown here are written by hand and must follow the initial values in Options and
// the ranges passed to number().
std::string usage_text()
{
    return "Usage: ZELKOR-Book-Builder.exe --pgn PATH --output PATH [options]\n"
           "Builds a Polyglot opening book from PGN games.\n"
           "\n"
           "  --pgn PATH          a PGN file (any name), or a folder: every *.pgn file beneath it\n"
           "  --output PATH       the book to write; its folder must exist\n"
           "  --max-ply N         record moves up to this ply, 1..1000 (default 16)\n"
           "  --min-count N       keep a move played at least N times, 1..1000000000 (default 2)\n"
           "  --normalize MODE    cap (default), linear65535 or none\n"
           "  --only-white        record White's moves only\n"
           "  --only-black        record Black's moves only\n"
           "  --threads N         worker threads, 1..256 (default: all cores)\n"
           "  --memory MB         memory for counting moves, 1..16777216; past it, sorted runs go to a\n"
           "                      temporary folder beside the output (default: half the physical memory)\n"
           "  --help              show this text\n"
           "  --version           show the version\n"
           "\n"
           "Exit codes: 0 book written, 1 input, output or data error, 2 bad command line,\n"
           "3 no entry to write.\n";
}

std::string version_text()
{
    return std::string("ZELKOR-Book-Builder ") + ZBOOK_VERSION + "\n";
}

// Gives back the spelling that --normalize accepts. The switch has no default label, so compilers
// can warn when a new mode is not handled; the last return covers values outside the enumeration.
const char *normalize_name(Normalize mode)
{
    switch (mode) {
    case Normalize::Cap:
        return "cap";
    case Normalize::Linear65535:
        return "linear65535";
    case Normalize::None:
        return "none";
    }
    return "cap";
}

const char *side_name(SideFilter side)
{
    switch (side) {
    case SideFilter::Both:
        return "both";
    case SideFilter::White:
        return "white";
    case SideFilter::Black:
        return "black";
    }
    return "both";
}

} // namespace zbook
