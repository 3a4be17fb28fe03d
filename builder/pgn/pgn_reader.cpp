#include "pgn/pgn_reader.h"

#include "chess/bitboard.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define ZBOOK_SSE2 1
#endif

namespace zbook {
namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

using ByteSet = std::array<bool, 256>;

// The bytes for which holds() is true, as a table made at compile time.
template <class Holds>
constexpr ByteSet byte_set(Holds holds)
{
    ByteSet table{};
    for (int c = 0; c < 256; ++c)
        table[std::size_t(c)] = holds(c);
    return table;
}

constexpr bool is_delimiter(int c)
{
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '[' || c == ']' || c == ';' || c == '$';
}

// Bytes that may stand inside a move token: everything but white space and the PGN delimiters.
constexpr ByteSet kTokenByte = byte_set([](int c) { return c > 0x20 && !is_delimiter(c); });

// Bytes that begin a token wherever they stand, told at one look between tokens; '%' and the first byte of a
// byte-order mark mean something else at a line start.
constexpr ByteSet kPlainTokenStart =
    byte_set([](int c) { return kTokenByte[std::size_t(c)] && c != '%' && c != kBom[0]; });

// Bytes that matter inside a variation; the rest is skipped in a tight loop.
constexpr ByteSet kVariationByte = byte_set([](int c) {
    return c == '(' || c == ')' || c == '{' || c == ';' || c == '%' || c == '\r' || c == '\n' || c == '[' ||
           c == kBom[0];
});

// First bytes of the termination markers, so that other tokens are told apart at one look.
constexpr ByteSet kMarkerStart = byte_set([](int c) { return c == '0' || c == '1' || c == '*' || c == 0xC2; });

// Bytes that stop the skip past the token limit wherever they stand: control bytes (a tab too, as a marker may
// follow it) and the delimiters.
constexpr ByteSet kSkipStop = byte_set([](int c) { return c < 0x20 || is_delimiter(c); });

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A token that begins at p may be a termination marker: not when a digit or '.' follows its first byte, as in a
// move number. p < end.
bool may_begin_marker(const unsigned char *p, const unsigned char *end)
{
    return kMarkerStart[*p] && (p + 1 == end || !(is_digit(char(p[1])) || p[1] == '.'));
}

#ifdef ZBOOK_SSE2
__m128i load16(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

__m128i splat(char c)
{
    return _mm_set1_epi8(c);
}

__m128i equal(__m128i bytes, char c)
{
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// Where bytes - low, unsigned, is at most span.
__m128i in_range(__m128i bytes, char low, char span)
{
    const __m128i offset = _mm_sub_epi8(bytes, splat(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, splat(span)), offset);
}
#endif

// The first byte in [p, end) where the skip past the token limit must look, or end: a byte of kSkipStop, or a
// token after a blank that may be a termination marker. p[-1] is readable. Where SSE2 is there it looks at
// sixteen bytes at once, since past the token limit this scan is most of what reading a game costs. To be quick
// it also stops at a few bytes rare in moves ('&', '\'', '<', '=', '>', '?', '\\', '^', '_', '|', '~' and any past
// ASCII), and at the pairs a marker begins with, "1-", "1/", "0-" and "0/", and '*', wherever they stand ('\xC2',
// of "½-½", is past ASCII): the caller passes over those not after a blank, and the tokens after a blank that
// begin with no such pair hold no marker.
const unsigned char *find_skip_stop(const unsigned char *p, const unsigned char *end)
{
#ifdef ZBOOK_SSE2
    // Bit i stands for at[i]; at[16] is readable.
    const auto stops = [&](const unsigned char *at) {
        const __m128i bytes = load16(at), after = load16(at + 1);
        // Below the space when signed: control bytes and bytes past ASCII.
        __m128i stop = _mm_cmplt_epi8(bytes, splat(' '));
        // With bits 5 and 6 set, '[', ']' and ';' fall on '{', '}' and '{', above 'z' when signed.
        stop = _mm_or_si128(stop, _mm_cmpgt_epi8(_mm_or_si128(bytes, splat(0x60)), splat('z')));
        // '$' to '*' moved to the bottom of the signed range.
        stop = _mm_or_si128(stop, _mm_cmplt_epi8(_mm_add_epi8(bytes, splat(char(0x80 - '$'))), splat(char(0x87))));
        // With bit 0 set '0' falls on '1', with bit 1 '-' on '/'.
        const __m128i pair =
            _mm_and_si128(equal(_mm_or_si128(bytes, splat(1)), '1'), equal(_mm_or_si128(after, splat(2)), '/'));
        stop = _mm_or_si128(stop, pair);
        return unsigned(_mm_movemask_epi8(stop));
    };
    for (; end - p > 16; p += 16)
        if (const unsigned mask = stops(p))
            return p + lsb(Bitboard(mask)); // the lowest set bit is the first stop
#endif
    while (p < end && !kSkipStop[*p] && !(is_blank(p[-1]) && may_begin_marker(p, end)))
        ++p;
    return p;
}

// The end of the token that begins at p: the first byte in [p, end) that no token holds, or end. Tokens are a
// few bytes of varying length, so a byte-by-byte loop ends at a branch the processor guesses wrong at nearly
// every token; where SSE2 is there sixteen bytes are looked at together.
const unsigned char *find_token_end(const unsigned char *p, const unsigned char *end)
{
#ifdef ZBOOK_SSE2
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = load16(p);
        // White space and control bytes, then the delimiters: '(' and ')' with bit 0 set, '[' and '{', ']' and
        // '}' with bit 5.
        __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(bytes, splat(' ')), bytes);
        stop = _mm_or_si128(stop, equal(_mm_or_si128(bytes, splat(1)), ')'));
        const __m128i with_bit_5 = _mm_or_si128(bytes, splat(0x20));
        stop = _mm_or_si128(stop, _mm_or_si128(equal(with_bit_5, '{'), equal(with_bit_5, '}')));
        stop = _mm_or_si128(stop, _mm_or_si128(equal(bytes, ';'), equal(bytes, '$')));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(stop)))
            return p + lsb(Bitboard(mask));
    }
