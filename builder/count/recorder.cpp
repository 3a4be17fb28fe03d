#include "count/recorder.h"

#include "chess/position.h"
#include "input/printable.h"

#include <optional>

namespace zbook {
namespace {

// Plies whose moves most games of a database share.
constexpr int kCommonPlies = 10;
// A tag value longer than this is quoted in a message by its first bytes only.
constexpr std::size_t kQuotedBytes = 60;
// Longer than any FEN of a legal position, with room for blanks and long move counters.
constexpr std::uint64_t kMaxFenLength = 128;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z change, so 'A' (65) becomes 'a' (97) and the bytes of UTF-8 letters must
        // match exactly, whatever the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// One of the names exports give standard chess in the Variant tag, blanks around it and letter case aside.
bool is_standard_chess(std::string_view name)
{
    // A name of nothing but blanks ends up empty here, matches none of the names below and so
    // counts as another variant.
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    for (std::string_view standard : {"standard", "chess", "normal", "from position"})
        if (equals_ignoring_ascii_case(name, standard))
            return true;
    return false;
}

// How the game ended for White.
Outcome white_outcome(GameResult result)
{
    switch (result) {
    case GameResult::WhiteWins:
        return Outcome::Win;
    case GameResult::BlackWins:
        return Outcome::Loss;
    case GameResult::Draw:
        return Outcome::Draw;
    default:
        return Outcome::Unknown;
    }
}

Outcome other_side(Outcome outcome)
{
    return outcome == Outcome::Win ? Outcome::Loss : outcome == Outcome::Loss ? Outcome::Win : outcome;
}

// The move a token gives, read as written or else in standard notation; Move() with *why set when neither
// reads. The shortcut's Move is taken as it is, never put in an optional: the compiler kept one in memory,
// stored by parts and read whole, a stall at every move.
Move read_move(const Position &position, std::string_view text, const char **why)
{
    if (const Move move = position.parse_common_move(text); move != Move())
        return move;
    if (const std::optional<Move> move = position.parse_move_in_full(text, why))
        return *move;
    if (const std::optional<std::string> standard = standard_move_text(text))
        if (const std::optional<Move> move = position.parse_move(*standard, why))
            return *move;
    return Move();
}

GameOutcome problem(GameStatus status, std::uint64_t line, std::string reason, std::string kind = {})
{
    return GameOutcome{status, line, std::move(reason), std::move(kind)};
}

// A tag value in quotes for a message; a long one as its first bytes, marked cut, and its length.
std::string quoted(const PgnGame::TagValue &value)
{
    // The full length decides, not that of the kept part, so a value the reader cut is not shown
    // as if it were complete.
    if (value.full_length <= kQuotedBytes)
        return "\"" + printable(value.kept) + "\"";
    return "\"" + printable(value.kept.substr(0, kQuotedBytes)) + "...\" (" + std::to_string(value.full_length) +
           " bytes)";
}

// A comment or variation that ran over tag lines read the games there as its text, and their moves as this
// game's: the game is damaged where it opened.
GameOutcome overrun_problem(const PgnGame &game)
{
    const std::uint64_t lines = game.overrun_tag_lines;
    return problem(GameStatus::Damaged, game.overrun_line,
                   std::string(game.overrun == '{' ? "comment" : "variation") + " opened here runs over "
                       + std::to_string(lines) + (lines == 1 ? " tag line" : " tag lines")
                       + "; the games there are read as its text");
}

// A fault after such a comment or variation opened may lie in the games it took in, not in this one.
GameOutcome move_problem(const PgnGame &game, const PgnToken &token, std::string reason)
{
    if (game.overrun && token.line > game.overrun_line)
        return overrun_problem(game);
    return problem(GameStatus::Damaged, token.line, std::move(reason));
}

} // namespace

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

const std::vector<std::string> &recorded_tags()
{
    // record_game looks up FEN and Variant by name. A tag it comes to need must be added here too,
    // or a reader that keeps only these would drop it.
    static const std::vector<std::string> names{"FEN", "Variant", "Result"};
    return names;
}

GameOutcome record_game(const PgnGame &game, const RecordRules &rules, PairTable &pairs)
{
    const std::optional<PgnGame::TagValue> variant = game.tag_value("Variant");
    if (variant && (variant->cut() || !is_standard_chess(variant->kept))) {
        std::string reason = "variant " + quoted(*variant) + " is not standard chess";
        return problem(GameStatus::Skipped, game.first_line, reason, reason);
    }

    std::optional<Position> position = Position::start();
    if (std::optional<PgnGame::TagValue> fen = game.tag_value("FEN")) {
        std::string why;
        if (fen->full_length > kMaxFenLength)
            why = "bad FEN: too long to be a FEN";
        position = why.empty() ? Position::from_fen(fen->kept, &why) : std::nullopt;
        if (!position) {
            const std::string kind = why.empty() ? std::string("bad FEN") : why;
            return problem(GameStatus::Skipped, game.first_line, kind + " " + quoted(*fen), kind);
        }
    }

    // By the mover's colour, and read once: the loop's stores into the table could otherwise change them.
    const Outcome white = white_outcome(game.result());
    const std::uint64_t game_of[2] = {PackedPair::one_game(white), PackedPair::one_game(other_side(white))};
    const bool recorded[2] = {rules.side != SideFilter::Black, rules.side != SideFilter::White};
    const int max_ply = rules.max_ply;
    int ply = 0;
    for (const PgnToken &token : game.tokens) {
        if (ply >= max_ply || token.kind == TokenKind::NullMove)
            break;
        const std::string_view text = game.text(token);
        if (token.kind == TokenKind::Unreadable)
            return move_problem(game, token, "unreadable move \"" + printable(text) + "\"");
        const char *why = nullptr;
        const Move move = read_move(*position, text, &why);
        if (move == Move())
            return move_problem(game, token,
                                std::string(why ? why : "unreadable move") + " \"" + printable(text) + "\"");
        ++ply;
        const Color mover = position->side_to_move();
        const std::uint64_t key = position->key();
        const std::uint16_t code = position->polyglot_move(move);
        const bool common = ply <= kCommonPlies;
        // The position after the ply limit is never looked at.
        if (ply < max_ply)
            position->play(move);
        if (recorded[mover]) {
            if (common)
                pairs.add_common(key, code, game_of[mover]);
            else
                pairs.add(key, code, game_of[mover]);
        }
    }

    if (game.unclosed == '{')
        return problem(GameStatus::Damaged, game.unclosed_line, "comment never closed: the rest of the file is lost");
    if (game.unclosed == '(' && game.unclosed_until_tag_line)
        return problem(GameStatus::Damaged, game.unclosed_line, "variation never closed before the next tag line");
    if (game.unclosed == '(')
        return problem(GameStatus::Damaged, game.unclosed_line, "variation never closed: the rest of the file is lost");
    if (game.overrun)
        return overrun_problem(game);
    return GameOutcome{};
}

} // namespace zbook
