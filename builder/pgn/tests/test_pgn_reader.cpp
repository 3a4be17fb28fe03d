// The PGN reader: dialect cases, block boundaries anywhere, a file of odd real-world notation, and bytes that are
// not PGN at all; streams cut into chunks for several readers read as by one.
#include "pgn/pgn_chunks.h"
#include "pgn/pgn_reader.h"

#include <QtTest>

#include <cstring>
#include <random>

using namespace zbook;

namespace {

// One line per game: tags, then the move tokens ("?x" unreadable to the reader, "--" null move), then "="
// and the result. Tokens the chess rules reject later (such as "Ke9") are plain tokens here.
std::string describe_game(const PgnGame &game, std::size_t token_limit = SIZE_MAX)
{
    std::string out;
    for (const PgnGame::Tag &tag : game.tags) {
        out += "[" + game.bytes.substr(tag.name_offset, tag.name_length) + "=" +
               game.bytes.substr(tag.value_offset, tag.value_length) + "] ";
    }
    for (const PgnToken &token : game.tokens) {
        if (token_limit-- == 0)
            break;
        if (token.kind == TokenKind::Unreadable)
            out += "?";
        out += token.kind == TokenKind::NullMove ? std::string("--") : std::string(game.text(token));
        out += " ";
    }
    static const char *const results[] = {"*", "1-0", "0-1", "1/2-1/2"};
    out += "=";
    out += results[int(game.result())];
    if (game.unclosed)
        out += std::string(" unclosed ") + game.unclosed + " at " + std::to_string(game.unclosed_line) +
               (game.unclosed_until_tag_line ? " until a tag line" : "");
    if (game.overrun)
        out += std::string(" overrun ") + game.overrun + " at " + std::to_string(game.overrun_line) + " over " +
               std::to_string(game.overrun_tag_lines) + " tag lines";
    return out;
}

// With a token limit, or with shown_tokens, only the first tokens of each game are described.
std::string read_in_blocks(const std::string &pgn, std::size_t block, std::size_t token_limit = SIZE_MAX,
                           std::size_t shown_tokens = SIZE_MAX)
{
    std::string out;
    PgnReader reader(token_limit);
    const PgnReader::GameSink sink = [&](const PgnGame &game) { out += describe_game(game, shown_tokens) + "\n"; };
    // The last block may be short: 10 bytes in blocks of 4 are fed as 4, 4 and 2. The block size
    // must not be 0 for a non-empty text, or the loop would not advance. An empty text is not fed
    // at all and only reaches finish().
    for (std::size_t i = 0; i < pgn.size(); i += block)
        reader.feed(pgn.data() + i, std::min(block, pgn.size() - i), sink);
    // A game with no termination marker is still open when the bytes run out, and only finish()
    // hands it to the sink.
    reader.finish(sink);
    return out;
}

std::string token_lines(const std::string &pgn, std::size_t block = SIZE_MAX)
{
    std::string out;
    PgnReader reader;
    const PgnReader::GameSink sink = [&](const PgnGame &game) {
        out += "game@" + std::to_string(game.first_line);
        for (const PgnToken &token : game.tokens)
            out += " " + std::string(game.text(token)) + "@" + std::to_string(token.line);
        out += "\n";
    };
    for (std::size_t i = 0; i < pgn.size(); i += block)
        reader.feed(pgn.data() + i, std::min(block, pgn.size() - i), sink);
    reader.finish(sink);
    return out;
}

// A game with its lines and what the check said, its lines raised by line_base.
std::string describe_placed(const PgnGame &game, std::uint64_t line_base)
{
    PgnGame placed = game;
    placed.unclosed_line += placed.unclosed ? line_base : 0;
    placed.overrun_line += placed.overrun ? line_base : 0;
    std::string out = describe_game(placed) + " from " + std::to_string(game.first_line + line_base);
    for (const PgnToken &token : game.tokens)
        out += " " + std::to_string(token.line + line_base);
    return out + (game.left_out ? " left out\n" : "\n");
}

// Games whose Event tag holds an 'x' are left out, so that the check's answer travels across chunks too.
std::uint8_t leave_out_x(const PgnGame &game)
{
    const std::optional<std::string_view> event = game.tag("Event");
    return event && event->find('x') != std::string_view::npos;
}

std::unique_ptr<PgnReader> checking_reader(std::size_t token_limit)
{
    return std::make_unique<PgnReader>(token_limit, std::vector<std::string>{}, leave_out_x);
}

std::string read_whole(const std::vector<std::string> &streams, std::size_t token_limit)
{
    std::string out;
    const std::unique_ptr<PgnReader> reader = checking_reader(token_limit);
    const PgnReader::GameSink sink = [&](const PgnGame &game) { out += describe_placed(game, 0); };
    for (const std::string &stream : streams) {
        reader->feed(stream.data(), stream.size(), sink);
        reader->finish(sink);
    }
    return out;
}

// The streams cut into chunks of about chunk_bytes and read in order, as threads would: a chunk after a tag line
// read first as a guess, with a fresh reader, when guess is set; then kept or read again once the chunk before
// is known.
std::string read_in_chunks(const std::vector<std::string> &streams, std::size_t chunk_bytes, bool guess,
                           std::size_t token_limit)
{
    std::vector<PgnChunk> chunks;
    PgnChunker chunker(chunk_bytes, [&](PgnChunk &&chunk) { chunks.push_back(std::move(chunk)); });
    for (std::size_t s = 0; s < streams.size(); ++s) {
        chunker.begin_stream(s);
        const std::string_view stream = streams[s];
        // Every other stream as read in place, a few bytes at a time, the rest of the room left unused.
        for (std::size_t at = 0; at < stream.size();) {
            if (s % 2 == 0) {
                chunker.add(stream.substr(at, 7));
                at += 7;
                continue;
            }
            const auto [room, size] = chunker.room();
            const std::size_t put = std::min({size, std::size_t(5), stream.size() - at});  // room holds one at least
            std::memcpy(room, stream.data() + at, put);
            chunker.added(put);
            at += put;
        }
    }
    chunker.end_stream();

    std::string out;
    std::unique_ptr<PgnReader> own = checking_reader(token_limit);
    PgnHandover before;
    for (const PgnChunk &chunk : chunks) {
        if (chunk.stream_start)
            before = PgnHandover();
        if (guess && chunk.begins_after == PgnChunk::End::TagLine) {
            std::vector<std::string> guessed;
            std::unique_ptr<PgnReader> fresh = checking_reader(token_limit);
            PgnHandover after = read_chunk(chunk, PgnHandover(), fresh, [&](const PgnGame &game) {
                guessed.push_back(describe_placed(game, before.line_base));
            });
            if (!before.reader) {
                for (const std::string &game : guessed)
                    out += game;
                after.line_base += before.line_base;
                before = std::move(after);
                continue;
            }
        }
        const std::uint64_t base = before.line_base;
        before = read_chunk(chunk, std::move(before), own,
                            [&](const PgnGame &game) { out += describe_placed(game, base); });
        if (!own)
            own = checking_reader(token_limit);
    }
    return out;
}

} // namespace