#endif
    while (p < end && kTokenByte[*p])
        ++p;
    return p;
}

bool is_line_end(unsigned char c)
{
    return c == '\n' || c == '\r';
}

// Inside a tag pair, white space other than a line end.
bool is_tag_space(unsigned char c)
{
    return c <= 0x20 && !is_line_end(c);
}

bool is_ascii_alnum(unsigned char c) { return is_ascii_letter(c) || is_digit(char(c)); }

constexpr ByteSet kTagNameByte = byte_set(
    [](int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });

bool is_tag_name_byte(unsigned char c)
{
    return kTagNameByte[c];
}

// What a tag value may hold without a closer look: not its closing quote, an escape or a line end.
bool is_plain_value_byte(unsigned char c)
{
    return c != '"' && c != '\\' && !is_line_end(c);
}

// The tags are most of a game's bytes that are read closely at the defaults, so their names and values are
// scanned sixteen bytes at a time where SSE2 is there; the scalar loops finish the block and serve elsewhere.

#ifdef ZBOOK_SSE2
// Bit i: the byte at i may stand in a tag name.
unsigned tag_name_bytes(const unsigned char *at)
{
    const __m128i bytes = load16(at);
    const __m128i name =
        _mm_or_si128(_mm_or_si128(in_range(_mm_or_si128(bytes, splat(0x20)), 'a', 25), in_range(bytes, '0', 9)),
                     equal(bytes, '_'));
    return unsigned(_mm_movemask_epi8(name));
}

// Bit i: the byte at i is not plain in a tag value.
unsigned tag_value_stops(const unsigned char *at)
{
    const __m128i bytes = load16(at);
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal(bytes, '"'), equal(bytes, '\\')),
                                                   _mm_or_si128(equal(bytes, '\n'), equal(bytes, '\r')))));
}
#endif

// The first byte in [p, end) that may not stand in a tag name, or end.
const unsigned char *find_tag_name_end(const unsigned char *p, const unsigned char *end)
{
#ifdef ZBOOK_SSE2
    for (; end - p >= 16; p += 16)
        if (const unsigned others = ~tag_name_bytes(p) & 0xFFFF)
            return p + lsb(Bitboard(others));
#endif
    while (p < end && is_tag_name_byte(*p))
        ++p;
    return p;
}

