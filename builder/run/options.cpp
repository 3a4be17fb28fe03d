/*
 * Turns the builder's arguments into Options by walking a single table, kRules, whose rows hold an
 * option's name, value, number range, help text and the function that stores it.
 * parse_command_line() looks each argument up in that table, checks and applies its value, and
 * after the last one tests what depends on several options together. The usage texts are built
 * from the same rows, so an option added to the table is parsed and documented at once. The
 * defaults for threads and memory are measured apart from parsing, from the operating system and
 * on Linux also from control groups, and the caller hands them to the parser as plain numbers.
 */
#include "run/options.h"

#include "front/option_slips.h"
#include "front/usage_line.h"
#include "run/control_groups.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's standard library defines it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <cerrno>
#include <sched.h>
#endif

#ifndef ZBOOK_VERSION
// Stands in when the build defines no version. A definition from the build has to be a string
// literal too, since version_text() appends it to a std::string.
#define ZBOOK_VERSION "unknown"
#endif

namespace zbook {
namespace {

// Bounds both what --threads accepts and what default_thread_count() returns, so a default is a
// value the user could have typed.
constexpr unsigned kMaxThreads = 256;
constexpr std::uint64_t kMaxMemoryMb = 1 << 24;  // 16 TB
constexpr std::uint64_t kMaxElo = 9999;

// One option of the command line, from which both the parsing and the usage text come.
struct OptionRule {
    std::string_view name;
    std::string_view value;  // the value's name in the usage; empty for an option that takes none
    // A row with high above 0 has its value parsed and range-checked before apply runs. For the
    // others apply gets the number 0 and has to check the text itself.
    std::uint64_t low = 0, high = 0;  // a number's range, which "{range}" in the help shows; high 0: not a number
    std::string_view help;
    // Takes the option's value (its number, for a number) into the options; returns what is wrong, or nothing.
    std::string (*apply)(Options &options, const std::string &value, std::uint64_t number) = nullptr;
    bool required = false;  // and then not empty
    CommandLine::Action action = CommandLine::Action::Build;  // Help and Version end the parse where they stand
    bool repeatable = false;
};

// The parser refuses a flag given twice before it gets here, so a side already set can only come
// from the opposite flag.
std::string take_side(Options &options, SideFilter side)
{
    if (options.side != SideFilter::Both)
        return "--only-white and --only-black cannot be used together";
    options.side = side;
    return {};
}

// The mode named value; otherwise what is wrong, naming every mode.
template <class Mode, std::size_t Count>
std::string take_mode(Mode &mode, const Mode (&modes)[Count], const char *(*name)(Mode), std::string_view option,
                      const std::string &value)
{
    // The names are gathered while searching, so that the error text is complete when the loop
    // ends without a match.
    std::string names;
    for (std::size_t i = 0; i < Count; ++i) {
        if (value == name(modes[i])) {
            mode = modes[i];
            return {};
        }
        // The separator goes before each name: none before the first, " or " before the last, a
        // comma before the others. Three modes a, b and c read "a, b or c".
        names += std::string(i == 0 ? "" : i + 1 == Count ? " or " : ", ") + name(modes[i]);
    }
    return std::string(option) + " must be " + names + ", not \"" + value + "\"";
}

// A percentage 0..100 with up to two decimals after a dot, in hundredths: "62.5" is 6250.
std::string take_min_score(Options &options, const std::string &value)
{
    // Without a dot, find gives npos and substr(0, npos) takes the whole text, so "60" has the
    // whole part "60" and no decimals.
    const std::size_t dot = value.find('.');
    const std::string whole = value.substr(0, dot);
    const std::string decimals = dot == std::string::npos ? "" : value.substr(dot + 1);
    const std::optional<std::uint64_t> percent = whole_number(whole, 100);
    // Padding with zeros before cutting to two digits gives a single decimal its weight: "5"
    // becomes "500", then "50", so 62.5 is 62 * 100 + 50 = 6250.
    const std::optional<std::uint64_t> hundredths = whole_number((decimals + "00").substr(0, 2), 99);
    // The length is tested apart because the cut above hides a third decimal: "62.555" would
    // otherwise pass as 62.55. Likewise "62." would pass as 62.00, since its empty decimals are
    // padded to "00".
    if (!percent || !hundredths || decimals.size() > 2 || (dot != std::string::npos && decimals.empty()))
        return "--min-score needs a percentage of plain digits with at most two decimals after a dot (60 or "
               "62.5), not \"" + value + "\"";
    const std::uint64_t score = *percent * 100 + *hundredths;
    // The whole part may be 100 and the decimals up to 99, so a value such as 100.5, which makes
    // 10050, is caught only here.
    if (score > 10000)
        return "--min-score must be from 0 to 100, not " + value;
    options.min_score = std::uint32_t(score);
    return {};
}

std::string take_day(std::optional<Day> &day, std::string_view name, const std::string &value)
{
    // The filter is assigned before the check, so a bad date leaves it empty; the error returned
    // then ends the parse.
    day = parse_day(value);
    if (!day)
        return std::string(name) + " needs a date as YYYY.MM.DD, not \"" + value + "\"";
    return {};
}

// Row order is the order of the usage text, and a row's position is its index in the parser's seen
// and values arrays. Positions are computed from pointers into the table, so rows can be moved or
// added freely. Fields left off the end of a row keep their defaults: optional, Build, not
// repeatable. The lambdas must not capture anything, as they are stored as plain function
// pointers. Only rows with the action Help or Version may have a null apply, because the parser
// returns before calling it.
const OptionRule kRules[] = {
    {"--pgn", "PATH", 0, 0,
     "a PGN file (any name), or a folder: every *.pgn, *.pgn.zst (and such) and archive beneath it",
     [](Options &o, const std::string &value, std::uint64_t) { o.pgn = value; return std::string(); }, true},
    {"--output", "PATH", 0, 0, "the book to write; its folder must exist",
     [](Options &o, const std::string &value, std::uint64_t) { o.output = value; return std::string(); }, true},
    {"--max-ply", "N", 1, 1000, "record moves up to this ply, {range} (default 16)",
     [](Options &o, const std::string &, std::uint64_t n) { o.max_ply = int(n); return std::string(); }},
    {"--min-count", "N", 1, 1000000000, "keep a move played at least N times, {range} (default 2)",
     [](Options &o, const std::string &, std::uint64_t n) { o.min_count = n; return std::string(); }},
    {"--min-score", "P", 0, 0,
     "keep a move only when the side that played it scored at least P percent with it, 0..100, up to two "
     "decimals; a draw or an unknown result counts half (default 0)",
     [](Options &o, const std::string &value, std::uint64_t) { return take_min_score(o, value); }},
    {"--weight", "MODE", 0, 0,
     "what a kept move weighs: points (default: 2 a win, 1 a draw or an unknown result), games (times played) "
     "or uniform (1 each)",
     [](Options &o, const std::string &value, std::uint64_t) {
         return take_mode(o.weight, kWeightModes, weight_name, "--weight", value);
     }},
    {"--normalize", "MODE", 0, 0, "cap (default), linear65535 or none",
     [](Options &o, const std::string &value, std::uint64_t) {
         return take_mode(o.normalize, kNormalizeModes, normalize_name, "--normalize", value);
     }},
    {"--only-white", "", 0, 0, "record White's moves only",
     [](Options &o, const std::string &, std::uint64_t) { return take_side(o, SideFilter::White); }},
    {"--only-black", "", 0, 0, "record Black's moves only",
     [](Options &o, const std::string &, std::uint64_t) { return take_side(o, SideFilter::Black); }},
    {"--threads", "N", 1, kMaxThreads,
     "worker threads, {range} (default: the CPUs the process may use); each takes at least about 0.5 MB, past --memory if need be",
     [](Options &o, const std::string &, std::uint64_t n) { o.threads = unsigned(n); return std::string(); }},
    {"--memory", "MB", 1, kMaxMemoryMb,
     "memory for counting moves, {range}; past it, sorted runs go to a temporary folder beside the output "
     "(default: half the physical memory, or of a cgroup's limit below it)",
     [](Options &o, const std::string &, std::uint64_t n) { o.memory_mb = n; return std::string(); }},
    {"--min-elo", "N", 0, kMaxElo, "only games whose WhiteElo and BlackElo are both at least N, {range}",
     [](Options &o, const std::string &, std::uint64_t n) { o.filters.min_elo = n; return std::string(); }},
    {"--speed", "LIST", 0, 0,
     "only games of these speeds by TimeControl, a comma list of ultrabullet, bullet, blitz, rapid, classical, "
     "correspondence",
     [](Options &o, const std::string &value, std::uint64_t) {
         const std::optional<unsigned> speeds = parse_speed_list(value);
         if (!speeds)
             return "--speed needs a comma list of ultrabullet, bullet, blitz, rapid, classical and "
                    "correspondence, not \"" + value + "\"";
         o.filters.speeds = *speeds;
         return std::string();
     }},
    {"--since", "DATE", 0, 0, "only games on or after DATE (YYYY.MM.DD), by their UTCDate, else Date",
     [](Options &o, const std::string &value, std::uint64_t) { return take_day(o.filters.since, "--since", value); }},
    {"--until", "DATE", 0, 0, "only games on or before DATE (YYYY.MM.DD), by their UTCDate, else Date",
     [](Options &o, const std::string &value, std::uint64_t) { return take_day(o.filters.until, "--until", value); }},
    {"--no-bots", "", 0, 0, "leave out games with a BOT title (WhiteTitle or BlackTitle)",
     [](Options &o, const std::string &, std::uint64_t) { o.filters.no_bots = true; return std::string(); }},
    {"--finished-only", "", 0, 0, "leave out games whose result is unknown (*)",
     [](Options &o, const std::string &, std::uint64_t) { o.filters.finished_only = true; return std::string(); }},
    {"--verbose", "", 0, 0, "list every file read in the summary (a folder of up to 10 lists them anyway)",
     [](Options &o, const std::string &, std::uint64_t) { o.verbose = true; return std::string(); }},
    {"--counts-in", "FILE", 0, 0,
     "add the game counts of a counts file to the games read (may be given again); --pgn may then be left out",
     [](Options &o, const std::string &value, std::uint64_t) {
         // The check for empty values at the end of the parse covers required options only, so
         // this one tests its own.
         if (value.empty())
             return std::string("--counts-in must not be empty");
         o.counts_in.push_back(value);
         return std::string();
     },
     false, CommandLine::Action::Build, true},
    {"--counts-out", "FILE", 0, 0,
     "write the game counts of every move recorded, with the book, to a counts file for later builds",
     [](Options &o, const std::string &value, std::uint64_t) {
         // An empty counts_out means that no counts file is written, so an empty value is refused
         // instead of silently turning the option off.
         if (value.empty())
             return std::string("--counts-out must not be empty");
         o.counts_out = value;
         return std::string();
     }},
    {"--help", "", 0, 0, "show this text", nullptr, false, CommandLine::Action::Help},
    {"--version", "", 0, 0, "show the version", nullptr, false, CommandLine::Action::Version},
};

const OptionRule *find_rule(std::string_view name)
{
    for (const OptionRule &rule : kRules)
        if (rule.name == name)
            return &rule;
    // Names match in full or not at all, so an abbreviation or "--pgn=games" finds no rule.
    return nullptr;
}

std::size_t index_of(std::string_view name)
{
    // The name must be one of the table's, since the subtraction needs a pointer into kRules and
    // not null.
    return std::size_t(find_rule(name) - kRules);
}

// A number option's value within its range; otherwise nothing, and error says what is wrong.
std::optional<std::uint64_t> parse_in_range(const OptionRule &rule, const std::string &value, std::string &error)
{
    const std::string name(rule.name);
    const std::optional<std::uint64_t> number = whole_number(value, rule.high);
    // Text that is no number and a number out of range get different messages: "--max-ply ten" is
    // told to use plain digits, while "--max-ply 0" is told the range 1 to 1000.
    if (!number)
        error = name + " needs a whole number of plain digits, not \"" + value + "\"";
    else if (*number > rule.high || *number < rule.low)
        error = name + " must be from " + std::to_string(rule.low) + " to " + std::to_string(rule.high) + ", not " +
                value;
    else
        return number;
    return std::nullopt;
}

std::vector<KnownName> known_options()
{
    std::vector<KnownName> known;
    for (const OptionRule &rule : kRules)
        known.push_back({rule.name, !rule.value.empty()});
    return known;
}

std::string help_text(const OptionRule &rule)
{
    std::string help(rule.help);
    // The range shown comes from the limits that the parser enforces, so the two cannot drift
    // apart: for --max-ply the marker becomes "1..1000". Only the first marker is replaced, and 7
    // is its length.
    const std::size_t range = help.find("{range}");
    if (range != std::string::npos)
        help.replace(range, 7, std::to_string(rule.low) + ".." + std::to_string(rule.high));
    return help;
}

// The option's usage line: its name and value, then its help.
std::string usage_line(const OptionRule &rule)
{
    std::string name(rule.name);
    if (!rule.value.empty())
        name += " " + std::string(rule.value);
    // The qualifier is needed: inside this function the plain name finds the one-argument function
    // itself, which hides the two-argument one of the enclosing namespace.
    return zbook::usage_line(name, help_text(rule));
}

std::string synopsis(const std::string &program)
{
    // With the present table this gives "Usage: NAME --pgn PATH --output PATH [options]".
    std::string usage = "Usage: " + program;
    for (const OptionRule &rule : kRules)
        if (rule.required)
            usage += " " + std::string(rule.name) + " " + std::string(rule.value);
    return usage + " [options]";
}

// The CPUs the process may run on, by its affinity mask (taskset, a container's cpuset); 0 where it cannot be told.
unsigned affinity_cpus()
{
#ifdef _WIN32
    // The mask covers the process's processor group, which is all of a machine of up to 64 logical processors.
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 0;
    unsigned count = 0;
    // Each round clears the lowest set bit, so the loop runs once per CPU: 1011 becomes 1010, 1000
    // and then 0, which counts 3.
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
#elif defined(__linux__)
    // The kernel's mask may be wider than cpu_set_t's 1024 CPUs: it refuses a set too small with EINVAL.
    for (int cpus = CPU_SETSIZE; cpus <= 1 << 20; cpus *= 2) {
        // The set is allocated because its size varies: it starts at CPU_SETSIZE and doubles after
        // each refusal, up to 1 << 20 CPUs.
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const bool read = sched_getaffinity(0, size, set) == 0;
        // errno is read before CPU_FREE or another library call can change it.
        const bool too_small = !read && errno == EINVAL;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        // Only a set that was too small is worth another try. Success returns the count, and any
        // other error returns 0, which sends the caller to its fallback.
        if (!too_small)
            return unsigned(count);
    }
    return 0;
#else
    return 0;
#endif
}

} // namespace

unsigned default_thread_count()
{
    std::uint64_t cpus = affinity_cpus();
    // hardware_concurrency() may itself return 0 when it cannot tell; the clamp at the end then
    // makes that 1.
    if (cpus == 0)
        cpus = std::thread::hardware_concurrency();
#ifdef __linux__
    // A quota of CPU time gives more threads than its CPUs nothing but waits for their turn.
    if (const std::uint64_t quota = cgroup_cpu_limit(); quota != 0 && (cpus == 0 || quota < cpus))
        cpus = quota;
#endif
    // With 16 CPUs in the mask and a quota of 4 the result is 4; a quota of 0 stands for none and
    // changes nothing.
    return unsigned(std::clamp<std::uint64_t>(cpus, 1, kMaxThreads));
}

std::uint64_t default_memory_mb()
{
    std::uint64_t bytes = 0;
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // Windows requires the structure's size to be set before the call, which fails without it.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        bytes = status.ullTotalPhys;
#else
    // sysconf returns -1 for a value it cannot tell, hence the signed types and the test before
    // multiplying. The product is taken in 64 bits, as long may have only 32.
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0)
        bytes = std::uint64_t(pages) * std::uint64_t(page_size);
    // In a container, or under a service manager, the memory the process may take is its control group's.
    if (const std::uint64_t limit = cgroup_memory_limit(); limit != 0 && (bytes == 0 || limit < bytes))
        bytes = limit;
#endif
    if (bytes == 0)
        return 1024;
    // The division comes before the shift: 16 GB is halved to 8 GB and shifted down to 8192 MB.
    // Under 2 MB the result would be 0, below what --memory accepts, so it is raised to 1.
    return std::min<std::uint64_t>(std::max<std::uint64_t>(bytes / 2 >> 20, 1), kMaxMemoryMb);
}