class TestPgnReader : public QObject {
    Q_OBJECT

private slots:
    void dialect_data()
    {
        QTest::addColumn<QByteArray>("pgn");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("tags and moves") << QByteArray("[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n")
                                        << QByteArray("[Event=x] [Result=1-0] e4 e5 Nf3 =1-0\n");
        QTest::newRow("move numbers glued and alone")
            << QByteArray("1.e4 e5 2.Nf3 2...Nc6 3. Bb5 3... a6 4 Ba4 12...Nf6 *")
            << QByteArray("e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 =*\n");
        QTest::newRow("annotations, checks and e.p.")
            << QByteArray("e4! e5?? Nf3!? Nc6?! Bb5+ a6 Qxf7# !? +- ++ exd6e.p. exd6 e.p. Qh5++ Nf3+!? e8=Q#! *")
            << QByteArray("e4 e5 Nf3 Nc6 Bb5 a6 Qxf7 +- exd6 exd6 Qh5 Nf3 e8=Q =*\n");
        QTest::newRow("move numbers and bare moves beside the forms that need a closer look")
            << QByteArray("12 12e4 1.+ 12.Z0 Za a e4# e4+# 12.e4+ 1.-- Ke9. 3.{c}e5} abcdefghijklmnopqrstuvwxyzABCDEF "
                          "7...Nf6\t8.\rO-O 1234567890123456789012345678901. 12345678901234567890123456789012. *")
            << QByteArray("12e4 -- Za a e4 e4 e4 -- Ke9. e5 ?} abcdefghijklmnopqrstuvwxyzABCDEF Nf6 O-O "
                          "?12345678901234567890123456789012... =*\n");
        QTest::newRow("NAGs, lone and glued $") << QByteArray("e4 $1 e5 $142 Nf3$2 $ Nc6 *")
                                                << QByteArray("e4 e5 Nf3 ?$ Nc6 =*\n");
        QTest::newRow("brace and line comments")
            << QByteArray("e4 {a ) ( [ ; comment} e5 ; to the end ) {\nNf3 {x}Nc6{y}Bb5 *")
            << QByteArray("e4 e5 Nf3 Nc6 Bb5 =*\n");
        // A tag line does not end a comment, nor a variation begun before the movetext; the game is told where it
        // opened and how many tag lines it ran over, when it closes.
        QTest::newRow("comment holding a tag line")
            << QByteArray("[Event \"a\"]\n1. e4 {see\n[Event \"b\"]\n} e5 *")
            << QByteArray("[Event=a] e4 e5 =* overrun { at 2 over 1 tag lines\n");
        QTest::newRow("comment left open over the next games")
            << QByteArray("[Event \"a\"]\n\n1. e4 e5 {left open\n\n[Event \"b\"]\n[Site \"s\"]\n\n1. d4 d5 *\n\n"
                          "[Event \"c\"]\n\n1. c4 {closed at last} c5 Nf3 {\n[Event \"d\"]\n} 1-0\n[Event \"e\"] d4 *")
            << QByteArray("[Event=a] e4 e5 c5 Nf3 =1-0 overrun { at 3 over 3 tag lines\n[Event=e] d4 =*\n");
        QTest::newRow("tag lines in a comment: indented, after CRLF or CR; not mid-line or without a letter")
            << QByteArray("e4 {x [Event \"mid-line\"]\n  \t[Site \"s\"]\r\n[%clk 1]\r[1 no]\r[White \"w\"]\n\n"
                          "[\n[]} e5 { [A]\n} d4 *")
            << QByteArray("e4 e5 d4 =* overrun { at 1 over 2 tag lines\n");
        QTest::newRow("comment between games over a tag line opens the next game")
            << QByteArray("e4 1-0\n{about\n[Event \"b\"]\n} d4 *\n{and\n[Event \"c\"]\n}")
            << QByteArray("e4 =1-0\nd4 =* overrun { at 2 over 1 tag lines\n=* overrun { at 5 over 1 tag lines\n");
        QTest::newRow("variation before the movetext over tag lines")
            << QByteArray("[Event \"a\"]\n(1. d4\n[Event \"b\"]\n[Site \"c\"]\n1. c4) 1. e4 *")
            << QByteArray("[Event=a] e4 =* overrun ( at 2 over 2 tag lines\n");
        QTest::newRow("percent lines only at a line start")
            << QByteArray("%escape e4 e5\ne4 %x\n% d4\r%\re5 *") << QByteArray("e4 %x e5 =*\n");
        QTest::newRow("nested variations with comments")
            << QByteArray("e4 (d4 (c4 {)} Nf3 ; )\n) d5 1-0) e5 (Nc6)(Nf6)Nf3 *") << QByteArray("e4 e5 Nf3 =*\n");
        QTest::newRow("stray closers") << QByteArray("e4 ) e5 } Nf3 ] Nc6 *")
                                       << QByteArray("e4 ?) e5 ?} Nf3 ?] Nc6 =*\n");
        QTest::newRow("closers end tokens") << QByteArray("(Nc3)e4{x}e5(d5)Nf3;\nNc6 *")
                                            << QByteArray("e4 e5 Nf3 Nc6 =*\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Event \"x\"]\ne4 \xEF\xBB\xBF *")
                                         << QByteArray("[Event=x] e4 \xEF\xBB\xBF =*\n");
        QTest::newRow("half a byte-order mark")
            << QByteArray("\xEF\xBB e4 *") << QByteArray("\xEF\xBB e4 =*\n");
        QTest::newRow("byte-order mark at any line start")
            << QByteArray("e4\n\xEF\xBB\xBF[Event \"b\"]\r\n\xEF\xBB\xBF" "1. d4 \xEF\xBB\xBF\r\xEF\xBB\xBF%skipped\n"
                          "\xEF\xBB\xBF  [Site x\n\xEF\xBB\xBE e5\n\xEF\xBB")
            << QByteArray("e4 =*\n[Event=b] d4 \xEF\xBB\xBF =*\n\xEF\xBB\xBE e5 \xEF\xBB =*\n");
        QTest::newRow("tag escapes and any bytes")
            << QByteArray("[Event \"a \\\"q\\\" \\\\ b\\x\"]\n[White \"M\xFCller\"] *")
            << QByteArray("[Event=a \"q\" \\ bx] [White=M\xFCller] =*\n");
        QTest::newRow("tags at any column, spaces inside")
            << QByteArray("  [ Event   \"x\" ][Site \"y\"]  e4 *")
            << QByteArray("[Event=x] [Site=y] e4 =*\n");
        QTest::newRow("malformed tags ignored to the line end")
            << QByteArray("[Event \"open\n[Site x] e4 e5\n[Round \"1\" junk] d4\n[Date \"a\nb\"]\n[White \"ok\"] Nf3 *")
            << QByteArray("b\" ?] =*\n[White=ok] Nf3 =*\n");
        QTest::newRow("repeated tag: last wins")
            << QByteArray("[Result \"1-0\"]\n[Event \"x\"]\n[Result \"0-1\"]\ne4")
            << QByteArray("[Event=x] [Result=0-1] e4 =0-1\n");
        QTest::newRow("tag after movetext starts a game")
            << QByteArray("[Event \"a\"]\n1. e4 e5 [Event \"b\"][Result \"1-0\"] 1. d4")
            << QByteArray("[Event=a] e4 e5 =*\n[Event=b] [Result=1-0] d4 =1-0\n");
        QTest::newRow("a tag line ends the game, well formed or not")
            << QByteArray("[Event \"a\"]\n1. e4 e5\n[White \"Carlsen, Magnus \"Dr\"\"]\n[Black \"b\"]\n1. d4 d5\n"
                          " \t[Site x\r1. c4 [Bad tag\n[1 not a name]\n2. Nf3 Nc6 [%clk 0:05:00]\n[%clk 1]\n3. g3 *")
            << QByteArray("[Event=a] e4 e5 =*\n[Black=b] d4 d5 =*\nc4 Nf3 Nc6 g3 =*\n");
        QTest::newRow("a tag line ends the game inside a variation too")
            << QByteArray("[Event \"a\"]\n1. e4 (1. d4\n[Event \"b\"]\n1. c4 (1. Nf3\n{\n[Event \"in a comment\"]\n}"
                          "\n[1 no] [Site \"mid-line\"]\n  \xEF\xBB\xBF[Bad tag\n1. g3 * (1. e4\n"
                          "\xEF\xBB\xBF[Event \"c\"] b3 (Nf3\n%x\n\xEF\xBB [Site x\n*")
            << QByteArray("[Event=a] e4 =* unclosed ( at 2 until a tag line\n"
                          "[Event=b] c4 =* unclosed ( at 4 until a tag line overrun { at 5 over 1 tag lines\n"
                          "[Event=c] b3 =* unclosed ( at 11\n");
        QTest::newRow("a lone move number or NAG begins the movetext")
            << QByteArray("[FEN \"a\"]\n1.\n[Event \"b\"]\n$1\n[Event \"c\"] !? [Event \"d\"] e4 *")
            << QByteArray("[FEN=a] =*\n[Event=b] =*\n[Event=c] =*\n[Event=d] e4 =*\n");
        QTest::newRow("termination ends a game")
            << QByteArray("e4 1-0 d4 0-1 c4 1/2-1/2\n*\n")
            << QByteArray("e4 =1-0\nd4 =0-1\nc4 =1/2-1/2\n=*\n");
        QTest::newRow("marker beats the Result tag")
            << QByteArray("[Result \"1-0\"] e4 0-1") << QByteArray("[Result=1-0] e4 =0-1\n");
        QTest::newRow("Result tag must be exact")
            << QByteArray("[Result \"1-0 \"] e4\n\n[Result \"½\"] d4\n\n[Result \"*\"] c4")
            << QByteArray("[Result=1-0 ] e4 =*\n[Result=\xC2\xBD] d4 =*\n[Result=*] c4 =*\n");
        QTest::newRow("near-markers are plain tokens")
            << QByteArray("e4 1/2- ½ ½-1/2 1-0") << QByteArray("e4 1/2- \xC2\xBD \xC2\xBD-1/2 =1-0\n");
        QTest::newRow("draws written 1/2 and ½-½, in movetext and the Result tag")
            << QByteArray("e4 1/2\n[Result \"1/2\"]\nd4\n[Result \"½-½\"]\nc4\n[Event \"x\"]\nNf3 ½-½")
            << QByteArray("e4 =1/2-1/2\n[Result=1/2] d4 =1/2-1/2\n[Result=\xC2\xBD-\xC2\xBD] c4 =1/2-1/2\n"
                          "[Event=x] Nf3 =1/2-1/2\n");
        QTest::newRow("castling is not a result")
            << QByteArray("0-0 0-0-0 O-O O-O-O 0-1") << QByteArray("0-0 0-0-0 O-O O-O-O =0-1\n");
        QTest::newRow("promotion piece in glued parentheses")
            << QByteArray("hxg8(Q) e8(n) a1(♕) exd8(Q)+ e5(d5) e8 (Q) e8(QR) b8(K) e8(Q)(e8=R) Nc6 c1(Q")
            << QByteArray("hxg8(Q) e8(n) a1(\xE2\x99\x95) exd8(Q) e5 e8 e8 b8 e8(Q) Nc6 c1 =* unclosed ( at 1\n");
        QTest::newRow("glued piece letter after a move that cannot promote: a variation")
            << QByteArray("1. Nf3(N) Nf6(N) 2. g3 e5(Q) 3. Bb8(Q) Kd8(q) 4. e1(R) 12.hxg1(n) \xE2\x99\x99" "e8(Q) "
                          "e7e8(q) O-O(Q) *")
            << QByteArray("Nf3 Nf6 g3 e5 Bb8 Kd8 e1(R) hxg1(n) \xE2\x99\x99" "e8(Q) e7e8(q) O-O =*\n");
        QTest::newRow("null moves") << QByteArray("e4 -- e5 Z0 *") << QByteArray("e4 -- e5 -- =*\n");
        QTest::newRow("comment between games starts nothing")
            << QByteArray("e4 1-0\n{about the next game}\n; and a line\n[Event \"b\"] d4 *")
            << QByteArray("e4 =1-0\n[Event=b] d4 =*\n");
        QTest::newRow("unclosed comment swallows the rest")
            << QByteArray("e4 1-0\n[Event \"b\"]\nd4 {oops\n\n[Event \"c\"]\nc4 *")
            << QByteArray("e4 =1-0\n[Event=b] d4 =* unclosed { at 3 overrun { at 3 over 1 tag lines\n");
        QTest::newRow("unclosed variation") << QByteArray("e4 e5\n(Nf3 {x} (d4)\n*")
                                            << QByteArray("e4 e5 =* unclosed ( at 2\n");
        QTest::newRow("overlong token") << QByteArray("e4 abcdefghijklmnopqrstuvwxyzABCDEFGHIJ e5 *")
                                        << QByteArray("e4 ?abcdefghijklmnopqrstuvwxyzABCDEF... e5 =*\n");
        QTest::newRow("tags only, then end of file") << QByteArray("[Event \"x\"]\n")
                                                     << QByteArray("[Event=x] =*\n");
        QTest::newRow("nothing but white space and comments")
            << QByteArray(" \r\n\t{c}\n;x\n%y\n\x01\x7F") << QByteArray("\x7F =*\n");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }

