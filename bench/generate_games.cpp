// Writes a PGN database of generated games, for benchmarks: the same seed and count give the same bytes.
#include "game_generator.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Turns the command line into a seed, a game count and options, then has write_games stream the
// games to a file or standard output. Arguments are all checked before the output is opened, so a
// usage error leaves an existing file untouched. The exit status is 0 for success or help, 1 for a
// failed write and 2 for bad usage.
const char USAGE[] = "usage: generate_games --games N [--seed S] [--clock] [--eval] [-o FILE]\n"
                     "  --games N  how many games (distinct, numbered from 0)\n"
                     "  --seed S   which database (default 1)\n"
                     "  --clock    a lichess-style { [%clk 0:03:00] } after every move\n"
                     "  --eval     [%eval 0.25] after every move\n"
                     "  -o FILE    write to FILE instead of standard output\n";

bool parse_count(const char *text, std::uint64_t &value) {
    // Nineteen digits at most, since even 9999999999999999999 fits in 64 bits and the sum below
    // can't overflow.
    if (!*text || std::strlen(text) > 19)
        return false;
    value = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + std::uint64_t(*c - '0');
    }
    return true;
}

int usage_error(const std::string &message) {
    std::fprintf(stderr, "generate_games: %s\n%s", message.c_str(), USAGE);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::uint64_t games = 0, seed = 1;
    // Kept apart from the count because --games 0 is accepted.
    bool games_given = false;
    zbook::gamegen::GeneratorOptions options;
    const char *output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option lacking its value matches no branch below and is reported as unexpected.
        const bool has_value = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--clock") {
            options.clock = true;
        } else if (arg == "--eval") {
            options.eval = true;
        } else if (arg == "--games" && has_value) {
            if (!parse_count(argv[++i], games))
                return usage_error("--games takes a number");
            games_given = true;
        } else if (arg == "--seed" && has_value) {
            if (!parse_count(argv[++i], seed))
                return usage_error("--seed takes a number");
        } else if (arg == "-o" && has_value) {
            output = argv[++i];
        } else {
            return usage_error("unexpected argument '" + arg + "'");
        }
    }
    if (!games_given)
        return usage_error("--games is required");

    std::ios::sync_with_stdio(false);
    std::ofstream file;
    if (output) {
        // Binary mode keeps newlines untranslated, so the bytes are alike on every platform.
        file.open(output, std::ios::binary);
        if (!file)
            return std::fprintf(stderr, "generate_games: cannot write %s\n", output), 1;
    }
    std::ostream &out = output ? file : std::cout;
    // The flush pushes out what is still buffered, so a late error such as a full disk still gives
    // status 1.
    if (!zbook::gamegen::write_games(out, seed, games, options) || !out.flush())
        return std::fprintf(stderr, "generate_games: writing failed\n"), 1;
    return 0;
}
