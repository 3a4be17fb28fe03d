#pragma once
// The reader's tag pairs: the scanners of its tag states and what they keep. A part of pgn_reader.cpp, included
// there alone, whose run() must see every scanner to compile to one loop.
#include "pgn/pgn_bytes.h"
#include "pgn/pgn_reader.h"

#include <algorithm>
#include <cstring>

namespace zbook {

using namespace pgn_bytes;

inline void PgnReader::open_tag(bool may_end_game)
{
    tag_line_ = line_;
    tag_name_.clear();
    tag_value_.clear();
    tag_value_length_ = 0;
    tag_line_may_end_game_ = may_end_game;
    state_ = State::TagOpen;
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
inline const PgnReader::Byte *PgnReader::read_tag_lines(const Byte *p, const Byte *end, const GameSink &sink)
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

inline void PgnReader::keep_tag_bytes(const Byte *bytes, std::size_t length)
{
    tag_value_length_ += length;
    if (keep_tag_ && tag_value_.size() < PgnGame::kMaxTagValue)
        tag_value_.append(reinterpret_cast<const char *>(bytes),
                          std::min(length, PgnGame::kMaxTagValue - tag_value_.size()));
}

inline void PgnReader::open_tag_value()
{
    keep_tag_ = keeps_tag(tag_name_);
    state_ = State::TagValue;
}

// A malformed tag pair is ignored to the end of its line.
inline void PgnReader::malformed_tag(const Byte *p)
{
    if (is_line_end(*p))
        state_ = State::Between;
    else
        skip_line(State::Between);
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

} // namespace zbook
