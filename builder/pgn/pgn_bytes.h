#pragma once
// The byte classes of PGN and the scanners that find the next byte of a kind, sixteen bytes at a time where the
// processor has SSE2 and byte by byte elsewhere and at the end of a block. Inline, as the reader calls them per
// byte or per token.
#include "chess/bitboard.h"
#include "pgn/pgn_reader.h"

#include <array>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define ZBOOK_SSE2 1
#endif

namespace zbook::pgn_bytes {

inline constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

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
inline constexpr ByteSet kTokenByte = byte_set([](int c) { return c > 0x20 && !is_delimiter(c); });

// Bytes that begin a token wherever they stand, told at one look between tokens; '%' and the first byte of a
// byte-order mark mean something else at a line start.
inline constexpr ByteSet kPlainTokenStart =
    byte_set([](int c) { return kTokenByte[std::size_t(c)] && c != '%' && c != kBom[0]; });

// Bytes that matter inside a variation; the rest is skipped in a tight loop.
inline constexpr ByteSet kVariationByte = byte_set([](int c) {
    return c == '(' || c == ')' || c == '{' || c == ';' || c == '%' || c == '\r' || c == '\n' || c == '[' ||
           c == kBom[0];
});

// First bytes of the termination markers, so that other tokens are told apart at one look.
inline constexpr ByteSet kMarkerStart = byte_set([](int c) { return c == '0' || c == '1' || c == '*' || c == 0xC2; });

// Bytes that stop the skip past the token limit wherever they stand: control bytes (a tab too, as a marker may
// follow it) and the delimiters.
inline constexpr ByteSet kSkipStop = byte_set([](int c) { return c < 0x20 || is_delimiter(c); });

inline bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A token that begins at p may be a termination marker: not when a digit or '.' follows its first byte, as in a
// move number. p < end.
inline bool may_begin_marker(const unsigned char *p, const unsigned char *end)
{
    return kMarkerStart[*p] && (p + 1 == end || !(is_digit(char(p[1])) || p[1] == '.'));
}

#ifdef ZBOOK_SSE2
inline __m128i load16(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

inline __m128i splat(char c)
{
    return _mm_set1_epi8(c);
}

inline __m128i equal(__m128i bytes, char c)
{
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// Where bytes - low, unsigned, is at most span.
inline __m128i in_range(__m128i bytes, char low, char span)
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
inline const unsigned char *find_skip_stop(const unsigned char *p, const unsigned char *end)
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
inline const unsigned char *find_token_end(const unsigned char *p, const unsigned char *end)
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

inline bool is_line_end(unsigned char c)
{
    return c == '\n' || c == '\r';
}

// Inside a tag pair, white space other than a line end.
inline bool is_tag_space(unsigned char c)
{
    return c <= 0x20 && !is_line_end(c);
}

inline bool is_ascii_alnum(unsigned char c) { return is_ascii_letter(c) || is_digit(char(c)); }

inline constexpr ByteSet kTagNameByte = byte_set(
    [](int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });

inline bool is_tag_name_byte(unsigned char c)
{
    return kTagNameByte[c];
}

// What a tag value may hold without a closer look: not its closing quote, an escape or a line end.
inline bool is_plain_value_byte(unsigned char c)
{
    return c != '"' && c != '\\' && !is_line_end(c);
}

// The tags are most of a game's bytes that are read closely at the defaults, so their names and values are
// scanned sixteen bytes at a time where SSE2 is there; the scalar loops finish the block and serve elsewhere.

#ifdef ZBOOK_SSE2
// Bit i: the byte at i may stand in a tag name.
inline unsigned tag_name_bytes(const unsigned char *at)
{
    const __m128i bytes = load16(at);
    const __m128i name =
        _mm_or_si128(_mm_or_si128(in_range(_mm_or_si128(bytes, splat(0x20)), 'a', 25), in_range(bytes, '0', 9)),
                     equal(bytes, '_'));
    return unsigned(_mm_movemask_epi8(name));
}

// Bit i: the byte at i is not plain in a tag value.
inline unsigned tag_value_stops(const unsigned char *at)
{
    const __m128i bytes = load16(at);
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal(bytes, '"'), equal(bytes, '\\')),
                                                   _mm_or_si128(equal(bytes, '\n'), equal(bytes, '\r')))));
}
#endif

// The first byte in [p, end) that may not stand in a tag name, or end.
inline const unsigned char *find_tag_name_end(const unsigned char *p, const unsigned char *end)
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
inline const unsigned char *find_comment_stop(const unsigned char *p, const unsigned char *end)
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

} // namespace zbook::pgn_bytes