// The first byte in [p, end) that is not plain in a tag value, or end.
inline const unsigned char *find_tag_value_end(const unsigned char *p, const unsigned char *end)
{
#ifdef ZBOOK_SSE2
    for (; end - p >= 16; p += 16)
        if (const unsigned stops = tag_value_stops(p))
            return p + lsb(Bitboard(stops));
#endif
    while (p < end && is_plain_value_byte(*p))
        ++p;
    return p;
}

// The first '}' or line end in [p, end), or end: a comment is passed over but for the line ends in it, which are
// counted, and clock comments make it a good part of a large server's files.
const unsigned char *find_comment_stop(const unsigned char *p, const unsigned char *end)
{
#ifdef ZBOOK_SSE2
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = load16(p);
        const __m128i stop = _mm_or_si128(equal(bytes, '}'), _mm_or_si128(equal(bytes, '\n'), equal(bytes, '\r')));
        if (const int mask = _mm_movemask_epi8(stop))
            return p + lsb(Bitboard(mask));
    }
#endif
    while (p < end && *p != '}' && !is_line_end(*p))
        ++p;
    return p;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Drops trailing "!", "?", "+", "#" and "e.p." in any mix, as in "exd6e.p.+" or "Nf3+!?".
std::string_view strip_annotations(std::string_view text)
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

bool is_promotion_letter(char c)
{
    return c == 'Q' || c == 'R' || c == 'B' || c == 'N' || c == 'q' || c == 'r' || c == 'b' || c == 'n';
}

// The piece letter of a chess figurine (U+2654 to U+265F) at text[i], 'P' for a pawn, 0 for none.
char figurine_letter(std::string_view text, std::size_t i)
{
    if (text.size() - i < 3 || text[i] != '\xE2' || text[i + 1] != '\x99')
        return 0;
    const unsigned char c = static_cast<unsigned char>(text[i + 2]);
    return c >= 0x94 && c <= 0x9F ? "KQRBNP"[(c - 0x94) % 6] : 0;
}

// What a glued "( )" may hold for it to be a promotion rather than a variation.
bool is_promotion_piece(std::string_view text)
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
    while (i < text.size() && is_digit(text[i]))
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
bool may_promote(std::string_view token)
{
    const std::string_view move = strip_move_number(token);
    const bool pawn = !move.empty() && ((move[0] >= 'a' && move[0] <= 'h') || figurine_letter(move, 0) == 'P');
    return pawn && (move.back() == '1' || move.back() == '8');
}

} // namespace

std::optional<GameResult> parse_result(std::string_view text)
{
    if (text == "1-0")
        return GameResult::WhiteWins;
    if (text == "0-1")
        return GameResult::BlackWins;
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
            if (letter != 'P')
                text.push_back(letter);
            i += 3;
        } else {
            text.push_back(token[i++]);
        }
    }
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
    if (text == token)
        return std::nullopt;
    return text;
}

std::optional<std::string_view> PgnGame::tag(std::string_view name) const
{
    if (std::optional<TagValue> value = tag_value(name))
        return value->kept;
    return std::nullopt;
}

std::optional<PgnGame::TagValue> PgnGame::tag_value(std::string_view name) const
{
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
        if (std::string_view(bytes.data() + it->name_offset, it->name_length) == name)
            return TagValue{std::string_view(bytes.data() + it->value_offset, it->value_length), it->full_length};
    }
    return std::nullopt;
}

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

// The scanners, one per state. Each starts at p < end, stops where its state changes or the block ends, and
// returns where it stopped; run() calls the one for the new state. They are inline so that run() compiles to a
// single loop: out of line, reading takes about a tenth more instructions.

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

