#pragma once
// Byte-level PGN reading: splits a file into games and yields each game's tags, main-line move tokens and
// termination. Input comes in blocks of any size; the reader keeps its state between them.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zbook {

enum class GameResult : std::uint8_t { Unknown, WhiteWins, BlackWins, Draw };

// "1-0", "0-1", "1/2-1/2" or "*" ('*' is a result not known); "1/2" and "½-½" are draws too.
std::optional<GameResult> parse_result(std::string_view text);

// A move token written in one of the other forms PGN files use, rewritten as standard SAN: figurines (U+2654 to
// U+265F) for piece letters, "o-o" and "o-o-o", a promotion piece after '/' or inside "( )", a glued "ep".
// Nothing when the token is in none of them.
std::optional<std::string> standard_move_text(std::string_view token);

// What a tag name begins with, and so what tells a tag line: '[' and an ASCII letter at the start of a line.
inline bool is_ascii_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

enum class TokenKind : std::uint8_t {
    Move,        // a bare move token: move number, annotations, check signs and "e.p." stripped
    NullMove,    // "--" or "Z0"
    Unreadable,  // a stray ')', '}', ']', a lone '$', or a token too long to be a move
};

struct PgnToken {
    TokenKind kind;
    std::uint32_t offset;  // into PgnGame::bytes
    std::uint32_t length;
    std::uint64_t line;
};

struct PgnGame {
    // A tag value longer than any the reader's users need keeps only its first bytes, so that one huge value
    // cannot take memory by its size.
    static constexpr std::size_t kMaxTagValue = 255;

    struct Tag {
        std::uint32_t name_offset, name_length, value_offset, value_length;
        std::uint64_t full_length;  // of the value in the file: more than value_length when it was cut
    };

    struct TagValue {
        std::string_view kept;  // at most kMaxTagValue bytes
        std::uint64_t full_length;
        bool cut() const { return full_length > kept.size(); }
    };

    std::string bytes;  // tag names and values (unescaped) and token texts
    std::vector<Tag> tags;             // one per name, in the order their last values came
    std::vector<PgnToken> tokens;      // main line only, at most the reader's token limit
    std::uint64_t first_line = 0;
    std::optional<GameResult> termination;  // the marker that ended the game, if one did
    std::uint8_t left_out = 0;         // what the reader's check said of the game; 0: kept
    char unclosed = 0;                 // '{' or '(' left open at the end of the file
    bool unclosed_until_tag_line = false;  // ... or the '(' still open when a tag line ended the game
    std::uint64_t unclosed_line = 0;
    // The first comment, or variation begun before the movetext, that ran over tag lines: a tag line ends
    // neither, so the games there were read as its text, and what follows it as this game's moves (unless it
    // never closed, as unclosed then says).
    char overrun = 0;               // '{' or '('
    std::uint64_t overrun_line = 0; // where it opened
    std::uint64_t overrun_tag_lines = 0;

    // The last value of a tag, as kept; names are case sensitive.
    std::optional<std::string_view> tag(std::string_view name) const;
    // The same with the value's length in the file.
    std::optional<TagValue> tag_value(std::string_view name) const;
    std::string_view text(const PgnToken &token) const { return {bytes.data() + token.offset, token.length}; }
    // The termination marker, else a Result tag holding exactly one of the markers, else unknown.
    GameResult result() const;
    void clear();
};

class PgnReader {
public:
    // A sink may take the game's contents, swapping them for those of a game of its own, which the reader then
    // clears and fills with the next game, so that holding games on copies none.
    using GameSink = std::function<void(PgnGame &)>;
    // Looks at a game's tags; anything but 0 leaves the game out.
    using GameCheck = std::function<std::uint8_t(const PgnGame &)>;

    // Tokens past the limit are not kept (the game is still read to its end). Only tags named in kept_tags are
    // kept (all when it is empty, but for names longer than any real one), each with its last value, cut to
    // PgnGame::kMaxTagValue bytes. The check runs once a game's tags are read, when its movetext begins (or as
    // it ends, when it has none); a game it leaves out is read to its end keeping none of its tokens, and goes to
    // the sink with the check's answer in PgnGame::left_out.
    explicit PgnReader(std::size_t token_limit = SIZE_MAX, std::vector<std::string> kept_tags = {},
                       GameCheck check = {});

    // The next bytes of the current file; complete games go to the sink.
    void feed(const char *data, std::size_t size, const GameSink &sink);
    // End of the current file: the open game goes to the sink, and the reader is ready for a new file.
    void finish(const GameSink &sink);

    // Readers may share one file's bytes, each reading a piece of whole lines, for which the one before need not
    // have ended (see pgn_chunks.h). The bytes fed so far end a line and the next line begins with '[' and an
    // ASCII letter: a tag line. When that line ends the open game, as it does once the game's movetext has begun
    // (inside a variation too, which then never closed), or when no game is open, the game goes to the sink and
    // the reader holds no game: true. False when the line would go on with the open game (it is inside a
    // comment, or only tags came yet), the reader left as it was, to be fed on.
    bool end_before_tag_line(const GameSink &sink);
    // Drops what the reader holds, ready for a new file, or (not at_file_start) for a piece of one that begins at
    // the start of a line, where no byte-order mark is looked for first.
    void restart(bool at_file_start);
    // The line being read, counting from 1 where the reader began (or was last made ready).
    std::uint64_t line() const { return line_; }

private:
    enum class State : std::uint8_t {
        Between, Token, Nag, Comment, LineSkip, Variation,
        TagOpen, TagName, TagGap, TagValue, TagEscape, TagClose,
        LineBom,       // a byte-order mark at a line start, perhaps
        GluedParen,    // a '(' right after a move: "(Q)" is its promotion piece, anything else a variation
        VariationTag,  // a '[' that begins a line inside a variation: a tag line if a letter follows
        CommentLine,   // the start of a line inside a comment, up to its first byte other than a blank
        CommentTag,    // a '[' that begins a line inside a comment: a tag line if a letter follows
    };

