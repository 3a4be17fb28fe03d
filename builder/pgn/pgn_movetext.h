#pragma once
// The forms a move token's text takes: move numbers glued in front, annotations behind, figurines and the other
// writers' promotions. Inline, as the reader looks at most tokens with them.
#include "pgn/pgn_bytes.h"

#include <cstddef>
#include <string_view>

namespace zbook::pgn_movetext {

inline bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Drops trailing "!", "?", "+", "#" and "e.p." in any mix, as in "exd6e.p.+" or "Nf3+!?".
inline std::string_view strip_annotations(std::string_view text)
{
    for (;;) {
        if (!text.empty() && (text.back() == '!' || text.back() == '?' || text.back() == '+' || text.back() == '#'))
            text.remove_suffix(1);
        else if (ends_with(text, "e.p."))
            text.remove_suffix(4);
        else
            return text;
    }
}

inline bool is_promotion_letter(char c)
{
    return c == 'Q' || c == 'R' || c == 'B' || c == 'N' || c == 'q' || c == 'r' || c == 'b' || c == 'n';
}

// The piece letter of a chess figurine (U+2654 to U+265F) at text[i], 'P' for a pawn, 0 for none.
inline char figurine_letter(std::string_view text, std::size_t i)
{
    if (text.size() - i < 3 || text[i] != '\xE2' || text[i + 1] != '\x99')
        return 0;
    const unsigned char c = static_cast<unsigned char>(text[i + 2]);
    return c >= 0x94 && c <= 0x9F ? "KQRBNP"[(c - 0x94) % 6] : 0;
}

// What a glued "( )" may hold for it to be a promotion rather than a variation.
inline bool is_promotion_piece(std::string_view text)
{
    if (text.size() == 3) {
        const char letter = figurine_letter(text, 0);
        return letter && letter != 'K' && letter != 'P';
    }
    return text.size() == 1 && is_promotion_letter(text[0]);
}

// Drops a move number ("12.", "12...") glued in front; a token of digits alone is a move number.
inline std::string_view strip_move_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && pgn_bytes::is_digit(text[i]))
        ++i;
    if (i == text.size())
        return {};
    if (text[i] != '.')
        return text;
    while (i < text.size() && text[i] == '.')
        ++i;
    return text.substr(i);
}

// Whether the token may be a pawn move onto the last rank, the only move a glued "(Q)" can be the promotion of:
// it begins with a file (or a pawn figurine) and ends on rank 1 or 8.
inline bool may_promote(std::string_view token)
{
    const std::string_view move = strip_move_number(token);
    const bool pawn = !move.empty() && ((move[0] >= 'a' && move[0] <= 'h') || figurine_letter(move, 0) == 'P');
    return pawn && (move.back() == '1' || move.back() == '8');
}

} // namespace zbook::pgn_movetext
