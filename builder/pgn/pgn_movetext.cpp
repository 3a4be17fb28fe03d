/*
 * Maps result marks to a GameResult and rewrites other move spellings in one form, each giving
 * nullopt where it has nothing to offer.
 */
#include "pgn/pgn_reader.h"

#include "pgn/pgn_movetext.h"

#include <algorithm>

namespace zbook {

using namespace pgn_movetext;

std::optional<GameResult> parse_result(std::string_view text)
{
    if (text == "1-0")
        return GameResult::WhiteWins;
    if (text == "0-1")
        return GameResult::BlackWins;
    // The last form is the half sign, U+00BD in UTF-8, on both sides.
    if (text == "1/2-1/2" || text == "1/2" || text == "\xC2\xBD-\xC2\xBD")
        return GameResult::Draw;
    if (text == "*")
        return GameResult::Unknown;
    return std::nullopt;
}

std::optional<std::string> standard_move_text(std::string_view token)
{
    std::string text;
    for (std::size_t i = 0; i < token.size();) {
        if (const char letter = figurine_letter(token, i)) {
            // A pawn's figurine is dropped, as pawn moves carry no letter.
            if (letter != 'P')
                text.push_back(letter);
            i += 3;
        } else {
            text.push_back(token[i++]);
        }
    }
    // Measured after figurines became letters, so a figurine queen in "e8(♕)" already reads
    // "e8(Q)" and ends as "e8=Q".
    const std::size_t n = text.size();
    if (text == "o-o" || text == "o-o-o") {
        std::replace(text.begin(), text.end(), 'o', 'O');
    } else if (n > 2 && ends_with(text, "ep")) {
        text.resize(n - 2);
    } else if (n > 2 && text[n - 2] == '/' && is_promotion_letter(text[n - 1])) {
        text[n - 2] = '=';
    } else if (n > 3 && text[n - 3] == '(' && text[n - 1] == ')' && is_promotion_letter(text[n - 2])) {
        text[n - 3] = '=';
        text.pop_back();
    }
    // Nullopt means the token already stood in this form.
    if (text == token)
        return std::nullopt;
    return text;
}

} // namespace zbook