    using Byte = unsigned char;
    // Calls the scanner of each state in turn until the block is read.
    void run(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *scan_between(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *scan_token(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *carry_token(const Byte *start, const Byte *p, const Byte *end, const GameSink &sink);
    void take_token(const GameSink &sink, std::string_view text);
    const Byte *skip_tokens(const Byte *p, const Byte *end);
    static const Byte *token_begin(const Byte *first, const Byte *p);
    const Byte *scan_nag(const Byte *p, const Byte *end);
    const Byte *scan_comment(const Byte *p, const Byte *end);
    const Byte *scan_comment_line(const Byte *p, const Byte *end);
    const Byte *scan_comment_tag(const Byte *p);
    void count_overrun(char opener, std::uint64_t line);
    bool in_comment() const;
    const Byte *scan_line_skip(const Byte *p, const Byte *end);
    const Byte *scan_variation(const Byte *p, const Byte *end);
    const Byte *scan_variation_tag(const Byte *p, const GameSink &sink);
    const Byte *scan_tag_open(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *read_plain_tag_pair(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *read_short_tag_pair(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *read_tag_lines(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *scan_tag_name(const Byte *p, const Byte *end);
    const Byte *scan_tag_gap(const Byte *p, const Byte *end);
    const Byte *scan_tag_value(const Byte *p, const Byte *end);
    const Byte *scan_tag_escape(const Byte *p);
    const Byte *scan_tag_close(const Byte *p, const Byte *end, const GameSink &sink);
    const Byte *scan_line_bom(const Byte *p, const Byte *end);
    const Byte *scan_glued_paren(const Byte *p, const Byte *end, const GameSink &sink);
    void open_comment(State back);
    void skip_line(State back);
    void open_line_bom(State back);
    void open_tag(bool may_end_game);
    bool at_line_start(const Byte *p) const;
    bool after_indent(const Byte *p) const;
    void end_block(const Byte *end);
    void count_line_end(const Byte *p);
    void start_token();
    void append_token(const Byte *bytes, std::size_t length);
    void end_token(const GameSink &sink);
    void finish_token(const GameSink &sink, std::string_view text, bool too_long);
    void end_nag();
    void begin_movetext(std::uint64_t line);
    void add_token(TokenKind kind, std::string_view text, std::uint64_t line);
    void flush_token_texts();
    void open_game(std::uint64_t line);
    void check_game();
    bool keeps_tag(std::string_view name) const;
    void open_tag_value();
    void commit_tag(const GameSink &sink, bool keep, std::string_view name, std::string_view value,
                    std::uint64_t full_length);
    void keep_tag(std::string_view name, std::string_view value, std::uint64_t full_length);
    void keep_tag_bytes(const Byte *bytes, std::size_t length);
    void malformed_tag(const Byte *p);
    void emit(const GameSink &sink);
    void reset_file();

    static constexpr std::size_t kMaxToken = 32;
    static constexpr std::size_t kMaxTagName = 64;

    std::size_t token_limit_;
    std::vector<std::string> kept_tags_;
    std::array<std::uint64_t, 64> kept_starts_{};  // [length] bit B: a kept name of that length starts with B (mod 64)
    GameCheck check_;
    PgnGame game_;
    std::size_t game_token_limit_;  // the token limit, or 0 for a game the check left out
    bool game_open_ = false;
    bool movetext_begun_ = false;
    bool game_checked_ = false;

    State state_ = State::Between;
    State resume_ = State::Between;  // where a comment or a skipped line returns to
    std::uint64_t line_ = 1;
    const Byte *block_begin_ = nullptr;
    Byte previous_byte_ = '\n';       // the byte before the current block
    bool block_at_line_start_ = true; // the current block begins a line
    bool block_after_indent_ = true;  // ... or only blanks stand before it on its line
    const Byte *bom_end_ = nullptr;   // just past a byte-order mark skipped in the current block: a line start
    std::size_t bom_matched_ = 0;
    std::size_t line_bom_matched_ = 0;
    bool file_start_ = true;

    char token_[kMaxToken];
    std::size_t token_length_ = 0;
    bool token_too_long_ = false;
    std::uint64_t token_line_ = 0;
    // The texts of the game's latest tokens, which join game_.bytes at the game's end or when this is full: one
    // string append for many tokens.
    char token_texts_[1024];
    std::size_t token_texts_length_ = 0;
    std::size_t nag_digits_ = 0;
    std::uint64_t nag_line_ = 0;
    Byte paren_[3];                   // what follows a glued '(': a promotion letter or figurine, perhaps
    std::size_t paren_length_ = 0;
    std::size_t variation_depth_ = 0;
    std::uint64_t open_line_ = 0;      // where the current comment began
    std::uint64_t variation_line_ = 0; // where the outermost open variation began
    std::string tag_name_;
    std::string tag_value_;             // at most PgnGame::kMaxTagValue bytes of it
    std::uint64_t tag_value_length_ = 0;  // ... of all it holds in the file
    bool keep_tag_ = true;
    bool tag_line_may_end_game_ = false;  // a '[' begins the line and the movetext has begun
    std::uint64_t tag_line_ = 0;
};

} // namespace zbook
