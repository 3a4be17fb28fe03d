/*
 * Turns the argument list into one ToolCommand and runs it against a Polyglot book, a counts file
 * or, for merge, several books. Two tables, of commands and of options, drive the parser, its
 * suggestions and the usage text. Parsing settles what can be settled without opening a book:
 * values, missing operands, and the position probe and tree start from. Running then picks a
 * handler, which writes its report to the given stream and returns an exit code. Handlers let
 * failures surface as exceptions, which run_tool_command turns into one error line and
 * kExitFailed.
 */
#include "tool/tool_command.h"

#include "front/option_slips.h"
#include "front/usage_line.h"
#include "pgn/pgn_reader.h"
#include "tool/book_check.h"
#include "tool/book_file.h"
#include "tool/book_merge.h"
#include "tool/book_moves.h"
#include "tool/book_tree.h"

#include "count/counts_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <sstream>
#include <string_view>

#ifndef ZBOOK_VERSION
// Used when the build defines no version, so that the version text still compiles and reads
// "ZELKOR-Book-Tool unknown".
#define ZBOOK_VERSION "unknown"
#endif

namespace zbook::tool {
namespace {

using Action = ToolCommand::Action;

// One row serves the lookup of the first argument, the suggestions for a mistyped one and the
// usage text.
struct CommandRule {
    std::string_view name;
    Action action;
    std::string_view operands;
    std::string_view help;
};

// Rows appear in the usage in this order. A new command also needs its case in run_checked, and
// the two messages in parse_tool_command that list the commands are written by hand.
const CommandRule kCommands[] = {
    {"info", Action::Info, "BOOK", "entries, positions, size, weights, and whether the file is sound"},
    {"probe", Action::Probe, "BOOK", "the book's moves in a position: SAN, UCI, weight, share"},
    {"tree", Action::Tree, "BOOK", "the book's lines as PGN with variations, each position written once"},
    {"verify", Action::Verify, "BOOK", "every defect with its entry index; the walk from the start position"},
    {"merge", Action::Merge, "BOOK...",
     "every move of the books in one new book, --output FILE, the weights of a move in several added"},
};

// The commands an option applies to.
constexpr unsigned kProbe = 1, kTree = 2, kMerge = 4, kAny = 8;

// The value's name is shown in the usage and tells the suggestions whether a value follows. The
// parser itself does not look at it: it knows --json and --first by name, so another option
// without a value must be added to that test too.
struct OptionRule {
    std::string_view name;
    std::string_view value;  // empty for an option that takes none
    // A sum of the bits above: --fen has 1 + 2 = 3, so probe and tree both take it.
    unsigned commands;
    std::string_view help;
};

// A row's place in this array is also its index in the parser's seen flags, so lookups have to
// point into this very array.
const OptionRule kOptions[] = {
    {"--fen", "FEN", kProbe | kTree, "probe, tree: the position to start from (default: the start position)"},
    {"--moves", "MOVES", kProbe, "probe: moves played first, from --fen or the start, e.g. \"e4 c5 Nf3\""},
    {"--json", "", kProbe, "probe: one line of JSON"},
    {"--depth", "N", kTree, "tree: plies, 1..1000 (default 10)"},
    {"--min-share", "P", kTree, "tree: leave out moves under P percent of their position's weight, 0..100 (default 0)"},
    {"--output", "FILE", kMerge, "merge: the book to write; it may be one of the books read"},
    {"--normalize", "MODE", kMerge,
     "merge: a position whose weights add up past 65535: linear65535 scales it (the default), cap caps each "
     "weight, none writes nothing and fails"},
    {"--first", "", kMerge, "merge: each position's moves from the first book holding it only"},
    {"--help", "", kAny, "show this text"},
    {"--version", "", kAny, "show the version"},
};

// ASCII only and independent of the locale; unlike std::isdigit it is also defined for the
// negative char values that UTF-8 bytes can have.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Info and verify get 0, which matches no option's mask, so "info BOOK --json" is refused as not
// applying to info.
unsigned command_bit(Action action)
{
    switch (action) {
    case Action::Probe:
        return kProbe;
    case Action::Tree:
        return kTree;
    case Action::Merge:
        return kMerge;
    default:
        return 0;
    }
}

// Matches the whole name only, so "--depth=5" is not found. The pointer goes into kOptions itself,
// as callers subtract the array's start to get the index; null means no such option.
const OptionRule *find_option(std::string_view name)
{
    for (const OptionRule &rule : kOptions)
        if (rule.name == name)
            return &rule;
    return nullptr;
}

std::vector<KnownName> known_commands()
{
    // The false says that no value follows a command's name.
    std::vector<KnownName> known;
    for (const CommandRule &rule : kCommands)
        known.push_back({rule.name, false});
    return known;
}

// Only the options the command takes, as another's would be refused next.
std::vector<KnownName> known_options(Action action)
{
    std::vector<KnownName> known;
    // For info the mask is 0 | 8, which leaves just --help and --version to suggest.
    for (const OptionRule &rule : kOptions)
        if (rule.commands & (command_bit(action) | kAny))
            known.push_back({rule.name, !rule.value.empty()});
    return known;
}

// Plain digits, from low to high.
bool parse_whole(std::string_view text, int low, int high, int &value)
{
    // At most nine digits, so the largest number is 999999999, which fits an int and keeps
    // std::stoi from throwing. Signs, spaces and an empty text fail here as well.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), is_digit))
        return false;
    // Written before the range is checked: on false, value may hold the number refused, so callers
    // must not go on with it.
    value = std::stoi(std::string(text));
    return value >= low && value <= high;
}

// Digits with an optional fraction after a point, 0 to 100.
bool parse_percent(std::string_view text, double &value)
{
    // Without a point, find gives npos, whole becomes the entire text and the fraction counts as
    // "0". A second point lands in the fraction and fails the digit test, so "1.2.3" is refused,
    // as are "5." and ".5".
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? "0" : text.substr(point + 1);
    if (whole.empty() || whole.size() > 3 || !std::all_of(whole.begin(), whole.end(), is_digit) || fraction.empty()
        || fraction.size() > 9 || !std::all_of(fraction.begin(), fraction.end(), is_digit))
        return false;
    // The fraction is read as a whole number and divided by ten to its length: "2.5" gives 2 + 5 /
    // 10, and "2.05" gives 2 + 5 / 100, so leading zeros count.
    value = std::stoi(std::string(whole)) + std::stoi(std::string(fraction)) / std::pow(10.0, double(fraction.size()));
    // Three digits before the point let through up to 999, so the bound is needed here: "100.0"
    // passes, "100.1" does not.
    return value <= 100.0;
}

bool parse_normalize(std::string_view text, Normalize &mode)
{
    // Compares with the same names run_merge prints in its report, so the two cannot drift apart.
    // mode is left alone when nothing matches.
    for (const Normalize known : kNormalizeModes)
        if (text == normalize_name(known)) {
            mode = known;
            return true;
        }
    return false;
}

// The FEN's move counters, which the position leaves out; where they are missing or odd, the defaults stay.
void read_counters(const std::string &fen, ToolCommand &command)
{
    // Without --fen the text is empty, no words are found and the command keeps its defaults.
    std::istringstream fields(fen);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    int halfmove = 0, first_move = 0;
    // Both counters are taken or neither: a FEN ending in "12 0" fails on the move number, which
    // starts at 1, and leaves the clock at its default too. Reading into locals first is what
    // makes this hold.
    if (words.size() == 6 && parse_whole(words[4], 0, 9999, halfmove) && parse_whole(words[5], 1, 9999, first_move)) {
        command.halfmove_clock = halfmove;
        command.first_move = first_move;
    }
}

// The moves of MOVES played from position, read as the builder reads a game's movetext (move numbers, checks
// and other notations allowed); what is wrong, or nothing.
std::string play_moves(Position &position, const std::string &text)
{
    // The reader hands over games through a callback, and finish is needed for a game that the end
    // of the text closes. Each game is copied into the list, as it is used after the callback has
    // returned.
    PgnReader reader;
    std::vector<PgnGame> games;
    const auto keep = [&](const PgnGame &game) { games.push_back(game); };
    reader.feed(text.data(), text.size(), keep);
    reader.finish(keep);
    // Only one line of moves can lead to a position, so a second game is an error, while an empty
    // text leaves the position as it was.
    if (games.size() > 1)
        return "--moves holds more than one game";
    if (games.empty())
        return {};
    const PgnGame &game = games.front();
    // Each token is parsed in the position its predecessors left, so order matters: in "e4 c5
    // Nf3", c5 is read with Black to move. On an error the moves before it stay played in
    // position, and the caller must treat it as unusable.
    for (std::size_t i = 0; i < game.tokens.size(); ++i) {
        const std::string token(game.text(game.tokens[i]));
        // Counts single moves from 1, not move numbers: in "e4 c5 Nf3" the knight's move is move
        // 3.
        const std::string where = "--moves: move " + std::to_string(i + 1) + " \"" + token + "\"";
        if (game.tokens[i].kind != TokenKind::Move)
            return where + " is not a move";
        std::string why;
        // The token is tried as written first. Only if that fails is it rewritten into standard
        // notation and tried again, so a move that is already readable is never reinterpreted.
        std::optional<Move> move = position.parse_move(token, &why);
        if (!move)
            if (const std::optional<std::string> standard = standard_move_text(token))
                move = position.parse_move(*standard, &why);
        if (!move)
            return where + ": " + why + " in " + position.fen();
        position.play(*move);
    }
    // Asked after the moves, so a move that cannot be played is reported ahead of an unclosed
    // comment or variation.
    if (game.unclosed)
        return std::string("--moves: a ") + (game.unclosed == '{' ? "comment" : "variation") + " is never closed";
    return {};
}

// "1 entry", "2 entries".
std::string counted(std::uint64_t count, const char *one, const char *many)
{
    // Only 1 takes the singular; 0 reads "0 entries".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Goes through u8path because the paths are UTF-8, which Windows would otherwise read in its own
// code page. "books/a.bin" gives "a.bin".
std::string book_name(const std::string &path) { return std::filesystem::u8path(path).filename().u8string(); }

std::string synopsis(const std::string &program) { return "Usage: " + program + " COMMAND BOOK [options]"; }

// Reports defects but still returns kExitOk; verify is the command whose exit code tells whether
// the book is sound.
int run_info(BookFile &book, std::ostream &out)
{
    DefectLog log;
    const BookSummary summary = scan_book(book, log);
    out << "book:      " << book.path() << "\n"
        << "size:      " << summary.size << " bytes, " << counted(summary.entries, "entry", "entries") << "\n"
        << "positions: " << summary.positions
        << (summary.keys_in_order() ? "" : " runs of one key (the keys are out of order, so some positions repeat)")
        << "\n"
        << "weights:   largest " << summary.largest_weight << ", sum " << summary.weight_sum << "\n"
        << "order:     ";
    // The cases go from the gravest down, and each relies on the ones before it. Weights 3, 5 in
    // one position count against the weight order; weights 5, 5 with the higher move code first
    // only against the order of ties.
    if (!summary.keys_in_order())
        out << "keys out of order at " << counted(summary.keys_out_of_order, "entry", "entries") << ", first at entry "
            << summary.first_out_of_order << "\n";
    else if (summary.in_builder_order())
        out << "by key, then weight down, then move code up, as ZELKOR-Book-Builder writes\n";
    else if (summary.off_weight_order == 0)
        out << "by key, then weight down; in " << counted(summary.off_tie_order, "position", "positions")
            << " moves of equal weight are not by move code up (as other makers leave them)\n";
    else
        out << "by key; in " << counted(summary.off_weight_order, "position", "positions")
            << " the moves are not by weight down (readers take them in any order)\n";
    out << "sound:     ";
    if (log.total() == 0)
        out << "yes (verify also checks each move against its position)\n";
    else
        out << "no: " << log.tally() << " (verify lists them)\n";
    return kExitOk;
}

int run_verify(BookFile &book, std::ostream &out)
{
    DefectLog log;
    // The scan and the walk add to the same log, so nothing is printed from it until both are
    // done.
    const BookSummary summary = scan_book(book, log);
    WalkCount walk;
    // The walk finds positions by searching the keys, which gives wrong answers when they are out
    // of order. It is skipped then, and walk is not used below.
    if (summary.keys_in_order())
        walk = walk_book(book, log);
    for (const std::string &line : log.shown())
        out << line << "\n";
    // The log counts more defects than it keeps lines for; the difference is told here, so a long
    // list is not taken for the whole.
    if (log.total() > log.shown().size())
        out << "... and " << log.total() - log.shown().size() << " more\n";
    out << "checked:   " << counted(summary.entries, "entry", "entries") << " in "
        << counted(summary.positions, "position", "positions") << "\n";
    // Unreachable entries are what the walk left over: 100 entries with 97 reached leave 3. They
    // are reported here without changing the verdict.
    if (summary.keys_in_order())
        out << "walk:      from the start position, " << counted(walk.positions, "position", "positions") << " and "
            << counted(walk.entries, "entry", "entries") << " reached; "
            << counted(summary.entries - walk.entries, "entry", "entries") << " unreachable\n";
    else
        out << "walk:      not made: searching the book needs its keys in order\n";
    // An empty book gets a note and is not counted as a defect here, so the exit code still
    // depends on the log alone.
    if (summary.entries == 0)
        out << "note:      the book has no entries\n";
    if (log.total() == 0) {
        out << "sound:     yes, no defect\n";
        return kExitOk;
    }
    out << "defects:   " << log.tally() << "\n";
    return kExitFailed;
}

int run_merge(const ToolCommand &command, std::ostream &out)
{
    MergeOptions options;
    options.books = command.books;
    options.output = command.output;
    options.normalize = command.normalize;
    options.first_only = command.first_only;
    // The merge is complete when this returns; if it throws, no report line is written and
    // run_tool_command prints the error.
    const MergeTally tally = merge_books(options);
    out << "read:      " << counted(command.books.size(), "book", "books") << ", "
        << counted(tally.entries_read, "entry", "entries") << "\n"
        << "written:   " << command.output << ", " << counted(tally.entries, "entry", "entries") << " in "
        << counted(tally.positions, "position", "positions") << "\n";
    // This line and the two kinds below appear only when their counts are not zero, so a plain
    // merge reports just what was read and written.
    if (tally.scaled)
        out << "scaled:    " << counted(tally.scaled, "position", "positions") << " whose weights added up past 65535, "
            << "by " << normalize_name(command.normalize) << "\n";
    if (tally.not_first)
        out << "first:     " << counted(tally.not_first, "entry", "entries")
            << " of positions an earlier book holds left out\n";
    if (tally.weight_zero || tally.impossible)
        out << "left out:  " << counted(tally.weight_zero, "move", "moves") << " of weight 0, "
            << counted(tally.impossible, "entry", "entries") << " of move codes no position could have\n";
    return kExitOk;
}

// Shared by the book and the counts tree, which differ only in the title: of "Book tree of " and a
// book "books/a.bin" make "Book tree of a.bin". The counters fit the starting position because
// tree does not accept --moves.
TreeOptions tree_options(const ToolCommand &command, const char *of)
{
    TreeOptions options;
    options.depth = command.depth;
    options.min_share = command.min_share;
    options.fen_tag = command.fen_given;
    options.first_move = command.first_move;
    options.halfmove_clock = command.halfmove_clock;
    options.event = of + book_name(command.books.front());
    return options;
}

// info, probe and tree on a counts file; every block info reads is checked.
int run_on_counts(const ToolCommand &command, std::ostream &out)
{
    CountsReader counts(std::filesystem::u8path(command.books.front()));
    switch (command.action) {
    case Action::Info: {
        // Adds one where the key changes, which needs equal keys side by side: keys 7, 7, 9 make 2
        // positions. The test for zero counts the first pair even if its key is 0, the value
        // last_key starts with.
        std::uint64_t positions = 0, last_key = 0;
        merge_pairs({&counts}, [&](const PairTotals &pair) {
            positions += positions == 0 || pair.key != last_key;
            last_key = pair.key;
        });
        const CountsHeader &header = counts.header();
        const PairTotals &games = counts.totals();
        // A file without pairs shows 0.00 instead of dividing by zero; 1000 bytes for 400 pairs
        // show 2.50.
        char per_pair[32];
        std::snprintf(per_pair, sizeof per_pair, "%.2f",
                      counts.pairs() ? double(counts.file_bytes()) / double(counts.pairs()) : 0.0);
        out << "counts:    " << command.books.front() << "\n"
            << "size:      " << counts.file_bytes() << " bytes, " << counted(counts.pairs(), "pair", "pairs") << " in "
            << counted(counts.blocks(), "block", "blocks") << ", " << per_pair << " bytes a pair\n"
            << "counted:   " << counted(header.games, "game", "games") << ", max-ply " << header.max_ply << ", side "
            << side_name(header.side) << ", " << (header.filters.empty() ? "no filters" : header.filters) << "\n"
            << "positions: " << positions << "\n"
            << "moves:     " << games.count() << " played: " << games.wins << " won, " << games.draws << " drawn, "
            << games.losses << " lost, " << games.unknown << " of unknown result, by the side that played them\n"
            << "sound:     yes (every block's checksum and the totals checked)\n";
        return kExitOk;
    }
    // The position can be dereferenced because parse_tool_command sets it for probe and tree, or
    // else returns Invalid.
    case Action::Probe:
        write_counts_probe(out, *command.position, position_counts(counts, *command.position), command.json);
        return kExitOk;
    // Only tree gets here, as run_checked handles help, version and merge earlier and keeps verify
    // away from counts files.
    default:
        write_tree(
            out, [&counts](const Position &position) { return position_counts(counts, position).distinct(); },
            *command.position, tree_options(command, "Counts tree of "));
        return kExitOk;
    }
}

int run_checked(const ToolCommand &command, std::ostream &out, const std::string &program)
{
    // Help and version return first because they may come without a book, and books.front() below
    // needs one.
    switch (command.action) {
    case Action::Help:
        out << tool_usage_text(program);
        return kExitOk;
    case Action::Version:
        out << tool_version_text();
        return kExitOk;
    case Action::Invalid:
        return kExitUsage;
    default:
        break;
    }
    // Merge has several books and opens them itself, so it leaves before the code that looks at
    // the first book only.
    if (command.action == Action::Merge)
        return run_merge(command, out);
    // Verify is for Polyglot books alone: a counts file given to it is opened as a book below. The
    // other commands choose by the file's content, not by an option.
    if (command.action != Action::Verify && looks_like_counts_file(std::filesystem::u8path(command.books.front())))
        return run_on_counts(command, out);
    BookFile book(command.books.front());
    // Comes before any handler, so that a file that cannot be a book ends the command before a
    // report is begun.
    book.check_shape();
    switch (command.action) {
    case Action::Info:
        return run_info(book, out);
    case Action::Probe:
        write_probe(out, *command.position, position_moves(book, *command.position), command.json);
        return kExitOk;
    case Action::Tree:
        write_tree(
            out, [&book](const Position &position) { return position_moves(book, position).distinct; },
            *command.position, tree_options(command, "Book tree of "));
        return kExitOk;
    // Verify is the one action left here.
    default:
        return run_verify(book, out);
    }
}

} // namespace

// Reads from left to right and stops at the first error. The book and position checks wait until
// the end, since options and operands after the command may come in any order.
ToolCommand parse_tool_command(const std::vector<std::string> &args)
{
    ToolCommand command;
    // Returns a copy of the command with what was parsed so far; only action and error mean
    // anything in it.
    const auto invalid = [&](std::string message) {
        command.action = Action::Invalid;
        command.error = std::move(message);
        return command;
    };
    if (args.empty())
        return invalid("a command is needed: info, probe, tree, verify or merge");

    constexpr std::size_t kOptionCount = std::size(kOptions);
    bool seen[kOptionCount] = {};
    std::string fen, moves;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Tested before the command name, so "--help" works alone, and "probe --help" needs no
        // book. An earlier error still wins: "bogus --help" is an unknown command.
        if (arg == "--help" || arg == "--version") {
            command.action = arg == "--help" ? Action::Help : Action::Version;
            return command;
        }
        if (i == 0) {
            const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                            [&](const CommandRule &rule) { return rule.name == arg; });
            if (known == std::end(kCommands))
                return invalid("unknown command \"" + arg + "\": the commands are info, probe, tree, verify and merge"
                               + did_you_mean(arg, known_commands()));
            // Has to be known before any option is read, because options are checked against it;
            // hence the command comes first.
            command.action = known->action;
            continue;
        }
        const OptionRule *rule = find_option(arg);
        if (!rule) {
            // A lone "-" passes as a path. A longer one that starts with a dash is taken for an
            // option, so such a file has to be given as "./-name".
            if (arg.size() > 1 && arg[0] == '-')
                return invalid("unknown option \"" + arg + "\"" + did_you_mean(arg, known_options(command.action)));
            // A second operand is often a mistyped option without its dashes, so the message can
            // suggest one.
            if (!command.books.empty() && command.action != Action::Merge)
                return invalid("unexpected argument \"" + arg + "\": one book at a time"
                               + did_you_mean(arg, known_options(command.action)));
            command.books.push_back(arg);
            continue;
        }
        if (!(rule->commands & command_bit(command.action)))
            return invalid(arg + " does not apply to " + args[0]);
        // find_option returned a pointer into kOptions, so the difference is the row's index.
        const std::size_t index = std::size_t(rule - kOptions);
        if (seen[index])
            return invalid("option " + arg + " is given twice");
        seen[index] = true;
        if (rule->name == "--json" || rule->name == "--first") {
            (rule->name == "--json" ? command.json : command.first_only) = true;
            continue;
        }
        if (i + 1 >= args.size())
            return invalid("option " + arg + " needs a value");
        // Takes the next argument whatever it looks like and steps past it: "--fen --help" uses
        // "--help" as the FEN and shows no help.
        const std::string &value = args[++i];
        // The FEN and the moves are only stored here, as --moves may come before the --fen it is
        // played from. In the tests joined with a parser, success makes the condition false:
        // "--depth 5" sets the depth, then falls through the remaining names without matching one.
        if (rule->name == "--fen") {
            fen = value;
            command.fen_given = true;
        } else if (rule->name == "--moves")
            moves = value;
        else if (rule->name == "--depth" && !parse_whole(value, 1, 1000, command.depth))
            return invalid("--depth must be a whole number from 1 to 1000, not \"" + value + "\"");
        else if (rule->name == "--min-share" && !parse_percent(value, command.min_share))
            return invalid("--min-share must be a number from 0 to 100, such as 5 or 2.5, not \"" + value + "\"");
        else if (rule->name == "--output")
            command.output = value;
        else if (rule->name == "--normalize" && !parse_normalize(value, command.normalize))
            return invalid("--normalize must be linear65535, cap or none, not \"" + value + "\"");
    }
    if (command.books.empty())
        return invalid(command.action == Action::Merge ? "the books to merge are missing: merge BOOK... --output FILE"
                                                       : "the book to read is missing: " + args[0] + " BOOK");
    if (std::any_of(command.books.begin(), command.books.end(), [](const std::string &book) { return book.empty(); }))
        return invalid("the book's path must not be empty");
    // The seen flag tells a missing --output from one given as an empty text, which gets its own
    // message below.
    if (command.action == Action::Merge && !seen[std::size_t(find_option("--output") - kOptions)])
        return invalid("merge needs --output FILE, the book to write");
    if (command.action == Action::Merge && command.output.empty())
        return invalid("the output's path must not be empty");

