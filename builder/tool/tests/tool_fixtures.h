#pragma once
// For the book tool's tests: keys and move codes worked out by our chess code, books written entry by entry, and
// the tool's commands run in this process.
#include "book/book_planner.h"
#include "chess/position.h"
#include "tool/tool_command.h"

#include <QtTest>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tool_fixtures {

// The position after moves given as one text of SAN or coordinate tokens.
inline zbook::Position position_after(const std::string &moves)
{
    zbook::Position position = zbook::Position::start();
    std::istringstream tokens(moves);
    for (std::string token; tokens >> token;) {
        const std::optional<zbook::Move> move = position.parse_move(token);
        if (!move)
            qFatal("fixture move %s is not legal", token.c_str());
        position.play(*move);
    }
    return position;
}

inline std::uint64_t key_after(const std::string &moves) { return position_after(moves).key(); }

// A code from its squares, as stored: "e2e4", "e7e8q"; no legality asked.
inline std::uint16_t code(const std::string &text)
{
    const auto square = [&](std::size_t at) { return (text[at] - 'a') + 8 * (text[at + 1] - '1'); };
    int promotion = 0;
    if (text.size() > 4)
        promotion = int(std::string(" nbrq").find(text[4]));
    return std::uint16_t(square(2) | square(0) << 6 | promotion << 12);
}

// The entry of a legal move after moves.
inline zbook::BookEntry entry(const std::string &moves, const std::string &move, std::uint16_t weight = 1)
{
    zbook::Position position = position_after(moves);
    const std::optional<zbook::Move> parsed = position.parse_move(move);
    if (!parsed)
        qFatal("fixture move %s is not legal", move.c_str());
    return {position.key(), position.polyglot_move(*parsed), weight};
}

inline void write_book(const std::string &path, const std::vector<zbook::BookEntry> &entries,
                       const std::string &tail = {})
{
    std::string bytes;
    zbook::append_entries(bytes, entries);
    std::ofstream(path, std::ios::binary) << bytes << tail;
}

inline std::vector<zbook::BookEntry> in_book_order(std::vector<zbook::BookEntry> entries)
{
    std::sort(entries.begin(), entries.end(), zbook::before_in_book);
    return entries;
}

struct ToolRun {
    int exit_code = -1;
    std::string out, err;
};

inline ToolRun run_tool(const std::vector<std::string> &args)
{
    const zbook::tool::ToolCommand command = zbook::tool::parse_tool_command(args);
    ToolRun run;
    if (command.action == zbook::tool::ToolCommand::Action::Invalid) {
        run.exit_code = zbook::tool::kExitUsage;
        run.err = command.error;
        return run;
    }
    std::ostringstream out, err;
    run.exit_code = zbook::tool::run_tool_command(command, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The line of out that begins with label ("sound:"), without it, trimmed.
inline QString line_of(const std::string &out, const QString &label)
{
    for (const QString &line : QString::fromStdString(out).split('\n'))
        if (line.startsWith(label))
            return line.mid(label.size()).trimmed();
    return {};
}

} // namespace tool_fixtures