CommandLine parse_command_line(const std::vector<std::string> &args, unsigned default_threads,
                               std::uint64_t default_memory_mb)
{
    CommandLine result;
    Options &options = result.options;
    options.threads = default_threads;
    options.memory_mb = default_memory_mb;

    // Returns a copy of the result marked Invalid. Its options keep whatever was applied before
    // the error, so they are not to be used for a build.
    auto invalid = [&](std::string message) {
        result.action = CommandLine::Action::Invalid;
        result.error = std::move(message);
        return result;
    };

    constexpr std::size_t kRuleCount = std::size(kRules);
    // Both arrays run parallel to kRules. The values are kept as typed for the checks after the
    // loop; a repeatable option leaves only its last one here.
    bool seen[kRuleCount] = {};
    std::string values[kRuleCount];
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const OptionRule *rule = find_rule(arg);
        if (!rule) {
            // A lone "-" is reported as a stray argument, not as an unknown option.
            const std::string error = arg.size() > 1 && leading_dashes(arg) > 0
                                          ? "unknown option \"" + arg + "\""
                                          : "unexpected argument \"" + arg + "\" (every value follows its option)";
            return invalid(error + did_you_mean(arg, known_options()));
        }
        // Help and Version win over everything after them and over missing required options, but
        // not over an error before them: "--help --bogus" shows the help, "--bogus --help" is an
        // error.
        if (rule->action != CommandLine::Action::Build) {
            result.action = rule->action;
            return result;
        }
        const std::size_t index = std::size_t(rule - kRules);
        if (seen[index] && !rule->repeatable)
            return invalid("option " + arg + " is given twice");
        seen[index] = true;

        std::string &value = values[index];
        std::uint64_t number = 0;
        if (!rule->value.empty()) {
            if (i + 1 >= args.size())
                return invalid("option " + arg + " needs a value");
            // The next argument is taken whatever it looks like, so "--pgn --help" names a path
            // "--help" and shows no help. Moving i on keeps the value from being read as an
            // option.
            value = args[++i];
            if (rule->high != 0) {
                std::string error;
                const std::optional<std::uint64_t> in_range = parse_in_range(*rule, value, error);
                if (!in_range)
                    return invalid(error);
                number = *in_range;
            }
        }
        // An option that takes no value gets an empty string and 0 here, and its function ignores
        // both.
        if (std::string error = rule->apply(options, value, number); !error.empty())
            return invalid(error);
    }

    for (std::size_t index = 0; index < kRuleCount; ++index) {
        if (!kRules[index].required)
            continue;
        const std::string name(kRules[index].name);
        // Counts files stand in for --pgn only when it is absent: if it is given with an empty
        // value, the test below still refuses it.
        if (!seen[index] && name == "--pgn" && !options.counts_in.empty())
            continue;  // a book made from counts alone
        if (!seen[index])
            return invalid(name + " is required");
        if (values[index].empty())
            return invalid(name + " must not be empty");
    }

    const GameFilters &filters = options.filters;
    // This waits until every argument is read, because the two dates may come in either order.
    // Equal dates are accepted and select a single day.
    if (filters.since && filters.until && *filters.since > *filters.until)
        return invalid("--since " + values[index_of("--since")] + " is after --until " + values[index_of("--until")]);

    // The result starts out as Invalid and becomes Build only here, once every check has passed.
    result.action = CommandLine::Action::Build;
    return result;
}

