#include "input/input_format.h"

#include <algorithm>
#include <string>

namespace zbook {
namespace {

struct Mark {
    std::string_view bytes;
    InputFormat format;
    const char *name;
};

// Marks at a file's very start that no text begins with, PGN least of all.
const Mark kLeadingMarks[] = {
    {{"\x1f\x8b", 2}, InputFormat::Compressed, "gzip"},
    {"BZh", InputFormat::Compressed, "bzip2"},
    {{"\xfd\x37zXZ\0", 6}, InputFormat::Compressed, "xz"},
    {"\x28\xb5\x2f\xfd", InputFormat::Compressed, "zstd"},
    {"\x04\x22\x4d\x18", InputFormat::Compressed, "lz4"},
    {"\x02\x21\x4c\x18", InputFormat::Compressed, "lz4"},
    {"LZIP", InputFormat::Compressed, "lzip"},
    {{"\x5d\0\0", 3}, InputFormat::Compressed, "lzma"},
    {"\x1f\x9d", InputFormat::Compressed, "compress (.Z)"},
    {{"\x89LZO\0\r\n\x1a\n", 9}, InputFormat::Compressed, "lzop"},
    {"LRZI", InputFormat::Compressed, "lrzip"},
    {"PK\x03\x04", InputFormat::Archive, "zip"},
    {"PK\x05\x06", InputFormat::Archive, "zip"},
    {"PK\x07\x08", InputFormat::Archive, "zip"},
    {"7z\xbc\xaf\x27\x1c", InputFormat::Archive, "7z"},
    {"Rar!\x1a\x07", InputFormat::Archive, "rar"},
    {"MSCF", InputFormat::Archive, "cab"},
    {"xar!", InputFormat::Archive, "xar"},
    {"!<arch>\n", InputFormat::Archive, "ar"},
    {"070701", InputFormat::Archive, "cpio"},
    {"070702", InputFormat::Archive, "cpio"},
    {"070707", InputFormat::Archive, "cpio"},
    {"\xc7\x71", InputFormat::Archive, "cpio"},
    {"\x71\xc7", InputFormat::Archive, "cpio"},
    {"WARC/", InputFormat::Archive, "warc"},
};

// A tar header: its checksum, in octal at byte 148, is the sum of its 512 bytes with that field read as blanks.
// An empty tar is its end alone.
bool is_tar_header(std::string_view head)
{
    if (head.size() < 512)
        return false;
    if (head[0] == '\0')  // the two blocks of zeros that end a tar, and so make an empty one
        return head.size() >= 1024 && head.substr(0, 1024).find_first_not_of('\0') == std::string_view::npos;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(head[i]);
    std::size_t at = 148;
    while (at < 156 && head[at] == ' ')
        ++at;
    std::uint32_t stored = 0;
    const std::size_t digits = at;
    for (; at < 156 && head[at] >= '0' && head[at] <= '7'; ++at)
        stored = stored * 8 + std::uint32_t(head[at] - '0');
    return at > digits && (at == 156 || head[at] == '\0' || head[at] == ' ') && stored == sum;
}

// A tar's header, or an ISO 9660 image's mark past its 32 KB of system area: never PGN, though a tar of PGN has
// its first tags in view.
const char *archive_past_start(std::string_view head)
{
    if (is_tar_header(head))
        return "tar";
    if (head.size() >= 32774 && head.substr(32769, 5) == "CD001")
        return "iso9660";
    return nullptr;
}

// An LHA header's method, at its third byte, might begin a line of text: taken only in what is not PGN.
bool is_lha_header(std::string_view head)
{
    return head.size() >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
}

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

bool is_line_end(unsigned char c)
{
    return c == '\n' || c == '\r';
}

bool is_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

const std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The blanks and a byte-order mark at a line's start.
std::size_t past_line_start(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_blank(static_cast<unsigned char>(text[at])))
        ++at;
    if (text.substr(at, kByteOrderMark.size()) == kByteOrderMark)
        at += kByteOrderMark.size();
    while (at < text.size() && is_blank(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// `[Name "` at a line's start; a tag cut by the end of the text counts.
bool tag_pair_at(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size() || text[at] != '[' || !is_letter(static_cast<unsigned char>(text[at + 1])))
        return false;
    at += 2;
    while (at < text.size() && (is_letter(static_cast<unsigned char>(text[at])) ||
                                is_digit(static_cast<unsigned char>(text[at])) ||
                                std::string_view("_+#=:-").find(text[at]) != std::string_view::npos))
        ++at;
    while (at < text.size() && is_blank(static_cast<unsigned char>(text[at])))
        ++at;
    return at == text.size() || text[at] == '"';
}

bool holds_tag_pair(std::string_view text)
{
    for (std::size_t line = 0; line < text.size();) {
        if (tag_pair_at(text, past_line_start(text, line)))
            return true;
        const std::size_t end = text.find_first_of("\r\n", line);
        if (end == std::string_view::npos)
            break;
        line = end + 1;
    }
    return false;
}

bool only_of(std::string_view token, std::string_view bytes)
{
    return token.find_first_not_of(bytes) == std::string_view::npos;
}

// A figurine, U+2654 to U+265F, in UTF-8.
bool is_figurine(std::string_view text)
{
    return text.size() >= 3 && text[0] == '\xE2' && text[1] == '\x99' && static_cast<unsigned char>(text[2]) >= 0x94 &&
           static_cast<unsigned char>(text[2]) <= 0x9F;
}

// A token as the reader takes movetext, in the notations it reads (loosely: a move needs a square's rank, not a
// legal square).
bool is_movetext_token(std::string_view token)
{
    static const std::string_view kResults[] = {"1-0", "0-1", "1/2-1/2", "1/2", "*", "\xC2\xBD-\xC2\xBD",
                                                "--",  "Z0",  "e.p.",    "ep"};
    if (std::find(std::begin(kResults), std::end(kResults), token) != std::end(kResults) || only_of(token, "!?+#."))
        return true;
    if (std::all_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;  // a glyph for an annotation, such as the UTF-8 of a plus-minus sign
    if (token.size() >= 2 && std::string_view("Oo0").find(token[0]) != std::string_view::npos && token[1] == '-')
        return only_of(token, "Oo0-+#!?");  // castling
    if (token[0] == '$')
        return token.size() > 1 && only_of(token.substr(1), "0123456789");  // a NAG
    const std::size_t digits = token.find_first_not_of("0123456789");
    if (digits == std::string_view::npos)
        return true;  // a move number, its dots left out
    if (digits > 0) {  // a move number, and perhaps a move glued to it
        const std::size_t move = token.find_first_not_of('.', digits);
        return move == std::string_view::npos || is_movetext_token(token.substr(move));
    }
    // A piece's letter in any language (S for the German knight), a file's letter or a figurine.
    if (!is_figurine(token) && !(token[0] >= 'A' && token[0] <= 'Z') && !(token[0] >= 'a' && token[0] <= 'h'))
        return false;
    bool has_rank = false;
    for (std::size_t at = 0; at < token.size(); ++at) {
        const auto c = static_cast<unsigned char>(token[at]);
        if (is_figurine(token.substr(at))) {
            at += 2;
            continue;
        }
        if (!is_letter(c) && !is_digit(c) && std::string_view("=+#!?/()-:.").find(char(c)) == std::string_view::npos)
            return false;
        has_rank = has_rank || (c >= '1' && c <= '8');
    }
    return has_rank;
}

// Text that a movetext token may begin with: no control byte, and a first byte that one may begin with.
bool may_start_movetext(std::string_view token)
{
    for (const char c : token)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return (token[0] >= 'A' && token[0] <= 'Z') ||
           std::string_view("0123456789abcdefgho*$\xC2\xE2").find(token[0]) != std::string_view::npos;
}

} // namespace

bool looks_like_pgn(std::string_view text)
{
    text = text.substr(0, kPgnLookBytes);
    if (holds_tag_pair(text))
        return true;
    constexpr int kTokensLooked = 4;
    int tokens = 0;
    bool line_start = true;
    for (std::size_t at = 0; at < text.size() && tokens < kTokensLooked;) {
        if (line_start) {
            at = past_line_start(text, at);
            line_start = false;
            // An escape line, or a tag line the reader passes over whatever it holds ([Event Foo]).
            if (at < text.size() && (text[at] == '%' || (text[at] == '[' && at + 1 < text.size() &&
                                                         is_letter(static_cast<unsigned char>(text[at + 1]))))) {
                at = text.find_first_of("\r\n", at);
                continue;
            }
        }
        if (at >= text.size())
            break;
        const char c = text[at];
        if (is_line_end(static_cast<unsigned char>(c))) {
            ++at;
            line_start = true;
        } else if (is_blank(static_cast<unsigned char>(c)) || c == '(' || c == ')') {
            ++at;
        } else if (c == '{') {
            at = text.find('}', at);
            at = at == std::string_view::npos ? text.size() : at + 1;
        } else if (c == ';') {
            at = text.find_first_of("\r\n", at);
        } else {
            std::size_t end = at;
            while (end < text.size() && !is_blank(static_cast<unsigned char>(text[end])) &&
                   std::string_view("\r\n{};()").find(text[end]) == std::string_view::npos)
                ++end;
            const std::string_view token = text.substr(at, end - at);
            // A token cut by the end of the look might have gone on as a move does, if it starts as one.
            const bool cut = end == kPgnLookBytes;
            if (!(cut ? may_start_movetext(token) : is_movetext_token(token)))
                return false;
            ++tokens;
            at = end;
        }
    }
    return true;
}

FormatGuess guess_format(std::string_view head)
{
    for (const Mark &mark : kLeadingMarks)
        if (head.substr(0, mark.bytes.size()) == mark.bytes)
            return {mark.format, mark.name};
    if (const char *name = archive_past_start(head))
        return {InputFormat::Archive, name};
    if (looks_like_pgn(head))
        return {InputFormat::Pgn, nullptr};
    if (is_lha_header(head))
        return {InputFormat::Archive, "lha"};
    return {InputFormat::NotPgn, nullptr};
}

std::string not_pgn_message(const std::string &name)
{
    return "does not look like PGN: " + name;
}

FormatGuess open_and_guess(ReadOnlyFile &file, const std::filesystem::path &path, const std::string &name,
                           std::string &error)
{
    error.clear();
    const ReadOnlyFile::Opened opened = file.open(path);
    if (opened != ReadOnlyFile::Opened::Ok) {
        error = open_error(opened, name);
        return {};
    }
    std::string head(kFormatHeadBytes, '\0');
    const std::ptrdiff_t got = file.read(head.data(), head.size());
    if (got < 0 || !file.rewind()) {
        error = open_error(ReadOnlyFile::Opened::Unreadable, name);
        file.close();
        return {};
    }
    head.resize(std::size_t(got));
    return guess_format(head);
}

} // namespace zbook