inline void PgnReader::open_tag(bool may_end_game)
{
    tag_line_ = line_;
    tag_name_.clear();
    tag_value_.clear();
    tag_value_length_ = 0;
    tag_line_may_end_game_ = may_end_game;
    state_ = State::TagOpen;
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

inline const PgnReader::Byte *PgnReader::scan_comment(const Byte *p, const Byte *end)
{
    for (p = find_comment_stop(p, end); p < end; p = find_comment_stop(p + 1, end)) {
        if (*p == '}') {
            state_ = resume_;
            return p + 1;
        }
        count_line_end(p);
    }
    return p;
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
        } else if (c == '[' && movetext_begun_ && after_indent(p)) {
            state_ = State::VariationTag;
            return p + 1;
        } else if (c == kBom[0] && at_line_start(p)) {
            open_line_bom(State::Variation);
            return p;
        }
    }
}

// A tag line ends the game even inside a variation, which then never closed.
inline const PgnReader::Byte *PgnReader::scan_variation_tag(const Byte *p, const GameSink &sink)
{
    if (!is_ascii_letter(*p)) {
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

inline const PgnReader::Byte *PgnReader::scan_tag_open(const Byte *p, const Byte *end, const GameSink &sink)
{
    // A tag line ends the game before its tag pair is known to be well formed.
    if (tag_line_may_end_game_) {
        tag_line_may_end_game_ = false;
        if (is_ascii_letter(*p))
            emit(sink);
    }
    if (const Byte *after = read_plain_tag_pair(p, end, sink)) {
        state_ = State::Between;
        return after;
    }
    while (p < end && is_tag_space(*p))
        ++p;
    if (p < end) {
        if (is_tag_name_byte(*p))
            state_ = State::TagName;
        else
            malformed_tag(p);
    }
    return p;
}

// A whole tag pair without escapes in the block, as nearly all are, is read and committed at once; anything else
// is left to the scanners of each part. Returns where the pair ends, or nullptr having read nothing.
inline const PgnReader::Byte *PgnReader::read_plain_tag_pair(const Byte *p, const Byte *end, const GameSink &sink)
{
    while (p < end && is_tag_space(*p))
        ++p;
    const Byte *const name = p;
    const Byte *const name_end = p = find_tag_name_end(p, end);
    while (p < end && is_tag_space(*p))
        ++p;
    if (name == name_end || p == end || *p != '"')
        return nullptr;
    const Byte *const value = ++p;
    const Byte *const value_end = p = find_tag_value_end(p, end);
    if (p == end || *p != '"')
        return nullptr;
    ++p;
    while (p < end && is_tag_space(*p))
        ++p;
    if (p == end || *p != ']')
        return nullptr;
    const auto text = [](const Byte *begin, const Byte *stop) {
        return std::string_view(reinterpret_cast<const char *>(begin), std::size_t(stop - begin));
    };
    const std::string_view name_text = text(name, name_end);
    commit_tag(sink, keeps_tag(name_text), name_text, text(value, value_end), std::uint64_t(value_end - value));
    return p + 1;
}

// The commonest tag pair, '[', a name of at most 15 bytes, one space and a plain value in quotes, its closing
// quote among the 32 bytes after the '[' and the ']' right after it, is read at one look at those bytes where
// SSE2 is there. p is at the '['; returns where the pair ends, or nullptr having read nothing.
inline const PgnReader::Byte *PgnReader::read_short_tag_pair(const Byte *p, const Byte *end, const GameSink &sink)
{
#ifdef ZBOOK_SSE2
    if (end - p < 34)
        return nullptr;
    const Byte *const name = p + 1;
    const std::size_t name_length = lsb(Bitboard(~tag_name_bytes(name)));
    if (name_length == 0 || name[name_length] != ' ' || name[name_length + 1] != '"')
        return nullptr;
    const std::size_t value = name_length + 2;
    const unsigned stops = (tag_value_stops(name) | tag_value_stops(name + 16) << 16) >> value;
    if (!stops)
        return nullptr;
    const std::size_t value_end = value + lsb(Bitboard(stops));
    if (name[value_end] != '"' || name[value_end + 1] != ']')
        return nullptr;
    const auto text = [name](std::size_t begin, std::size_t stop) {
        return std::string_view(reinterpret_cast<const char *>(name) + begin, stop - begin);
    };
    const std::string_view name_text = text(0, name_length);
    commit_tag(sink, keeps_tag(name_text), name_text, text(value, value_end), value_end - value);
    return name + value_end + 2;
#else
    (void)p, (void)end, (void)sink;
    return nullptr;
#endif
}

// Tag lines come a dozen or so together, each a well-formed tag pair whole in the block, as read_plain_tag_pair
// reads it, and a line end: they are read here in a loop of their own. A well-formed pair ends the open game
// wherever it stands, so whether its line is a tag line does not matter. p is at a '['; returns where the run
// ended, p when it read nothing.
const PgnReader::Byte *PgnReader::read_tag_lines(const Byte *p, const Byte *end, const GameSink &sink)
{
    for (;;) {
        tag_line_ = line_;
        const Byte *after = read_short_tag_pair(p, end, sink);
        if (!after)
            after = read_plain_tag_pair(p + 1, end, sink);
        if (!after)
            return p;
        p = after;
        if (end - p >= 2 && p[0] == '\n' && p[1] == '[') {
            ++line_;
            ++p;
        } else if (end - p >= 3 && p[0] == '\r' && p[1] == '\n' && p[2] == '[') {
            ++line_;
            p += 2;
        } else {
            return p;
        }
    }
}

inline const PgnReader::Byte *PgnReader::scan_tag_name(const Byte *p, const Byte *end)
{
    const Byte *start = p;
    p = find_tag_name_end(p, end);
    // One byte past the longest kept name is enough to know that this one is not kept.
    const std::size_t room = kMaxTagName + 1 - std::min(tag_name_.size(), kMaxTagName + 1);
    tag_name_.append(reinterpret_cast<const char *>(start), std::min(std::size_t(p - start), room));
    if (p == end)
        return p;
    // The name has ended: what may follow it is what may follow in the gap after it.
    state_ = State::TagGap;
    return scan_tag_gap(p, end);
}

inline const PgnReader::Byte *PgnReader::scan_tag_gap(const Byte *p, const Byte *end)
{
    while (p < end && is_tag_space(*p))
        ++p;
    if (p < end) {
        if (*p == '"') {
            open_tag_value();
            ++p;
        } else {
            malformed_tag(p);
        }
    }
    return p;
}

inline const PgnReader::Byte *PgnReader::scan_tag_value(const Byte *p, const Byte *end)
{
    const Byte *run_start = p;
    p = find_tag_value_end(p, end);
    keep_tag_bytes(run_start, std::size_t(p - run_start));
    if (p < end) {
        if (*p == '"') {
            state_ = State::TagClose;
            ++p;
        } else if (*p == '\\') {
            state_ = State::TagEscape;
            ++p;
        } else {
            malformed_tag(p);
        }
    }
    return p;
}

inline const PgnReader::Byte *PgnReader::scan_tag_escape(const Byte *p)
{
    if (is_line_end(*p)) {
        malformed_tag(p);
        return p;
    }
    keep_tag_bytes(p, 1);
    state_ = State::TagValue;
    return p + 1;
}

inline const PgnReader::Byte *PgnReader::scan_tag_close(const Byte *p, const Byte *end, const GameSink &sink)
{
    while (p < end && is_tag_space(*p))
        ++p;
    if (p < end) {
        if (*p == ']') {
            ++p;
            state_ = State::Between;
            commit_tag(sink, keep_tag_, tag_name_, tag_value_, tag_value_length_);
        } else {
            malformed_tag(p);
        }
    }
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

void PgnReader::run(const Byte *p, const Byte *end, const GameSink &sink)
{
    while (p < end) {
        switch (state_) {
        case State::Between: p = scan_between(p, end, sink); break;
        case State::Token: p = scan_token(p, end, sink); break;
        case State::Nag: p = scan_nag(p, end); break;
        case State::Comment: p = scan_comment(p, end); break;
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

void PgnReader::start_token()
{
    token_length_ = 0;
    token_too_long_ = false;
    token_line_ = line_;
}

void PgnReader::append_token(const Byte *bytes, std::size_t length)
{
    const std::size_t room = kMaxToken - token_length_;
    std::memcpy(token_ + token_length_, bytes, std::min(length, room));
    token_length_ += std::min(length, room);
    token_too_long_ |= length > room;
}

// Every tag of every game comes here, most of them not kept: a name unlike any kept one in its length and first
// byte is turned away at once, inline.
inline bool PgnReader::keeps_tag(std::string_view name) const
{
    if (kept_tags_.empty())
        return name.size() <= kMaxTagName;
    if (name.size() < kept_starts_.size() && !(kept_starts_[name.size()] >> (name[0] & 63) & 1))
        return false;
    return std::any_of(kept_tags_.begin(), kept_tags_.end(), [name](const std::string &kept) {
        return kept.size() == name.size() && !name.empty() && kept[0] == name[0] &&
               std::memcmp(kept.data(), name.data(), name.size()) == 0;
    });
}

void PgnReader::keep_tag_bytes(const Byte *bytes, std::size_t length)
{
    tag_value_length_ += length;
    if (keep_tag_ && tag_value_.size() < PgnGame::kMaxTagValue)
        tag_value_.append(reinterpret_cast<const char *>(bytes),
                          std::min(length, PgnGame::kMaxTagValue - tag_value_.size()));
}

void PgnReader::open_tag_value()
{
    keep_tag_ = keeps_tag(tag_name_);
    state_ = State::TagValue;
}

// A malformed tag pair is ignored to the end of its line.
void PgnReader::malformed_tag(const Byte *p)
{
    if (is_line_end(*p))
        state_ = State::Between;
    else
        skip_line(State::Between);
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

void PgnReader::flush_token_texts()
{
    game_.bytes.append(token_texts_, token_texts_length_);
    token_texts_length_ = 0;
}

void PgnReader::end_token(const GameSink &sink)
{
    finish_token(sink, std::string_view(token_, token_length_), token_too_long_);
}

// What the token ends: the game, or nothing, or it is kept.
void PgnReader::finish_token(const GameSink &sink, std::string_view text, bool too_long)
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

void PgnReader::end_nag()
{
    if (nag_digits_ == 0)
        add_token(TokenKind::Unreadable, "$", nag_line_);
    else
        begin_movetext(nag_line_);
}

// A tag pair met after the movetext began starts the next game. Inline, as every tag of every game comes here and
// most are not kept.
inline void PgnReader::commit_tag(const GameSink &sink, bool keep, std::string_view name, std::string_view value,
                                  std::uint64_t full_length)
{
    if (movetext_begun_)
        emit(sink);
    open_game(tag_line_);
    if (keep)
        keep_tag(name, value, full_length);
}

void PgnReader::keep_tag(std::string_view name, std::string_view value, std::uint64_t full_length)
{
    // Only the last value of a name counts, so an earlier one is dropped: a run of tags without movetext (a
    // header-only export, say) then takes no more memory as it grows. Until the movetext begins, the bytes hold
    // only tags, each name followed by its value.
    for (auto it = game_.tags.begin(); it != game_.tags.end(); ++it) {
        // The first byte first (no name is empty): kept names of one length, as WhiteElo and BlackElo, differ in it.
        if (it->name_length != name.size() || game_.bytes[it->name_offset] != name[0]
            || std::string_view(game_.bytes).substr(it->name_offset, it->name_length) != name)
            continue;
        const std::uint32_t dropped = it->name_length + it->value_length;
        game_.bytes.erase(it->name_offset, dropped);
        for (auto later = game_.tags.erase(it); later != game_.tags.end(); ++later) {
            later->name_offset -= dropped;
            later->value_offset -= dropped;
        }
        break;
    }
    PgnGame::Tag tag;
    tag.name_offset = std::uint32_t(game_.bytes.size());
    tag.name_length = std::uint32_t(name.size());
    game_.bytes.append(name);
    value = value.substr(0, PgnGame::kMaxTagValue);
    tag.value_offset = std::uint32_t(game_.bytes.size());
    tag.value_length = std::uint32_t(value.size());
    tag.full_length = full_length;
    game_.bytes.append(value);
    game_.tags.push_back(tag);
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
    if (state_ == State::Comment) {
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