    if (command.action == Action::Probe || command.action == Action::Tree) {
        std::string why;
        // Whether --fen was given decides, not whether its text is empty, so an empty FEN is
        // parsed and not quietly replaced by the start position.
        command.position = command.fen_given ? Position::from_fen(fen, &why) : Position::start();
        if (!command.position)
            return invalid("--fen: " + why);
        read_counters(fen, command);
        // Played in place on the command's position, so the handlers see the position after the
        // moves. For tree the text is empty and nothing is played.
        if (std::string error = play_moves(*command.position, moves); !error.empty())
            return invalid(error);
    }
    return command;
}

int run_tool_command(const ToolCommand &command, std::ostream &out, std::ostream &err, const std::string &program)
{
    // The caller's exception mask is put back on every path that returns from here, as the stream
    // belongs to the caller.
    const std::ios::iostate exceptions = out.exceptions();
    int code = kExitOk;
    // Cleared so that a failed write does not report the reason of some earlier, unrelated
    // failure.
    errno = 0;
    try {
        // A write that fails (a full disk, /dev/full) ends the command there, so that output cut short never
        // passes for whole.
        out.exceptions(std::ios::badbit | std::ios::failbit);
        code = run_checked(command, out, program);
        // Flushed inside the try, because buffered text may fail only now, and that must change
        // the exit code too.
        out.flush();
    } catch (const std::ios_base::failure &) {
        // Copied at once, as later calls may change errno. This handler has to precede the next
        // one: ios_base::failure is itself a runtime_error.
        const int reason = errno;
        out.exceptions(exceptions);
        err << "Error: cannot write the output" << (reason ? std::string(": ") + std::strerror(reason) : "") << "\n";
        return kExitFailed;
    } catch (const std::runtime_error &e) {  // a book's, or a counts file's
        // Restoring the mask before the flush keeps a failing flush from throwing out of the
        // handler, unless the caller's mask asks for it. The flush puts the output written so far
        // ahead of the error line.
        out.exceptions(exceptions);
        out.flush();
        err << "Error: " << e.what() << "\n";
        return kExitFailed;
    } catch (const std::bad_alloc &) {
        out.exceptions(exceptions);
        err << "Error: not enough memory\n";
        return kExitFailed;
    }
    out.exceptions(exceptions);
    return code;
}

