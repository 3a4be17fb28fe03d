#pragma once
// The reader's movetext tokens: the scanners of its token states and how a token is kept or ends the game. A part
// of pgn_reader.cpp, included there alone, whose run() must see every scanner to compile to one loop.
#include "pgn/pgn_bytes.h"
#include "pgn/pgn_movetext.h"
#include "pgn/pgn_reader.h"

#include <algorithm>
#include <cstring>

namespace zbook {

using namespace pgn_bytes;
using namespace pgn_movetext;

// Past the token limit only the end of the game matters, so tokens that cannot be a termination marker, and the
// blanks between them, are passed over without being kept; anything else, a line end included, goes back to the
// ordinary scanners. p is at the first byte of such a token.
inline const PgnReader::Byte *PgnReader::skip_tokens(const Byte *p, const Byte *end)
{
    begin_movetext(line_);
    const Byte *const first = p;
    for (p = find_skip_stop(p + 1, end); p < end; p = find_skip_stop(p + 1, end)) {
        const Byte c = *p;
        const bool token_start = is_blank(p[-1]);
        if (token_start && kMarkerStart[c]) {
            if (!may_begin_marker(p, end))
                continue;  // a move number
            state_ = State::Between;
            return p;
        }
        if (!kSkipStop[c])
            continue;  // a byte the vector scan stops at to be quick
        if (c == '\n' && p + 1 < end &&
            (is_ascii_letter(p[1]) || (is_digit(char(p[1])) && !may_begin_marker(p + 1, end)))) {
            // The moves go on on the next line, and a line start means nothing to a move or a move number.
            count_line_end(p);
            continue;
        }
        if (c == '(' && !token_start) {
            // Glued to a token: perhaps its promotion piece, so the token is taken up the ordinary way.
            start_token();
            const Byte *begin = token_begin(first, p);
            append_token(begin, std::size_t(p - begin));
            variation_line_ = line_;
            paren_length_ = 0;
            state_ = State::GluedParen;
            return p + 1;
        }
        if (c == '{') {
            // A comment, as a clock's after every move of a large server's games, is passed over here too; what
            // follows it goes on with the skip when it cannot begin a marker.
            open_comment(State::Between);
            p = scan_comment(p + 1, end);
            if (state_ != State::Between || p == end || !(is_blank(*p) || (kPlainTokenStart[*p] && !kMarkerStart[*p])))
                return p;
            continue;
        }
        state_ = State::Between;
        return p;
    }
    // The block ended: a token it cut goes on the ordinary way in the next one.
    const Byte *begin = token_begin(first, end);
    if (begin < end) {
        start_token();
        append_token(begin, std::size_t(end - begin));
        state_ = State::Token;
    } else {
        state_ = State::Between;
    }
    return end;
}

// Where the token that ends at p began, looking back no further than first.
inline const PgnReader::Byte *PgnReader::token_begin(const Byte *first, const Byte *p)
{
    while (p > first && kTokenByte[p[-1]])
        --p;
    return p;
}

// A token that the block may cut, or that may go on into a glued '(', is kept in token_ until it ends.
inline const PgnReader::Byte *PgnReader::scan_token(const Byte *p, const Byte *end, const GameSink &sink)
{
    const Byte *start = p;
    while (p < end && kTokenByte[*p])
        ++p;
    return carry_token(start, p, end, sink);
}

// The token's bytes [start, p) join what token_ holds; p is where they stopped.
inline const PgnReader::Byte *PgnReader::carry_token(const Byte *start, const Byte *p, const Byte *end,
                                                     const GameSink &sink)
{
    append_token(start, std::size_t(p - start));
    state_ = State::Token;
    if (p < end) {
        if (*p == '(') {
            variation_line_ = line_;
            paren_length_ = 0;
            state_ = State::GluedParen;
            return p + 1;
        }
        end_token(sink);
    }
    return p;
}

// A whole token of the block, of at most kMaxToken bytes. The commonest, a move number alone and a bare move
// (after a glued move number too), are told at a look; the rest takes the whole way of finish_token.
inline void PgnReader::take_token(const GameSink &sink, std::string_view text)
{
    std::string_view move = text;
    if (is_digit(text[0])) {
        std::size_t digits = 1;
        while (digits < text.size() && is_digit(text[digits]))
            ++digits;
        std::size_t dots = digits;
        while (dots < text.size() && text[dots] == '.')
            ++dots;
        if (dots == text.size()) {
            begin_movetext(token_line_);
            return;
        }
        move = text.substr(dots == digits ? 0 : dots);
    }
    std::size_t length = move.size();
    if (move[length - 1] == '+' || move[length - 1] == '#')
        --length;
    const unsigned char first = static_cast<unsigned char>(move[0]);
    if (length > 0 && is_ascii_letter(first) && first != 'Z'
        && is_ascii_alnum(static_cast<unsigned char>(move[length - 1])))
        add_token(TokenKind::Move, move.substr(0, length), token_line_);
    else
        finish_token(sink, text, false);
}

inline const PgnReader::Byte *PgnReader::scan_nag(const Byte *p, const Byte *end)
{
    while (p < end && is_digit(char(*p))) {
        ++nag_digits_;
        ++p;
    }
    if (p < end) {
        end_nag();
        state_ = State::Between;
    }
    return p;
}

inline const PgnReader::Byte *PgnReader::scan_glued_paren(const Byte *p, const Byte *end, const GameSink &sink)
{
    while (p < end && kTokenByte[*p] && paren_length_ < sizeof paren_)
        paren_[paren_length_++] = *p++;
    if (p == end)
        return p;
    const std::string_view held(reinterpret_cast<const char *>(paren_), paren_length_);
    if (*p == ')' && is_promotion_piece(held) && may_promote(std::string_view(token_, token_length_))) {
        const Byte open = '(';
        append_token(&open, 1);
        append_token(paren_, paren_length_);
        append_token(p++, 1);
        end_token(sink);
    } else {
        end_token(sink);
        variation_depth_ = 1;
        state_ = State::Variation;
    }
    return p;
}

inline void PgnReader::start_token()
{
    token_length_ = 0;
    token_too_long_ = false;
    token_line_ = line_;
}

inline void PgnReader::append_token(const Byte *bytes, std::size_t length)
{
    const std::size_t room = kMaxToken - token_length_;
    std::memcpy(token_ + token_length_, bytes, std::min(length, room));
    token_length_ += std::min(length, room);
    token_too_long_ |= length > room;
}

// Inline, as every move of every game comes here: the call cost about a fifth of what keeping a token does.
inline void PgnReader::add_token(TokenKind kind, std::string_view text, std::uint64_t line)
{
    begin_movetext(line);
    if (game_.tokens.size() >= game_token_limit_)
        return;
    if (token_texts_length_ + text.size() > sizeof token_texts_)
        flush_token_texts();
    // Made in place: a token made aside was stored field by field and read back whole to be copied, which the
    // processor cannot forward from its stores, a stall at every token (a fifth of scan_between).
    PgnToken &token = game_.tokens.emplace_back();
    token.kind = kind;
    token.offset = std::uint32_t(game_.bytes.size() + token_texts_length_);
    token.length = std::uint32_t(text.size());
    token.line = line;
    std::memcpy(token_texts_ + token_texts_length_, text.data(), text.size());
    token_texts_length_ += text.size();
}

inline void PgnReader::flush_token_texts()
{
    game_.bytes.append(token_texts_, token_texts_length_);
    token_texts_length_ = 0;
}

inline void PgnReader::end_token(const GameSink &sink)
{
    finish_token(sink, std::string_view(token_, token_length_), token_too_long_);
}

// What the token ends: the game, or nothing, or it is kept.
inline void PgnReader::finish_token(const GameSink &sink, std::string_view text, bool too_long)
{
    state_ = State::Between;
    if (too_long) {
        std::string shown(text);
        shown += "...";
        add_token(TokenKind::Unreadable, shown, token_line_);
        return;
    }
    std::optional<GameResult> result;
    if (!text.empty() && kMarkerStart[static_cast<unsigned char>(text[0])] && (result = parse_result(text))) {
        open_game(token_line_);
        game_.termination = *result;
        emit(sink);
        return;
    }
    if (game_.tokens.size() >= game_token_limit_) {
        begin_movetext(token_line_);  // past the limit only the end of the game matters
        return;
    }
    text = strip_annotations(strip_move_number(text));
    if (text.empty()) {
        begin_movetext(token_line_);  // a move number or an annotation alone
        return;
    }
    const bool null_move = text == "--" || text == "Z0";
    add_token(null_move ? TokenKind::NullMove : TokenKind::Move, text, token_line_);
}

inline void PgnReader::end_nag()
{
    if (nag_digits_ == 0)
        add_token(TokenKind::Unreadable, "$", nag_line_);
    else
        begin_movetext(nag_line_);
}

} // namespace zbook
