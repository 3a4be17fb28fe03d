#include "pgn/pgn_reader.h"

#include "pgn/pgn_bytes.h"
#include "pgn/pgn_reader_tags.h"
#include "pgn/pgn_reader_tokens.h"

namespace zbook {

using namespace pgn_bytes;

GameResult PgnGame::result() const
{
    if (termination)
        return *termination;
    if (std::optional<std::string_view> value = tag("Result")) {
        if (std::optional<GameResult> result = parse_result(*value))
            return *result;
    }
    return GameResult::Unknown;
}

void PgnGame::clear()
{
    bytes.clear();
    tags.clear();
    tokens.clear();
    first_line = 0;
    termination.reset();
    left_out = 0;
    unclosed = 0;
    unclosed_until_tag_line = false;
    unclosed_line = 0;
    overrun = 0;
    overrun_line = 0;
    overrun_tag_lines = 0;
}

PgnReader::PgnReader(std::size_t token_limit, std::vector<std::string> kept_tags, GameCheck check)
    : token_limit_(token_limit),
      kept_tags_(std::move(kept_tags)),
      check_(std::move(check)),
      game_token_limit_(token_limit)
{
    for (const std::string &name : kept_tags_)
        if (!name.empty() && name.size() < kept_starts_.size())
            kept_starts_[name.size()] |= std::uint64_t(1) << (name[0] & 63);
}

bool PgnReader::at_line_start(const Byte *p) const
{
    return p == bom_end_ || (p > block_begin_ ? is_line_end(p[-1]) : block_at_line_start_);
}

// At a line start, or only blanks stand before p on its line.
bool PgnReader::after_indent(const Byte *p) const
{
    while (p > block_begin_ && (p[-1] == ' ' || p[-1] == '\t'))
        --p;
    return p > block_begin_ ? at_line_start(p) : block_after_indent_;
}

// What the next block needs to know of the bytes before it.
void PgnReader::end_block(const Byte *end)
{
    block_after_indent_ = after_indent(end);
    block_at_line_start_ = at_line_start(end);
    previous_byte_ = end[-1];
    bom_end_ = nullptr;  // the next block may reuse this memory
}

// CR, LF and CRLF each end one line.
void PgnReader::count_line_end(const Byte *p)
{
    if (*p == '\r' || (p > block_begin_ ? p[-1] : previous_byte_) != '\r')
        ++line_;
}

void PgnReader::feed(const char *data, std::size_t size, const GameSink &sink)
{
    const Byte *p = reinterpret_cast<const Byte *>(data);
    const Byte *end = p + size;
    if (file_start_) {
        while (p < end && bom_matched_ < 3 && *p == kBom[bom_matched_]) {
            ++p;
            ++bom_matched_;
        }
        if (p == end && bom_matched_ < 3)
            return;  // too few bytes yet to tell
        file_start_ = false;
        if (bom_matched_ < 3 && bom_matched_ > 0) {
            // Only the start of a byte-order mark: those bytes are text after all.
            block_begin_ = kBom;
            run(kBom, kBom + bom_matched_, sink);
            end_block(kBom + bom_matched_);
        }
    }
    if (p == end)
        return;
    block_begin_ = p;
    run(p, end, sink);
    end_block(end);
}

// The scanners, one per state, here and in the reader's tag and token parts included above. Each starts at
// p < end, stops where its state changes or the block ends, and returns where it stopped; run() calls the one for
// the new state. They are inline so that run() compiles to a single loop: out of line, reading takes about a
// tenth more instructions.

inline void PgnReader::open_comment(State back)
{
    open_line_ = line_;
    resume_ = back;
    state_ = State::Comment;
}

inline void PgnReader::skip_line(State back)
{
    resume_ = back;
    state_ = State::LineSkip;
}

inline void PgnReader::open_line_bom(State back)
{
    line_bom_matched_ = 0;
    resume_ = back;
    state_ = State::LineBom;
}

// Between tokens the reader stays in this loop over tags and whole tokens, the bulk of every game, and returns to
// run() only for what needs another state.
inline const PgnReader::Byte *PgnReader::scan_between(const Byte *p, const Byte *end, const GameSink &sink)
{
    for (;;) {
        if (p < end && *p == ' ')
            ++p; // the commonest gap between tokens, one space, passed before the loop over white space
        while (p < end && *p <= 0x20) {
            if (is_line_end(*p))
                count_line_end(p);
            ++p;
        }
        if (p == end)
            return p;
        const Byte c = *p;
        if (!kPlainTokenStart[c]) {
            switch (c) {
            case '{':
                open_comment(State::Between);
                p = scan_comment(p + 1, end);
                if (state_ != State::Between)
                    return p;
                continue;
            case ';':
                skip_line(State::Between);
                return p + 1;
            case '(':
                variation_depth_ = 1;
                variation_line_ = line_;
                state_ = State::Variation;
                return p + 1;
            case ')':
            case '}':
            case ']': {
                const char stray = char(c);
                add_token(TokenKind::Unreadable, std::string_view(&stray, 1), line_);
                ++p;
                continue;
            }
            case '[':
                if (const Byte *after = read_tag_lines(p, end, sink); after != p) {
                    p = after;
                    continue;
                }
                open_tag(movetext_begun_ && after_indent(p));
                if (++p == end)
                    return p;
                p = scan_tag_open(p, end, sink);
                if (state_ != State::Between)
                    return p;
                continue;
            case '$':
                nag_digits_ = 0;
                nag_line_ = line_;
                state_ = State::Nag;
                return p + 1;
            case '%':
                if (at_line_start(p)) {
                    skip_line(State::Between);
                    return p + 1;
                }
                break;
            case kBom[0]:
                if (at_line_start(p)) {
                    open_line_bom(State::Between);
                    return p;
                }
                break;
            default:
                break;
            }
        }
        if (game_.tokens.size() >= game_token_limit_ && !may_begin_marker(p, end)) {
            p = skip_tokens(p, end);
            if (state_ != State::Between)
                return p;
            continue;
        }
        if (is_digit(char(c))) {
            // A move number alone, as "12." or "12...", told without the token's way through take_token.
            const Byte *number_end = p + 1;
            while (number_end < end && is_digit(char(*number_end)))
                ++number_end;
            while (number_end < end && *number_end == '.')
                ++number_end;
            if (number_end < end && *number_end <= 0x20 && std::size_t(number_end - p) <= kMaxToken) {
                begin_movetext(line_);
                p = number_end;
                continue;
            }
        }
        const Byte *const start = p;
        p = find_token_end(p, end);
        const std::size_t length = std::size_t(p - start);
        if (p == end || *p == '(' || length > kMaxToken) {
            start_token();
            return carry_token(start, p, end, sink);
        }
        token_line_ = line_;
        take_token(sink, std::string_view(reinterpret_cast<const char *>(start), length));
    }
}

inline const PgnReader::Byte *PgnReader::scan_comment(const Byte *p, const Byte *end)
{
    for (p = find_comment_stop(p, end); p < end; p = find_comment_stop(p + 1, end)) {
        if (*p == '}') {
            state_ = resume_;
            return p + 1;
        }
        count_line_end(p);
        // A line that begins with neither a blank nor '[' is no tag line, told here at one look.
        if (p + 1 == end || is_blank(p[1]) || p[1] == '[') {
            state_ = State::CommentLine;
            return p + 1;
        }
    }
    return p;
}

// A tag line does not end a comment, but the games there are read as its text, which is said of the game.
// Comments that hold line ends are few, so this costs little.
inline const PgnReader::Byte *PgnReader::scan_comment_line(const Byte *p, const Byte *end)
{
    while (p < end && is_blank(*p))
        ++p;
    if (p < end) {
        state_ = *p == '[' ? State::CommentTag : State::Comment;
        return *p == '[' ? p + 1 : p;
    }
    return p;
}

inline const PgnReader::Byte *PgnReader::scan_comment_tag(const Byte *p)
{
    if (is_ascii_letter(*p))
        count_overrun('{', open_line_);
    state_ = State::Comment;
    return p;
}

bool PgnReader::in_comment() const
{
    return state_ == State::Comment || state_ == State::CommentLine || state_ == State::CommentTag;
}

// A tag line inside the comment or variation that opened at line. The game keeps the first that ran over one,
// known by where it opened and what opened it, and counts its tag lines here rather than where it closes, so that
// the comment after every move of a large server's games costs nothing more.
void PgnReader::count_overrun(char opener, std::uint64_t line)
{
    open_game(line);
    if (!game_.overrun) {
        game_.overrun = opener;
        game_.overrun_line = line;
    }
    if (game_.overrun == opener && game_.overrun_line == line)
        ++game_.overrun_tag_lines;
}

inline const PgnReader::Byte *PgnReader::scan_line_skip(const Byte *p, const Byte *end)
{
    while (p < end && !is_line_end(*p))
        ++p;
    if (p < end)
        state_ = resume_;  // the line end itself is counted there
    return p;
}

inline const PgnReader::Byte *PgnReader::scan_variation(const Byte *p, const Byte *end)
{
    for (;; ++p) {
        while (p < end && !kVariationByte[*p])
            ++p;
        if (p == end)
            return p;
        const Byte c = *p;
        if (is_line_end(c)) {
            count_line_end(p);
        } else if (c == '(') {
            ++variation_depth_;
        } else if (c == ')') {
            if (--variation_depth_ == 0) {
                state_ = State::Between;
                return p + 1;
            }
        } else if (c == '{') {
            open_comment(State::Variation);
            return p + 1;
        } else if (c == ';' || (c == '%' && at_line_start(p))) {
            skip_line(State::Variation);
            return p + 1;
        } else if (c == '[' && after_indent(p)) {
            state_ = State::VariationTag;
            return p + 1;
        } else if (c == kBom[0] && at_line_start(p)) {
            open_line_bom(State::Variation);
            return p;
        }
    }
}

// A tag line ends the game even inside a variation, which then never closed; but not before the movetext began,
// where a tag line would not end the game either: the variation then runs over it.
inline const PgnReader::Byte *PgnReader::scan_variation_tag(const Byte *p, const GameSink &sink)
{
    if (!is_ascii_letter(*p) || !movetext_begun_) {
        if (is_ascii_letter(*p))
            count_overrun('(', variation_line_);
        state_ = State::Variation;
        return p;
    }
    variation_depth_ = 0;
    game_.unclosed = '(';
    game_.unclosed_line = variation_line_;
    game_.unclosed_until_tag_line = true;
    emit(sink);
    open_tag(false);
    return p;
}

inline const PgnReader::Byte *PgnReader::scan_line_bom(const Byte *p, const Byte *end)
{
    while (p < end && line_bom_matched_ < 3 && *p == kBom[line_bom_matched_]) {
        ++p;
        ++line_bom_matched_;
    }
    if (line_bom_matched_ == 3) {
        bom_end_ = p;
        state_ = resume_;
    } else if (p < end) {
        // Only the start of a byte-order mark: outside a variation its bytes begin a token.
        state_ = resume_;
        if (resume_ == State::Between) {
            start_token();
            append_token(kBom, line_bom_matched_);
            state_ = State::Token;
        }
    }
    return p;
}

void PgnReader::run(const Byte *p, const Byte *end, const GameSink &sink)
{
    while (p < end) {
        switch (state_) {
        case State::Between: p = scan_between(p, end, sink); break;
        case State::Token: p = scan_token(p, end, sink); break;
        case State::Nag: p = scan_nag(p, end); break;
        case State::Comment: p = scan_comment(p, end); break;
        case State::CommentLine: p = scan_comment_line(p, end); break;
        case State::CommentTag: p = scan_comment_tag(p); break;
        case State::LineSkip: p = scan_line_skip(p, end); break;
        case State::Variation: p = scan_variation(p, end); break;
        case State::VariationTag: p = scan_variation_tag(p, sink); break;
        case State::TagOpen: p = scan_tag_open(p, end, sink); break;
        case State::TagName: p = scan_tag_name(p, end); break;
        case State::TagGap: p = scan_tag_gap(p, end); break;
        case State::TagValue: p = scan_tag_value(p, end); break;
        case State::TagEscape: p = scan_tag_escape(p); break;
        case State::TagClose: p = scan_tag_close(p, end, sink); break;
        case State::LineBom: p = scan_line_bom(p, end); break;
        case State::GluedParen: p = scan_glued_paren(p, end, sink); break;
        }
    }
}

void PgnReader::open_game(std::uint64_t line)
{
    if (!game_open_) {
        game_open_ = true;
        game_.first_line = line;
    }
}

// Any token that is not a tag pair begins the movetext, even one that records nothing.
void PgnReader::begin_movetext(std::uint64_t line)
{
    open_game(line);
    if (!movetext_begun_) {
        movetext_begun_ = true;
        check_game();
    }
}

// A game left out keeps no token: past a limit of none, the reader only looks for the game's end.
void PgnReader::check_game()
{
    if (game_checked_ || !check_)
        return;
    game_checked_ = true;
    game_.left_out = check_(game_);
    if (game_.left_out)
        game_token_limit_ = 0;
}

void PgnReader::emit(const GameSink &sink)
{
    flush_token_texts();
    check_game();
    sink(game_);
    game_.clear();
    game_open_ = false;
    movetext_begun_ = false;
    game_checked_ = false;
    game_token_limit_ = token_limit_;
}

void PgnReader::finish(const GameSink &sink)
{
    if (file_start_ && bom_matched_ > 0 && bom_matched_ < 3) {
        file_start_ = false;
        block_begin_ = kBom;
        run(kBom, kBom + bom_matched_, sink);
        end_block(kBom + bom_matched_);
    }
    switch (state_) {
    case State::Token:
        end_token(sink);
        break;
    case State::Nag:
        end_nag();
        break;
    case State::LineBom:
        if (resume_ == State::Between) {
            start_token();
            append_token(kBom, line_bom_matched_);
            end_token(sink);
        }
        break;
    case State::GluedParen:
        end_token(sink);
        variation_depth_ = 1;
        break;
    default:
        break;
    }
    // A comment or variation left open swallowed the rest of the file: say so.
    if (in_comment()) {
        open_game(open_line_);
        game_.unclosed = '{';
        game_.unclosed_line = open_line_;
    } else if (variation_depth_ > 0) {
        open_game(variation_line_);
        game_.unclosed = '(';
        game_.unclosed_line = variation_line_;
    }
    if (game_open_)
        emit(sink);
    reset_file();
}

bool PgnReader::end_before_tag_line(const GameSink &sink)
{
    const bool ends_game = state_ == State::Between ? movetext_begun_ || !game_open_
                                                    : state_ == State::Variation && movetext_begun_;
    if (file_start_ || !ends_game)
        return false;
    if (state_ == State::Variation) {
        variation_depth_ = 0;
        game_.unclosed = '(';
        game_.unclosed_line = variation_line_;
        game_.unclosed_until_tag_line = true;
        state_ = State::Between;
    }
    if (game_open_)
        emit(sink);
    return true;
}

void PgnReader::restart(bool at_file_start)
{
    reset_file();
    file_start_ = at_file_start;
}

void PgnReader::reset_file()
{
    game_.clear();
    token_texts_length_ = 0;
    game_open_ = false;
    movetext_begun_ = false;
    game_checked_ = false;
    game_token_limit_ = token_limit_;
    state_ = State::Between;
    resume_ = State::Between;
    line_ = 1;
    block_begin_ = nullptr;
    previous_byte_ = '\n';
    block_at_line_start_ = true;
    block_after_indent_ = true;
    bom_end_ = nullptr;
    bom_matched_ = 0;
    file_start_ = true;
    tag_line_may_end_game_ = false;
    variation_depth_ = 0;
}

} // namespace zbook