std::string percent_text(std::uint32_t hundredths)
{
    std::string text = std::to_string(hundredths / 100);
    // Trailing zeros are dropped and a leading one is kept: 6250 gives "62.5", 6205 gives "62.05",
    // 6225 gives "62.25" and 6000 just "60".
    if (const std::uint32_t decimals = hundredths % 100; decimals != 0)
        text += (decimals % 10 == 0 ? "." + std::to_string(decimals / 10)
                                    : (decimals < 10 ? ".0" : ".") + std::to_string(decimals));
    return text;
}

std::string program_name(std::string_view started_as)
{
    return program_name(started_as, "ZELKOR-Book-Builder.exe");
}

std::string short_usage(const std::string &program)
{
    return synopsis(program) + " (see " + program + " --help)\n";
}

std::string usage_text(const std::string &program)
{
    // The options follow in table order, each with its range filled in. The exit codes below are
    // plain text, tied to no constant here, so a change to the codes has to be made in this text
    // as well.
    std::string usage = synopsis(program);
    usage += "\n"
             "Builds a Polyglot opening book from PGN games.\n"
             "\n";
    for (const OptionRule &rule : kRules)
        usage += usage_line(rule);
    return usage + "\n"
                   "Exit codes: 0 book written, 1 input, output or data error, 2 bad command line,\n"
                   "3 no entry to write.\n";
}

std::string version_text()
{
    return std::string("ZELKOR-Book-Builder ") + ZBOOK_VERSION + "\n";
}

} // namespace zbook