    // Other writers' forms of a move token, as the recorder reads them when standard SAN does not fit.
    void standard_move_text_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("standard");  // empty: in none of the forms

        // The rewriting concerns spelling only: "♘♘f3" becomes "NNf3", the case of a promotion
        // letter is kept, and tokens already standard give nothing. The last four rows sit just
        // outside the figurines: a truncated sequence, U+2653 and U+2660 on either side of the
        // range, and U+2618, which differs from a knight only in its middle byte.
        const struct {
            const char *written, *standard;
        } cases[] = {
            {"♘f3", "Nf3"}, {"♞f6", "Nf6"}, {"♕xd5", "Qxd5"}, {"♛xd5", "Qxd5"}, {"♖a1", "Ra1"}, {"♜a8", "Ra8"},
            {"♗c4", "Bc4"}, {"♝c5", "Bc5"}, {"♔e2", "Ke2"}, {"♚e7", "Ke7"}, {"♙e4", "e4"}, {"♟e5", "e5"},
            {"♙xd5", "xd5"}, {"e8♕", "e8Q"}, {"e1=♛", "e1=Q"}, {"♘g1f3", "Ng1f3"}, {"♘♘f3", "NNf3"},
            {"o-o", "O-O"}, {"o-o-o", "O-O-O"}, {"O-o", ""}, {"o-0", ""}, {"o-o-o-o", ""},
            {"e8/Q", "e8=Q"}, {"hxg8/q", "hxg8=q"}, {"b1/N", "b1=N"}, {"e8/♕", "e8=Q"}, {"e8/K", ""}, {"e8/", ""},
            {"/Q", ""}, {"hxg8(Q)", "hxg8=Q"}, {"e8(n)", "e8=n"}, {"a1(♖)", "a1=R"}, {"e8(K)", ""}, {"(Q)", ""},
            {"exf6ep", "exf6"}, {"bxc3ep", "bxc3"}, {"ep", ""}, {"exf6e.p.", ""},
            {"Nf3", ""}, {"e4", ""}, {"O-O", ""}, {"e8=Q", ""}, {"1/2", ""}, {"", ""},
            {"\xE2\x99", ""}, {"\xE2\x99\x93", ""}, {"\xE2\x99\xA0", ""}, {"\xE2\x98\x98", ""},
        };
        for (const auto &c : cases)
            QTest::newRow(c.written) << QByteArray(c.written) << QByteArray(c.standard);
    }

    void standard_move_text()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, standard);
        // The slot has the same name as the function and hides it inside the class, so the call
        // needs the namespace.
        const std::optional<std::string> found = zbook::standard_move_text(written.toStdString());
        QCOMPARE(QByteArray::fromStdString(found.value_or("")), standard);
        // The comparison above cannot tell "no such form" from a form rewritten to an empty
        // string, since both give "". This line rules out the second.
        QVERIFY(!found || !found->empty());
    }

    // Every case must come out the same whether the bytes arrive at once or one by one.
    void dialect()
    {
        QFETCH(QByteArray, pgn);
        QFETCH(QByteArray, expected);
        const std::string text = pgn.toStdString();
        // A block larger than the text gives a single call of feed(), the reading in which no
        // token, tag or byte-order mark is split.
        QCOMPARE(QByteArray::fromStdString(read_in_blocks(text, text.size() + 1)), expected);
        // Small blocks cut inside multi-byte sequences: with 2, a byte-order mark at the start of
        // the text arrives as EF BB and then BF.
        for (std::size_t block : {1u, 2u, 3u, 7u})
            QCOMPARE(QByteArray::fromStdString(read_in_blocks(text, block)), expected);
    }

    // Every case, alone and all of them one after another on lines of their own (so that tag lines begin lines),
    // must read the same cut into chunks of any size, each read by a reader of its own where a tag line begins
    // it, as by one reader, lines and the check's answers included.
    void chunks_read_as_by_one_reader_data()
    {
        dialect_data();
    }

    void chunks_read_as_by_one_reader()
    {
        QFETCH(QByteArray, pgn);
        static std::string joined;
        joined += pgn.toStdString() + "\n";
        const std::vector<std::vector<std::string>> inputs = {
            {pgn.toStdString()},
            {joined, "\xEF\xBB\xBF[Event \"b\"]\n1. e4 *", pgn.toStdString()},
        };
        for (const std::vector<std::string> &streams : inputs)
            for (std::size_t token_limit : {std::size_t(1), SIZE_MAX}) {
                const std::string whole = read_whole(streams, token_limit);
                for (std::size_t chunk_bytes : {1u, 2u, 3u, 5u, 8u, 13u, 40u, 200u, 100000u})
                    for (bool guess : {false, true})
                        QCOMPARE(QByteArray::fromStdString(read_in_chunks(streams, chunk_bytes, guess, token_limit)),
                                 QByteArray::fromStdString(whole));
            }
    }

    // Where a guess fails: a comment or a tag section that goes on past a tag line, and a variation a tag line
    // ends; lines that end in CR alone, or a game longer than several chunks, are cut anywhere.
    void chunks_that_a_fresh_reader_cannot_begin()
    {
        const std::vector<std::string> streams = {
            "[Event \"a\"]\n1. e4 {\n[Event \"in a comment\"]\n} e5 1-0\n[Event \"b\"]\n[Site \"c\"]\n"
            "[White \"d\"]\n\n1. d4 (1. c4\n[Event \"e\"]\n1. Nf3 *\n[Event \"x\"]\n1. g3 {\n[A \"\"]\n}\n"
            "1-0 {between games\n[Event \"y\"]\n}\n1. e4 *\n[Event \"f\"]\r\n1. e4\r\n[Event \"g\"]\r1. d4\r"
            "[Event \"h\"]\r1. c4 d5 e4 Nf3 Nf6 Nc3 *\r",
        };
        std::string moves;
        for (int i = 0; i < 200; ++i)
            moves += "Nf3 Nf6 Ng1 Ng8\n";
        const std::vector<std::string> long_game = {"[Event \"a\"]\n" + moves + "*\n[Event \"b\"]\ne4 *\n"};
        for (const std::vector<std::string> &input : {streams, long_game})
            for (std::size_t token_limit : {std::size_t(3), SIZE_MAX}) {
                const std::string whole = read_whole(input, token_limit);
                QVERIFY(whole.find("unclosed") != std::string::npos || input == long_game);
                for (std::size_t chunk_bytes = 1; chunk_bytes < 120; ++chunk_bytes)
                    for (bool guess : {false, true})
                        QCOMPARE(QByteArray::fromStdString(read_in_chunks(input, chunk_bytes, guess, token_limit)),
                                 QByteArray::fromStdString(whole));
            }
    }

    // Random bytes rich in line starts with '[' and a letter, comments and variations: read in chunks, with and
    // without guesses, they give what one reader gives.
    void random_bytes_read_in_chunks_as_by_one_reader()
    {
        const std::vector<std::string> pieces = {"\n[Event \"a\"]", "\n[E", "{", "}", "(", ")", "\n", "\r", " ",
                                                 "e4", "1.", "1-0", "*", ";", "\n%", "\"", "[", "]", "\xEF\xBB\xBF",
                                                 "x", "Nf3"};
        std::mt19937 random(20261230);
        for (int round = 0; round < 300; ++round) {
            std::string bytes;
            for (std::size_t n = random() % 120; n > 0; --n)
                bytes += pieces[random() % pieces.size()];
            const std::vector<std::string> streams = {bytes};
            const std::size_t token_limit = random() % 2 ? SIZE_MAX : random() % 4;
            const std::string whole = read_whole(streams, token_limit);
            const std::size_t chunk_bytes = 1 + random() % 64;
            for (bool guess : {false, true})
                QCOMPARE(QByteArray::fromStdString(read_in_chunks(streams, chunk_bytes, guess, token_limit)),
                         QByteArray::fromStdString(whole));
        }
    }

    // Chunks hold the stream whole and in order; one cut before a tag line leaves the line to the next chunk,
    // and with no tag line at hand (lines ending in CR alone) a chunk is cut for its size all the same. A cut
    // goes before a game's first tag line, not between its tags, where there is room for a game; with tag
    // lines only, before any.
    void chunks_hold_the_stream_in_bounded_pieces()
    {
        std::string games, cr_lines, tags_only;
        for (int i = 0; i < 300; ++i) {
            games += "[Event \"" + std::to_string(i) + "\"]\n[Site \"s\"]\n\n1. e4 e5 2. Nf3 *\n\n";
            cr_lines += "1. e4 e5 2. Nf3 Nc6\r";
            tags_only += "[Event \"" + std::to_string(i) + "\"]\n";
        }
        const std::vector<std::pair<std::string, bool>> streams = {{games, true}, {cr_lines, false}, {tags_only, true}};
        for (const auto &[stream, has_tag_lines] : streams)
            for (std::size_t chunk_bytes : {1u, 50u, 100u, 1000u}) {
                std::vector<PgnChunk> chunks;
                PgnChunker chunker(chunk_bytes, [&](PgnChunk &&chunk) { chunks.push_back(std::move(chunk)); });
                chunker.begin_stream(0);
                chunker.add(stream);
                chunker.end_stream();
                std::string whole;
                for (std::size_t i = 0; i < chunks.size(); ++i) {
                    const PgnChunk &chunk = chunks[i];
                    QCOMPARE(chunk.index, std::uint64_t(i));
                    QCOMPARE(chunk.stream_start, i == 0);
                    QCOMPARE(chunk.end == PgnChunk::End::Stream, i + 1 == chunks.size());
                    QVERIFY(chunk.bytes.size() <= 5 * chunk_bytes);
                    if (i > 0) {
                        QVERIFY(chunk.begins_after == chunks[i - 1].end);
                        if (chunk.begins_after == PgnChunk::End::TagLine)
                            QVERIFY(chunk.bytes.view()[0] == '[' && whole.back() == '\n');
                        if (has_tag_lines && chunk_bytes >= 50)
                            QVERIFY(chunk.begins_after == PgnChunk::End::TagLine
                                    && chunk.bytes.view().substr(0, 2) == "[E");
                    }
                    whole += chunk.bytes.view();
                }
                QVERIFY(whole == stream);
                QVERIFY(chunks.size() > stream.size() / (5 * chunk_bytes));
            }
    }

    void line_numbers_with_lf_crlf_and_cr()
    {
        const std::string pgn = "[Event \"x\"]\r\ne4\re5\r\n{two\rlines\n}Nf3\n\n( a\r\nb ) Nc6 ; c\r\n% d\rBb5 *\n"
                                "\n[Event \"y\"]\rd4";
        QCOMPARE(QByteArray::fromStdString(token_lines(pgn)),
                 QByteArray("game@1 e4@2 e5@3 Nf3@6 Nc6@9 Bb5@11\ngame@13 d4@14\n"));
        // Tag lines one after another, each line end of its own kind, in any block size.
        const std::string tags = "[A \"1\"]\n[B \"2\"]\r\n[C \"3\"]\r[D \"4\"]\n\n[E \"5\"]\ne4 *\n[F \"6\"]\r\n"
                                 "[G \"7\"]\r\n\r\n[H \"8\"]\r\r[I \"9\"] [J \"10\"]\n d4";
        for (std::size_t block : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), tags.size()})
            QCOMPARE(QByteArray::fromStdString(token_lines(tags, block)), QByteArray("game@1 e4@7\ngame@8 d4@14\n"));
        // A CR at the end of one block and the LF at the start of the next are one line end.
        std::string lines;
        PgnReader reader;
        const PgnReader::GameSink sink = [&](const PgnGame &game) { lines += std::to_string(game.tokens[0].line) + " "; };
        for (const char *block : {"e4 *\r", "\nd4 *\r", "\r", "c4 *"})
            reader.feed(block, std::strlen(block), sink);
        reader.finish(sink);
        QCOMPARE(QByteArray::fromStdString(lines), QByteArray("1 2 4 "));
    }

    // Token texts are gathered apart and join the game's bytes in bulk: every token of games of many kilobytes,
    // after tags, of every length up to the longest, must keep its own text.
    void long_games_keep_every_token_text()
    {
        std::string pgn, expected;
        for (const char *event : {"a", "b"}) {
            pgn += std::string("[Event \"") + event + "\"]\n";
            expected += std::string("[Event=") + event + "] ";
            for (int i = 0; i < 900; ++i) {
                const std::string move = "N" + std::to_string(i) + std::string(std::size_t(i % 28), 'x') + "3";
                pgn += (i % 2 ? "" : std::to_string(i / 2 + 1) + ". ") + move + (i % 7 ? " " : "+\n");
                expected += move + " ";
            }
            pgn += "*\n";
            expected += "=*\n";
        }
        for (std::size_t block : {std::size_t(5), pgn.size()})
            QCOMPARE(QByteArray::fromStdString(read_in_blocks(pgn, block)), QByteArray::fromStdString(expected));
    }

    void token_limit_keeps_the_result()
    {
        // With a limit of 2 only e4 and e5 are kept, but the reader goes on to the marker, whose
        // 1-0 overrides the 0-1 of the tag.
        QCOMPARE(QByteArray::fromStdString(read_in_blocks("[Result \"0-1\"] 1. e4 e5 2. Nf3 Nc6 3. Bb5 1-0\n", 5, 2)),
                 QByteArray("[Result=0-1] e4 e5 =1-0\n"));
    }

    // Past the limit tokens are passed over in bulk; what ends a game, and where, must be found all the same: the
    // first tokens of a game read without a limit, in any block size.
    void token_limit_reads_as_the_first_tokens_of_the_whole()
    {
        const std::string pgn =
            "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 9. h3 Nb8\n"
            "10. d4 Nbd7 11. c4 c6 12. cxb5 axb5 13. Nc3 Bb7 14. Bg5 b4 15. Nb1 h6 16. Bh4 c5 1/2-1/2\n"
            "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 h6 7. Bh4 b6 8. cxd5 Nxd5 ½-½\n"
            "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Be3 e5 7.Nb3 Be6 8.f3 0-0\t0-1\n"
            "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. b4 Bxb4 5. c3 Ba5 6. d4 exd4 7. O-O d3 8. Qb3 {a gambit} Qf6\n"
            "9. e5 (9. Bg5 Qg6 10. Bxd3) 9... Qg6 10. Re1 Nge7 11. Ba3 b5 12. Qxb5 Rb8 13. Qa4 1-0\n"
            "1. f4 e5 2. fxe5 d6 3. exd6 Bxd6 4. Nf3 g5 5. g3 g4 6. Nh4 Ne7 7. d4 Ng6 8. Nxg6 hxg6 9. Qd3 Rxh2\n"
            "%escaped line 1-0\n10. Rxh2 Bxg3+ 11. Kd1 Bxh2 12. Qe4+ Qe7 13. Qxe7+ Kxe7 14. e4 Nc6 15. c3 Be6\n"
            "\t 16. Bf4 Bxf4 17. Bb5 Rh8 18. Bxc6 bxc6 19. Kc2 Rh2+ 20. Nd2 Bxd2 21. Rh1 *\n"
            "1. e4 d5 2. exd5 Qxd5 3. Nc3 Qa5 4. d4 c6 5. Nf3 Bf5 6. Bc4 e6 7. Bd2 Qc7 8. Qe2 Nf6 9. d5 exd5\n"
            "[Event \"a tag line ends the game\"]\n1. d4 1-0\n"
            "1. a4 b5 2. axb5 a6 3. bxa6 Bb7 4. axb7 Nc6 5. bxa8(Q) Nd4 6. Qa4 e5 7. Q4a6 c5 8. Qa8a7 1-0\n"
            "1. e4 e5 2. Ke2 Ke7 3. Ke1 Ke8 4. Ke2 Ke7 5. Ke1 Ke8 6. Ke2 Ke7 7. Ke1 Ke8 8. Ke2 Ke7 1/2\n"
            "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 9. h3 Nb8\r\n"
            "10. d4 Nbd7 11. c4 c6 12. cxb5 axb5 $14 13. Nc3 Bb7 14. Bg5 ; rest of line 1-0\r\n"
            "14... b4 0-1\r\n\xEF\xBB\xBF" "1. e4 *";
        for (std::size_t limit : {0u, 1u, 7u, 16u, 25u}) {
            // The expected text comes from a reader without a limit; only the printing stops after
            // the given number of tokens. The loop below gives the limit to the reader itself, so
            // the two differ if passing over tokens misses the end of a game or finds one too
            // early.
            const std::string expected = read_in_blocks(pgn, pgn.size() + 1, SIZE_MAX, limit);
            for (std::size_t block : std::vector<std::size_t>{1, 2, 3, 5, 16, 17, 31, 64, pgn.size() + 1})
                QCOMPARE(QByteArray::fromStdString(read_in_blocks(pgn, block, limit)),
                         QByteArray::fromStdString(expected));
        }
    }

    // The skip past the limit looks at sixteen bytes at once where the processor can: what ends a game, or only
    // looks as if it might, must be found or passed over alike wherever it falls in the sixteen.
    void token_limit_finds_game_ends_at_any_offset()
    {
        const char *const markers[] = {"1-0",   "0-1",   "1/2-1/2", "1/2",  "*",    "\xC2\xBD-\xC2\xBD",
                                       "\t0-1", "\n1-0", ")1-0",    "]0-1", "}1/2", "$*",
                                       "1-",    "0/",    "1.",      "0-0",  "1",    "10",
                                       "0",     "**"};
        const char *const delimiters[] = {
            "{1-0}",        "{ 1-0 }", "(1-0)", "( 1-0 )", "; 1-0\nd4", ";*\nd4", "\n%1-0\nd4",   "\n[Event \"t\"]\nd4",
            "[Site \"s\"]", "$1",      ")",     "]",       "}",         "Z0",     "&'\\^_|~\x7F", "♘f3"};
        // Comments are passed over without leaving the skip, which goes on after them where no marker can begin.
        const char *const comments[] = {"{c}1-0",
                                        "{c}*",
                                        "{c}\t0-1",
                                        "{c}\xC2\xBD-\xC2\xBD",
                                        "{c}{d}1-0",
                                        "{c}(1-0)",
                                        "{c}e4 1-0",
                                        "{c}12. e4 1-0",
                                        "{c\nd}1-0",
                                        "{c\r\n}\r\n0-1",
                                        "{\r}\r1/2",
                                        "{c} {d} *",
                                        "{c}\n[Event \"t\"]\nd4",
                                        "{c}[Site \"s\"]",
                                        "{c}e8(Q) e4",
                                        "{c}%1-0\n*"};
        const std::string moves = "e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7 Re1 b5";
        std::string pgn;
        for (std::size_t length = 0; length <= 34; ++length) {
            const std::string before = "1. e4 " + moves.substr(0, length) + " ";
            for (const char *edge : markers)
                pgn += before + edge + " Nf3 *\n";
            for (const char *edge : delimiters)
                pgn += before + edge + " Nf3 *\n";
            for (const char *edge : comments)
                pgn += before + edge + " Nf3 *\n";
        }
        // Each game's first line too, as the line ends passed over count.
        const auto first_lines = [&pgn](std::size_t block, std::size_t limit) {
            std::string out;
            PgnReader reader(limit);
            const PgnReader::GameSink sink = [&](const PgnGame &game) { out += std::to_string(game.first_line) + " "; };
            for (std::size_t i = 0; i < pgn.size(); i += block)
                reader.feed(pgn.data() + i, std::min(block, pgn.size() - i), sink);
            reader.finish(sink);
            return out;
        };
        const std::string lines = first_lines(pgn.size(), SIZE_MAX);
        for (std::size_t limit : {0u, 1u, 2u}) {
            const std::string expected = read_in_blocks(pgn, pgn.size() + 1, SIZE_MAX, limit);
            for (std::size_t block : {std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17), pgn.size()}) {
                QCOMPARE(QByteArray::fromStdString(read_in_blocks(pgn, block, limit)),
                         QByteArray::fromStdString(expected));
                QCOMPARE(QByteArray::fromStdString(first_lines(block, limit)), QByteArray::fromStdString(lines));
            }
        }
    }

    // Tag names and values are scanned sixteen bytes at a time where the processor can, and byte by byte where
    // a block is too short: both must end a name or value at the same byte, wherever it falls in the sixteen.
    // The commonest pair, [Name "value"] within a few dozen bytes, is read at one look where it can be, so its
    // near misses are here too.
    void tag_names_and_values_end_alike_in_any_block_size()
    {
        const std::string edges("@A[`{/:_Zaz09 \t\"\\\r\n!#\x7F\x80\xC1\xDA\xE1", 26);
        std::string pgn;
        for (std::size_t length = 0; length <= 34; ++length) {
            std::string run;
            for (std::size_t i = 0; i < length; ++i)
                run += "aZ09_x"[i % 6];
            for (char edge : edges) {
                pgn += "[" + run + edge + "N \"v\"]\n1. e4 *\n";
                pgn += "[Name \"" + run + edge + "v\"]\n1. e4 *\n";
            }
            for (const char *open : {"[Name \"", "[Name\"", "[Name  \"", "[Name\t\"", "[ Name \"", "[N \"]"})
                for (const char *close : {"\"]", "\" ]", "\"x]", "\"]]", "]\"]", "\\\"\"]", "\"\n]"})
                    pgn += open + run + close + "\n1. e4 *\n";
        }
        const std::string whole = read_in_blocks(pgn, pgn.size());
        QVERIFY(whole.find("\n[aZ09_xaZ09_xa_N=v] e4 =*\n") != std::string::npos);
        QVERIFY(whole.find("\n[Name=aZ09_xaZ09_xa#v] e4 =*\n") != std::string::npos);
        QVERIFY(whole.find("\n[Name=aZ09_xaZ09_xa\\v] e4 =*\n") == std::string::npos);  // an escape
        for (std::size_t block : {1u, 15u, 16u, 17u, 33u})
            QCOMPARE(QByteArray::fromStdString(read_in_blocks(pgn, block)), QByteArray::fromStdString(whole));
    }

    // A move token's end is looked for sixteen bytes at a time where the processor can, and byte by byte where a
    // block is too short: every byte value must end a token, or not, alike at any place in the sixteen.
    void tokens_end_alike_in_any_block_size()
    {
        for (std::size_t length = 1; length <= 34; ++length) {
            std::string run;
            for (std::size_t i = 0; i < length; ++i)
                run += "Nbd7xe5+=Q!?#\xC1"[i % 14];
            for (int edge = 0; edge < 256; ++edge) {
                const std::string pgn = "1. " + run + char(edge) + "a6 2. Nf3 Nc6 3. Bb5 *\n";
                const std::string whole = read_in_blocks(pgn, pgn.size());
                for (std::size_t block : {1u, 15u, 16u, 17u})
                    QCOMPARE(QByteArray::fromStdString(read_in_blocks(pgn, block)), QByteArray::fromStdString(whole));
            }
        }
        QCOMPARE(QByteArray::fromStdString(read_in_blocks("1. e8=Q+$1 exd8=N(e4)\n", 100)),
                 QByteArray("e8=Q exd8=N =*\n"));
    }

    // Comments are scanned sixteen bytes at a time where the processor can, and byte by byte where a block is too
    // short: a comment must end, and its line ends count, at the same byte wherever they fall in the sixteen.
    void comments_end_and_count_lines_alike_in_any_block_size()
    {
        const char *const edges[] = {"}", "\n}", "\r}", "\r\n}", "\n\r}", "\x0B\x0C|~}", "\x8A\x8D\xFD}"};
        std::string pgn, tokens;
        std::uint64_t line = 1;
        int token = 0;
        for (std::size_t length = 0; length <= 34; ++length) {
            std::string run;
            for (std::size_t i = 0; i < length; ++i)
                run += "c{]|~\x0B\x8D"[i % 7];
            for (const char *edge : edges) {
                const std::string text = (length % 2 ? "" : "\r\n") + run + edge;
                for (std::size_t i = 0; i < text.size(); ++i)
                    line += text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
                pgn += "{" + text + "a" + std::to_string(++token) + " ";
                tokens += " a" + std::to_string(token) + "@" + std::to_string(line);
            }
        }
        const std::string expected = "game@2" + tokens + "\n"; // a comment alone begins no game
        for (std::size_t block : {std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17), pgn.size()})
            QCOMPARE(QByteArray::fromStdString(token_lines(pgn, block)), QByteArray::fromStdString(expected));
    }

    // The check sees each game's tags once, before its movetext; a game it leaves out keeps no token but ends
    // where it would have, with its result and what it left open, in any block size and under any token limit.
    void check_leaves_games_out()
    {
        const std::string pgn =
            "[Keep \"no\"]\n[Event \"a comment and a variation\"]\n"
            "1. e4 {1-0 in a comment} e5 (1... c5 2. Nf3 [%clk 0:01:00]) 2. Nf3 Nc6 3. Bb5 1-0\n"
            "[Keep \"yes\"]\n\n1. d4 d5 2. c4 *\n"
            "[Keep \"no\"]\n1. e4 e5 2. Qh9 2... Nc6 $1 0-1\n"
            "[Keep \"no\"]\n1/2-1/2\n"
            "[Keep \"no\"]\n1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Be3 e5 7.Nb3 Be6 8.f3 0-0\t0-1\n"
            "[Keep \"yes\"]\n1. a4 b5 2. axb5 a6 3. bxa6 Bb7 4. axb7 Nc6 5. bxa8(Q) Nd4 1-0\n"
            "[Keep \"no\"]\n1. e4 e5 2. Nf3 (2. f4 exf4\n[Event \"a tag line inside a variation\"]\n1. d4 1-0\n"
            "[Keep \"no\"]\n1. e4 e5 {unclosed\n";
        // The game that starts at the tag line inside the variation has no Keep tag. An empty
        // optional is not equal to "no", so it counts as kept.
        const auto left_out = [](const PgnGame &game) { return game.tag("Keep") == std::string_view("no"); };
        // The limit of 3 checks that leaving a game out and running past the token limit work
        // together. Both entries must have the same type for the braced list to be accepted.
        for (std::size_t limit : {std::size_t(3), SIZE_MAX}) {
            // What a reader without the check gives, the tokens of the games left out dropped.
            std::string expected;
            PgnReader plain(limit);
            const PgnReader::GameSink describe_plain = [&](const PgnGame &game) {
                // A limit of 0 prints no tokens but still gives the tags, the result and anything
                // left open, which is what a game that was left out must still report.
                expected += left_out(game) ? describe_game(game, 0) + " left out\n" : describe_game(game) + "\n";
            };
            plain.feed(pgn.data(), pgn.size(), describe_plain);
            plain.finish(describe_plain);
            QCOMPARE(std::count(expected.begin(), expected.end(), '\n'), 9);
            QVERIFY(expected.find("\n[Keep=no] =0-1 left out\n") != std::string::npos);
            QVERIFY(expected.find("\n[Keep=no] =* unclosed { at 20 left out\n") != std::string::npos);

            for (std::size_t block : std::vector<std::size_t>{1, 2, 3, 7, 16, 64, pgn.size()}) {
                std::size_t checks = 0;
                bool checked_after_a_token = false;
                const PgnReader::GameCheck check = [&](const PgnGame &game) {
                    ++checks;
                    checked_after_a_token |= !game.tokens.empty();
                    // Any answer but 0 leaves the game out. The sink expects 9 back in left_out,
                    // so a reader that stored a mere yes or no as 1 would fail.
                    return std::uint8_t(left_out(game) ? 9 : 0);
                };
                std::string out;
                bool tokens_kept = false;
                const PgnReader::GameSink sink = [&](const PgnGame &game) {
                    // On failure this returns from the lambda only, not from the slot: the test is
                    // marked as failed while the reading goes on.
                    QCOMPARE(int(game.left_out), left_out(game) ? 9 : 0);
                    tokens_kept |= game.left_out && !game.tokens.empty();
                    out += describe_game(game) + (game.left_out ? " left out\n" : "\n");
                };
                PgnReader reader(limit, {}, check);
                for (std::size_t i = 0; i < pgn.size(); i += block)
                    reader.feed(pgn.data() + i, std::min(block, pgn.size() - i), sink);
                reader.finish(sink);
                QCOMPARE(QByteArray::fromStdString(out), QByteArray::fromStdString(expected));
                // Nine games, nine checks, including the one with nothing but tags and a marker,
                // where no move token ever calls for the check.
                QCOMPARE(checks, std::size_t(9));
                QVERIFY(!checked_after_a_token);
                QVERIFY(!tokens_kept);
            }
        }
    }

    // A header-only export reads as one long game of tags: only the kept names stay, each with its last value.
    void kept_tags_hold_their_last_values_only()
    {
        std::string pgn;
        // No movetext comes between these tags, so all 30000 belong to one open game, and anything
        // kept per repeat would grow with the loop.
        for (int i = 0; i < 10000; ++i)
            pgn += "[Event \"game " + std::to_string(i) + "\"]\n[Result \"1-0\"]\n[FEN \"x\"]\n";
        pgn += "[Result \"0-1\"]\n1. e4";
        std::string out;
        std::size_t bytes_held = 0;
        PgnReader reader(SIZE_MAX, {"Result", "FEN"});
        const PgnReader::GameSink sink = [&](const PgnGame &game) {
            out += describe_game(game) + "\n";
            bytes_held = game.bytes.size();
        };
        reader.feed(pgn.data(), pgn.size(), sink);
        reader.finish(sink);
        // The last round gives Result and then FEN; the final Result tag moves that name behind
        // FEN. Event is not among the kept names and is absent.
        QCOMPARE(QByteArray::fromStdString(out), QByteArray("[FEN=x] [Result=0-1] e4 =0-1\n"));
        // The adjacent literals join into one string of 15 bytes. The game's buffer must hold
        // exactly that, so the bytes of replaced values have to be gone and not merely
        // unreferenced.
        QCOMPARE(bytes_held, std::strlen("FEN" "x" "Result" "0-1" "e4"));
    }

    // However long a tag value or name, the reader holds a bounded part of it: the first bytes of a kept value
    // and its full length, whether it comes in one block or many, with escapes or without.
    void long_tag_values_are_cut()
    {
        // The variant is 602 bytes in the text, but the backslash of the escaped quote is not
        // counted: 300 + 1 + 300 gives the 601 expected below.
        const std::string fen(3 << 20, 'r'), variant = std::string(300, 'v') + "\\\"" + std::string(300, 'w');
        const std::string long_name(100000, 'N');
        const std::string pgn = "[FEN \"" + fen + "\"]\n[Variant \"" + variant + "\"]\n[" + long_name +
                                " \"x\"]\n[Event \"e\"]\n1. e4 *\n[FEN \"" + fen + "\"]\n1. d4 *\n";
        for (std::size_t block : {pgn.size(), std::size_t(4093), std::size_t(1 << 20)}) {
            std::vector<std::string> seen;
            std::size_t most_bytes_held = 0;
            PgnReader reader;
            const PgnReader::GameSink sink = [&](const PgnGame &game) {
                // Capacity rather than size, so that memory taken for a long value and then cut
                // back would still be seen.
                most_bytes_held = std::max(most_bytes_held, game.bytes.capacity());
                std::string line;
                for (const PgnGame::Tag &tag : game.tags)
                    line += game.bytes.substr(tag.name_offset, tag.name_length) + " ";
                for (const char *name : {"FEN", "Variant"})
                    if (const std::optional<PgnGame::TagValue> value = game.tag_value(name))
                        line += std::string(name) + " " + std::to_string(value->kept.size()) + " of " +
                                std::to_string(value->full_length) + " " + std::string(value->kept.substr(0, 3)) +
                                std::string(value->kept.substr(value->kept.size() - 3)) + " ";
                seen.push_back(line + std::to_string(game.tokens.size()));
            };
            for (std::size_t i = 0; i < pgn.size(); i += block)
                reader.feed(pgn.data() + i, std::min(block, pgn.size() - i), sink);
            reader.finish(sink);
            // 255 is PgnGame::kMaxTagValue, and 3145728 is 3 << 20. The 100000-byte name is
            // dropped and so missing from the list. The second game must show no Variant left from
            // the first, and the closing 1 is its number of tokens.
            const std::vector<std::string> expected{
                "FEN Variant Event FEN 255 of 3145728 rrrrrr Variant 255 of 601 vvvvvv 1",
                "FEN FEN 255 of 3145728 rrrrrr 1"};
            QCOMPARE(seen, expected);
            QVERIFY(most_bytes_held < 4096);
        }
    }

    void each_file_starts_afresh()
    {
        std::string out;
        PgnReader reader;
        const PgnReader::GameSink sink = [&](const PgnGame &game) { out += describe_game(game) + "\n"; };
        // The first file ends inside a comment. If that state outlived finish(), the '}' of the
        // second file would close it and d4 would be lost; instead d4 is a move and '}' a stray
        // closer. The byte-order mark must again be skipped as at a file's start.
        reader.feed("e4 {open", 8, sink);
        reader.finish(sink);
        reader.feed("\xEF\xBB\xBF" "d4 }", 7, sink);
        reader.finish(sink);
        QCOMPARE(QByteArray::fromStdString(out), QByteArray("e4 =* unclosed { at 1\nd4 ?} =*\n"));
    }

    // As in the builder, each block arrives in the same buffer: nothing learnt of one block may stick to an
    // address in the next (here, the line start after a byte-order mark).
    void blocks_in_one_reused_buffer()
    {
        std::string out;
        PgnReader reader;
        const PgnReader::GameSink sink = [&](const PgnGame &game) { out += describe_game(game) + "\n"; };
        char buffer[16];
        // The first block's mark ends at index 6 of the buffer, and the '%' of the second block
        // stands at that same index. A line start still remembered by address would turn "%x c4 *"
        // into a skipped line. Both blocks must fit the 16 bytes, since the copy does not check.
        for (const std::string block : {"e4\n\xEF\xBB\xBF" "e5 ", "d4 c5 %x c4 *"}) {
            std::memcpy(buffer, block.data(), block.size());
            reader.feed(buffer, block.size(), sink);
        }
        reader.finish(sink);
        QCOMPARE(QByteArray::fromStdString(out), QByteArray("e4 e5 d4 c5 %x c4 =*\n"));
    }

    // Random bytes weighted towards PGN's special characters: the reader ends, and block size does not matter.
    void arbitrary_bytes()
    {
        const std::string alphabet = "{}()[];$%\"\\\r\n \t.e4Nf3-O01/2*!?+#\xEF\xBB\xBF\x00";
        // The seed is fixed and the generator's sequence is set by the standard, so a failing
        // round comes up again on the next run.
        std::mt19937 random(20240601);
        for (int round = 0; round < 400; ++round) {
            std::string bytes(random() % 400, '\0');
            // About one byte in four is drawn from all 256 values, the rest from the special
            // characters, so that comments, tags and variations open and close often.
            for (char &c : bytes)
                c = random() % 4 == 0 ? char(random() % 256) : alphabet[random() % alphabet.size()];
            const std::string whole = read_in_blocks(bytes, bytes.size() + 1);
            // The added 1 keeps the block size between 1 and 13; with 0 the feeding loop would not
            // end.
            QCOMPARE(read_in_blocks(bytes, 1 + random() % 13), whole);
            const std::size_t limit = random() % 4;
            QCOMPARE(read_in_blocks(bytes, 1 + random() % 40, limit),
                     read_in_blocks(bytes, bytes.size() + 1, SIZE_MAX, limit));
        }
    }

    // The hand-written file of odd real-world notation reads the same in any block size, and game for game as
    // its plain twin: as many moves, the same result, nothing left open.
    void odd_notation_fixture_reads_as_its_plain_twin()
    {
        const auto bytes = [](const char *name) {
            QFile file(QStringLiteral(ZBOOK_TEST_DATA "/") + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
        };
        // Reduces a file to the number of moves, the result and whether something was left open in
        // each game. Token texts are left out because the twins spell their moves differently.
        const auto shape = [](const std::string &pgn) {
            std::string out;
            PgnReader reader;
            const PgnReader::GameSink sink = [&](const PgnGame &game) {
                out += std::to_string(game.tokens.size()) + " moves, result " + std::to_string(int(game.result()))
                       + (game.unclosed ? " unclosed\n" : "\n");
            };
            reader.feed(pgn.data(), pgn.size(), sink);
            reader.finish(sink);
            return out;
        };
        const std::string odd = bytes("odd_notation.pgn"), plain = bytes("odd_notation_plain.pgn");
        // A file that cannot be opened reads as an empty string, and two empty strings would
        // compare equal below.
        QVERIFY(!odd.empty() && !plain.empty());
        const std::string whole = read_in_blocks(odd, odd.size() + 1);
        for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 4093u})
            QCOMPARE(QByteArray::fromStdString(read_in_blocks(odd, block)), QByteArray::fromStdString(whole));
        QCOMPARE(QByteArray::fromStdString(shape(odd)), QByteArray::fromStdString(shape(plain)));
    }

    void real_collections_read_the_same_in_any_block_size()
    {
        const QDir real(QStringLiteral(ZBOOK_REAL_DATA));
        const QStringList names = real.entryList({QStringLiteral("*.pgn")}, QDir::Files, QDir::Name);
        // A missing folder also gives an empty list, so the test is skipped there rather than
        // failed.
        if (names.isEmpty())
            QSKIP("the real collections are not in ../shared/data/real beside the repository; the fixture test "
                  "above and test_generated_games cover the same rules");
        for (const QString &name : names) {
            QFile file(real.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const std::string bytes = file.readAll().toStdString();
            const std::string whole = read_in_blocks(bytes, bytes.size() + 1);
            // Guards against a reading that finds next to nothing, which would agree with itself
            // in any block size.
            QVERIFY(whole.size() > 1000);
            QCOMPARE(read_in_blocks(bytes, 4093), whole);
        }
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file is included
// after the class because Q_OBJECT is used in a source file, and the meta-object code must see the
// class definition.
QTEST_GUILESS_MAIN(TestPgnReader)
#include "test_pgn_reader.moc"