std::string tool_usage_text(const std::string &program)
{
    std::string usage = synopsis(program)
                        + "\n"
                          "Looks inside a Polyglot opening book, never writing to it; merge writes a new one.\n"
                          "\n"
                          "Commands:\n";
    // Names and help come from the tables, so a new row shows up without a change here.
    for (const CommandRule &rule : kCommands)
        usage += usage_line(std::string(rule.name) + " " + std::string(rule.operands), rule.help);
    usage += "\nOptions:\n";
    for (const OptionRule &rule : kOptions)
        usage +=
            usage_line(std::string(rule.name) + (rule.value.empty() ? "" : " " + std::string(rule.value)), rule.help);
    // The codes are written by hand and must be kept in step with the kExit constants.
    return usage
           + "\n"
             "Exit codes: 0 done (verify: no defect); 1 verify found defects, or a book cannot be read,\n"
             "is no Polyglot book or (merge) is out of key order, or the output cannot be written, or\n"
             "merge's weights pass 65535 with --normalize none; 2 bad command line.\n";
}

std::string tool_short_usage(const std::string &program)
{
    return synopsis(program) + " (see " + program + " --help)\n";
}

std::string tool_version_text() { return std::string("ZELKOR-Book-Tool ") + ZBOOK_VERSION + "\n"; }

} // namespace zbook::tool
