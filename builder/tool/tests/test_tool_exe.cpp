// The book tool run whole on books our builder writes (and Debian's polyglot, when installed): they pass verify;
// probe gives exactly the moves and weights of a few known games; tree is PGN our reader reads, holding every
// book move of each position it reaches; exit codes and messages.
// Before Qt, whose emit macro would take the reader's member of that name.
#include "pgn/pgn_reader.h"

#include "builder_run.h"
#include "chess/position.h"
#include "game_generator.h"

#include <QtTest>

#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

// Runs the tool as a process of its own and waits for its end, so the tests see the exit code and
// both output streams as a shell would.
Run run_tool(const QStringList &args)
{
    QProcess process;
    start_program(process, "ZBOOK_TOOL_COMMAND", QStringLiteral(ZBOOK_TOOL_EXE), args);
    return finish_run(process);
}

// The name the tool under test is started by: the Windows one's under Wine.
QString tool_file_name()
{
    return qEnvironmentVariableIsEmpty("ZBOOK_TOOL_COMMAND") ? QFileInfo(QStringLiteral(ZBOOK_TOOL_EXE)).fileName()
                                                             : QStringLiteral("ZELKOR-Book-Tool.exe");
}

QByteArray generated_games(int count, std::uint64_t seed = 1)
{
    std::ostringstream out;
    zbook::gamegen::write_games(out, seed, std::uint64_t(count));
    return QByteArray::fromStdString(out.str());
}

// Movetext words with variations: "(", ")", comments whole, and the other words; move numbers dropped.
QStringList movetext_words(const QString &pgn)
{
    // For "1. e4 (1. d4) 1... e5 *" the words are e4, (, d4, ), e5 and *. The result mark stays in
    // the list because TreeWalk ends the game on it.
    QStringList words;
    // The tags end at the first empty line. Cutting them off keeps their names and quoted values
    // from being read as moves.
    const QString text = pgn.mid(pgn.indexOf(QStringLiteral("\n\n")));
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == '(' || c == ')') {
            words << QString(c);
            ++i;
        } else if (c == '{') {
            // A comment is taken up to its closing brace as one word, so blanks and parentheses
            // inside it neither split it nor look like a variation.
            const qsizetype end = text.indexOf('}', i);
            words << text.mid(i, end + 1 - i);
            i = end + 1;
        } else {
            // A parenthesis ends a word as a blank does, so "d4)" gives d4 and then the closing
            // mark. A brace does not, so a comment needs a blank before it.
            qsizetype end = i;
            while (end < text.size() && !text[end].isSpace() && text[end] != '(' && text[end] != ')')
                ++end;
            const QString word = text.mid(i, end - i);
            // Only a number standing alone with its dots is dropped, "2." or "1...". One written
            // onto its move, as in "2.Nf3", would stay in the word and then fail as a move.
            if (!QRegularExpression(QStringLiteral("^\\d+\\.+$")).match(word).hasMatch())
                words << word;
            i = end;
        }
    }
    return words;
}

// Plays a tree's movetext, variations and all: for each position where moves are written, their codes; and
// every position a move reaches, with its ply.
struct TreeWalk {
    // Keyed by position, so moves written for one position at several places come together in one
    // set.
    std::map<quint64, std::set<quint16>> written;
    // In the order played, repeats kept: a position met along two paths stands here twice, each
    // time with the ply of its path.
    std::vector<std::pair<zbook::Position, int>> reached;
    int transpositions = 0;
    // The first failure. Once it is set, the loops of the enclosing lines stop as well, so it is
    // never overwritten.
    QString error;

    // Plays one line and calls itself for each variation in it. The index is shared by reference,
    // so the caller goes on after the closing parenthesis, while the position is a copy, so a
    // variation leaves the outer line's board alone.
    void line(const QStringList &words, qsizetype &i, zbook::Position position, int ply)
    {
        // The position before the last move, which is where a variation starts, because it
        // replaces that move.
        zbook::Position before = position;
        while (i < words.size() && error.isEmpty()) {
            const QString &word = words[i++];
            if (word == ")" || word == "*")
                return;
            if (word == "(") {
                // In "e4 ( d4 d5 ) e5" the parenthesis comes at ply 1, so the inner line starts
                // from the first position at ply 0 and d4 reaches ply 1, as e4 did. Then e5 is
                // played from the position after e4.
                line(words, i, before, ply - 1);
                continue;
            }
            if (word.startsWith('{')) {
                transpositions += word.startsWith(QStringLiteral("{transposes to "));
                continue;
            }
            QString token = word;
            // The check or mate sign is taken off before parsing, so the result does not hang on
            // how parse_move treats it. The message below still shows the word as written.
            token.remove(QRegularExpression(QStringLiteral("[+#]$")));
            const std::optional<zbook::Move> move = position.parse_move(token.toStdString());
            if (!move) {
                error = "not a legal move: " + word;
                return;
            }
            // Has to come before play: the code belongs to the position the move is made from, and
            // both the key and polyglot_move need that board.
            written[position.key()].insert(position.polyglot_move(*move));
            before = position;
            position.play(*move);
            reached.emplace_back(position, ++ply);
        }
    }
};

} // namespace

class TestToolExe : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    QString path(const QString &name) const { return temp.filePath(name); }

    // A book our builder makes of pgn with args.
    QString build(const QString &name, const QByteArray &pgn, const QStringList &args)
    {
        // The games go beside the book under its name with .pgn added, known.bin.pgn for
        // known.bin.
        write_file(path(name + ".pgn"), pgn);
        const Run built = run_builder(QStringList{"--pgn", path(name + ".pgn"), "--output", path(name)} + args);
        // Qt Test's checks return without a value and so cannot be used in a function that returns
        // a path. A failed build is only logged here, and the test then fails on what it does with
        // the book.
        if (built.exit_code != 0)
            qWarning() << built.out << built.err;
        return path(name);
    }

    // Two books of 2,000,000 positions each, 32 MB: a few tenths of a second of merging.
    QStringList big_books()
    {
        const QStringList books{path("big-1.bin"), path("big-2.bin")};
        for (int b = 0; b < books.size(); ++b) {
            if (QFileInfo::exists(books[b]))
                continue;
            QByteArray bytes(16 * 2000000, '\0');
            for (qsizetype i = 0; i < bytes.size() / 16; ++i) {
                qToBigEndian(quint64(i) << 40 | quint64(b), bytes.data() + 16 * i);
                qToBigEndian(quint16(0x031c), bytes.data() + 16 * i + 8); // e2e4
                qToBigEndian(quint16(1), bytes.data() + 16 * i + 10);
            }
            write_file(books[b], bytes);
        }
        return books;
    }

    QString known_games_book()
    {
        // Few enough games to work out each weight by hand, with --min-count 1 to keep moves
        // played once. Entry numbers depend on how the keys of the whole book sort, so a game
        // added here can shift the ones probe_known_games expects.
        return build("known.bin",
                     "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n\n"
                     "[Result \"0-1\"]\n\n1. e4 c5 0-1\n\n"
                     "[Result \"1/2-1/2\"]\n\n1. d4 d5 1/2-1/2\n\n"
                     "[Result \"1-0\"]\n\n1. e4 c5 2. Nf3 1-0\n\n"
                     "[FEN \"r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1\"]\n[Result \"1-0\"]\n\n"
                     "1. O-O-O O-O 2. bxa8=Q 1-0\n",
                     {"--min-count", "1"});
    }

private slots:
    void builder_books_pass_verify_data()
    {
        // Each row is a set of builder options. The last two leave out one side's moves, so the
        // walk must cross positions that are not in the book to get any further.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("defaults") << QStringList{};
        QTest::newRow("every move to ply 30") << QStringList{"--max-ply", "30", "--min-count", "1"};
        QTest::newRow("linear65535") << QStringList{"--normalize", "linear65535", "--min-count", "1"};
        QTest::newRow("White's moves") << QStringList{"--only-white", "--min-count", "1"};
        QTest::newRow("Black's moves") << QStringList{"--only-black", "--min-count", "1"};
    }

    void builder_books_pass_verify()
    {
        QFETCH(QStringList, args);
        // Static, so the games are generated once and serve all five rows.
        static const QByteArray games = generated_games(1500);
        const QString book = build("generated.bin", games, args);
        // Kept to compare with the file after the last command: reading a book must not change it.
        const QByteArray bytes = read_file(book);
        // An entry takes 16 bytes, so this asks for more than 1000 of them. A nearly empty book
        // would pass the checks below without showing anything.
        QVERIFY(bytes.size() > 16 * 1000);

        const Run verified = run_tool({"verify", book});
        QCOMPARE(verified.err, QString());
        QCOMPARE(verified.exit_code, 0);
        // The line breaks at both ends make this match the whole line, so added words would fail
        // it.
        QVERIFY2(verified.out.contains("\nsound:     yes, no defect\n"), qPrintable(verified.out));
        // The walk finds the book's openings, whichever side's moves it holds.
        const QRegularExpressionMatch walk =
            QRegularExpression(QStringLiteral("walk: +from the start position, (\\d+) positions and (\\d+) entries"))
                .match(verified.out);
        QVERIFY2(walk.hasMatch() && walk.captured(1).toInt() > 100, qPrintable(verified.out));

        const Run info = run_tool({"info", book});
        QCOMPARE(info.exit_code, 0);
        QVERIFY(info.out.contains("order:     by key, then weight down, then move code up, as ZELKOR-Book-Builder"));
        QVERIFY(info.out.contains("sound:     yes"));
        // A stream in text mode on Windows would turn each line feed into a carriage return and a
        // line feed; the output must have plain line feeds.
        QVERIFY(!info.out.contains('\r'));

        // These two runs are checked for their exit code alone; what they print is compared in the
        // tests of known games and of the tree.
        QVERIFY(run_tool({"tree", book, "--depth", "4"}).exit_code == 0);
        QVERIFY(run_tool({"probe", book, "--moves", "e4"}).exit_code == 0);
        QCOMPARE(read_file(book), bytes);
    }

    // The hand-written file of odd notations, through the builder, and the book it makes is sound.
    void odd_notation_book_passes_verify()
    {
        const QString book = path("odd.bin");
        // The data folder macro has to be a string literal, as the file name is joined to it when
        // the code is compiled.
        QCOMPARE(
            run_builder({"--pgn", ZBOOK_TEST_DATA "/odd_notation.pgn", "--output", book, "--min-count", "1"}).exit_code,
            0);
        const Run verified = run_tool({"verify", book});
        QCOMPARE(verified.exit_code, 0);
    }

    // Polyglot leaves moves of equal weight in any order: still sound.
    void polyglot_books_pass_verify()
    {
        const QString polyglot = polyglot_program();
        // Without polyglot installed the test is reported as skipped, not failed.
        if (polyglot.isEmpty())
            QSKIP(NO_POLYGLOT);
        write_file(path("pg.pgn"), generated_games(1500));
        QProcess make;
        // The file names in the command are bare, so the working folder decides where polyglot
        // looks for the games and leaves the book.
        make.setWorkingDirectory(temp.path());
        make.start(polyglot, {"make-book", "-pgn", "pg.pgn", "-bin", "pg.bin", "-max-ply", "30", "-min-game", "1"});
        // Waits up to five minutes. waitForFinished is also false when the program did not start,
        // so the exit code is looked at only after a real run.
        QVERIFY(make.waitForFinished(300000) && make.exitCode() == 0);
        const Run verified = run_tool({"verify", path("pg.bin")});
        QCOMPARE(verified.exit_code, 0);
        const Run info = run_tool({"info", path("pg.bin")});
        // Only the start of the line is compared, because info continues it differently for a book
        // with ties out of order and for one in our builder's order.
        QVERIFY2(info.out.contains("order:     by key, then weight down"), qPrintable(info.out));
        QVERIFY(info.out.contains("sound:     yes"));
    }

    // Weights from the mover's side: 1. e4 won twice and lost once (2 + 2 + 0), 1. d4 drew; 1... e5 lost and is
    // left out, 1... c5 won once; 2. Nf3 after 1... c5 won. Castling and promotion from a FEN game.
    void probe_known_games()
    {
        const QString book = known_games_book();
        const Run start = run_tool({"probe", book});
        QCOMPARE(start.exit_code, 0);
        // The whole output is compared, so any change to spacing or headings shows here. The
        // shares are 4 / 5 = 80% and 1 / 5 = 20%, and the entries start at 1 because the key of
        // another position sorts before this one.
        QCOMPARE(start.out, QString("position: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n"
                                    "key:      463b96181691fc9c\n"
                                    "moves:    2, weights summing to 5, at entries 1 to 2\n"
                                    "\n"
                                    "san      uci      weight   share   entry\n"
                                    "e4       e2e4          4   80.0%   1\n"
                                    "d4       d2d4          1   20.0%   2\n"));
        // The moves may be given with their numbers, as here, or bare, as in the next runs. The
        // code 405 is g1 times 64 plus f3, 6 * 64 + 21.
        const Run sicilian = run_tool({"probe", book, "--moves", "1. e4 c5", "--json"});
        QCOMPARE(sicilian.exit_code, 0);
        QCOMPARE(sicilian.out,
                 QString("{\"fen\":\"rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\",\"key\":"
                         "\"644d4afe02564aeb\",\"in_book\":true,\"weight_sum\":2,\"moves\":[{\"san\":\"Nf3\","
                         "\"uci\":\"g1f3\",\"polyglot_move\":405,\"weight\":2,\"share\":100.00,\"entry\":3,"
                         "\"legal\":true}]}\n"));
        // Black's 1... c5 scored 2 for the win and 0 for the loss. As 1... e5 is not in the book,
        // c5 has the whole share.
        QVERIFY(run_tool({"probe", book, "--moves", "e4"}).out.contains("\nc5       c7c5          2  100.0%"));
        // Black lost after 2. Nf3: not in the book, said so, with the key.
        const Run lost = run_tool({"probe", book, "--moves", "e4 e5 Nf3"});
        // A position that is not in the book is an answer, not an error, so the exit code stays 0.
        QCOMPARE(lost.exit_code, 0);
        QVERIFY2(lost.out.endsWith("key:      d3207fec0612d89d\nnot in the book\n"), qPrintable(lost.out));
        // The book stores castling as the king taking its rook, while the uci column has to show
        // the king's own step, e1c1.
        const Run castles = run_tool({"probe", book, "--fen", "r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1"});
        QVERIFY2(castles.out.contains("\nO-O-O    e1c1          2  100.0%"), qPrintable(castles.out));
        // The moves are played from the position of --fen, not from the start position, so the two
        // options work together.
        const Run promotes =
            run_tool({"probe", book, "--fen", "r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1", "--moves", "O-O-O O-O"});
        QVERIFY2(promotes.out.contains("\nbxa8=Q   b7a8q         2  100.0%"), qPrintable(promotes.out));
    }

    // From a FEN, the tree numbers its moves and tags its start as the FEN's counters say.
    void tree_from_a_fen()
    {
        const QString book = known_games_book();
        const QString fen = "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
        const Run tree = run_tool({"tree", book, "--fen", fen});
        QCOMPARE(tree.exit_code, 0);
        // The FEN's last field makes the first move number 2. The SetUp and FEN tags are needed
        // for a reader to play the moves from the right position.
        QVERIFY(tree.out.contains("\n[SetUp \"1\"]\n[FEN \"" + fen + "\"]\n\n2. Nf3 *\n"));
        // This FEN names e3 as the en-passant square although no black pawn can take there. The
        // key has to leave the file out, or the position would not be found. With Black to move,
        // the first number takes three dots.
        const Run black =
            run_tool({"tree", book, "--fen", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"});
        QVERIFY2(black.out.endsWith("\n\n1... c5 2. Nf3 *\n\n"), qPrintable(black.out));
        // With no book move the tree is still a complete game: a comment and the result mark.
        const Run outside = run_tool({"tree", book, "--fen", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"});
        QVERIFY(outside.out.endsWith("\n\n{not in the book} *\n\n"));
    }

    void tree_is_pgn_of_the_book_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("depth");
        QTest::addColumn<double>("min_share");
        QTest::newRow("depth 6") << QStringList{} << 6 << 0.0;
        QTest::newRow("depth 8, 10%") << QStringList{"--min-share", "10"} << 8 << 10.0;
    }

    // Every move of the tree, variations too, is legal where it stands; where a position's moves are written,
    // they are exactly its book moves of the share asked; every position reached before the depth with book
    // moves has them written (at its first place); our reader reads the main line.
    void tree_is_pgn_of_the_book()
    {
        QFETCH(QStringList, args);
        QFETCH(int, depth);
        QFETCH(double, min_share);
        static const QByteArray games = generated_games(600);
        // The book goes to ply 12, deeper than the depths of 6 and 8 asked for, so the tree is cut
        // by --depth and not by the end of the book.
        const QString book = build("tree.bin", games, {"--min-count", "1", "--max-ply", "12"});
        const Run tree = run_tool(QStringList{"tree", book, "--depth", QString::number(depth)} + args);
        QCOMPARE(tree.exit_code, 0);
        // The event tag names the file without its folder.
        QVERIFY(tree.out.startsWith("[Event \"Book tree of tree.bin\"]\n"));

        const auto moves = book_by_key(read_file(book));
        // Works out from the book's bytes what the tree should write for a position: an empty set
        // when the key is absent, else the moves whose share reaches min_share.
        const auto expected = [&](quint64 key) {
            std::set<quint16> codes;
            const auto found = moves.find(key);
            if (found == moves.end())
                return codes;
            // The share is taken of the position's whole sum, moves later dropped included.
            // Weights 19 and 1 give 95% and 5%, so at 10% only the first stays.
            double sum = 0;
            for (const auto &[code, weight] : found->second)
                sum += weight;
            for (const auto &[code, weight] : found->second)
                if (100.0 * weight / sum >= min_share)
                    codes.insert(code);
            return codes;
        };

        TreeWalk walk;
        const QStringList words = movetext_words(tree.out);
        qsizetype i = 0;
        walk.line(words, i, zbook::Position::start(), 0);
        QVERIFY2(walk.error.isEmpty(), qPrintable(walk.error));
        // A stray closing parenthesis or an early result mark would end the walk before the last
        // word without setting an error; this catches both.
        QCOMPARE(i, words.size());
        // Guards against a tree too small to prove anything, or one in which no line transposes
        // and that rule goes untested.
        QVERIFY(walk.reached.size() > 100);
        QVERIFY(walk.transpositions > 0);
        for (const auto &[key, codes] : walk.written)
            QCOMPARE(codes, expected(key));
        for (const auto &[position, ply] : walk.reached) {
            // No line may go past the depth. Positions right at it are not expected to have their
            // moves written, so the next check leaves them out.
            QVERIFY(ply <= depth);
            if (ply < depth && !expected(position.key()).empty())
                QVERIFY2(walk.written.count(position.key()), qPrintable(QString::fromStdString(position.fen())));
        }

        std::vector<zbook::PgnGame> games_read;
        zbook::PgnReader reader;
        const auto keep = [&](const zbook::PgnGame &game) { games_read.push_back(game); };
        const std::string text = tree.out.toStdString();
        reader.feed(text.data(), text.size(), keep);
        // A game is handed over only when the reader knows it has ended, so finish is needed in
        // case the last one is still held.
        reader.finish(keep);
        QCOMPARE(games_read.size(), std::size_t(1));
        // No comment or variation was left open at the end of the game.
        QCOMPARE(games_read[0].unclosed, '\0');
        zbook::Position position = zbook::Position::start();
        for (const zbook::PgnToken &token : games_read[0].tokens) {
            const std::optional<zbook::Move> move = position.parse_move(games_read[0].text(token));
            QVERIFY(move);
            // Within a key the list keeps the order of the file, weight down, so its front is the
            // heaviest move. The main line must take that move at each step.
            QCOMPARE(position.polyglot_move(*move), moves.at(position.key()).front().move);  // the main line
            position.play(*move);
        }
        // The reader keeps the moves of the main line only, so their number is the depth asked
        // for.
        QCOMPARE(int(games_read[0].tokens.size()), depth);
    }

    void bad_command_lines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << "a command is needed: info, probe, tree, verify or merge";
        QTest::newRow("unknown command")
            << QStringList{"dump", "b.bin"}
            << "unknown command \"dump\": the commands are info, probe, tree, verify and merge";
        QTest::newRow("no book") << QStringList{"verify"} << "the book to read is missing: verify BOOK";
        QTest::newRow("two books") << QStringList{"info", "a.bin", "b.bin"}
                                   << "unexpected argument \"b.bin\": one book at a time";
        QTest::newRow("unknown option") << QStringList{"info", "b.bin", "--all"} << "unknown option \"--all\"";
        QTest::newRow("option of another command")
            << QStringList{"probe", "b.bin", "--depth", "3"} << "--depth does not apply to probe";
        QTest::newRow("twice") << QStringList{"probe", "b.bin", "--json", "--json"} << "option --json is given twice";
        QTest::newRow("no value") << QStringList{"tree", "b.bin", "--depth"} << "option --depth needs a value";
        QTest::newRow("depth 0") << QStringList{"tree", "b.bin", "--depth", "0"}
                                 << "--depth must be a whole number from 1 to 1000, not \"0\"";
        QTest::newRow("share above 100") << QStringList{"tree", "b.bin", "--min-share", "100.5"}
                                         << "--min-share must be a number from 0 to 100, such as 5 or 2.5, not "
                                            "\"100.5\"";
        QTest::newRow("bad FEN") << QStringList{"probe", "b.bin", "--fen", "8/8/8/8/8/8/8/8 w - -"}
                                 << "--fen: bad FEN: a king is missing";
        QTest::newRow("illegal move") << QStringList{"probe", "b.bin", "--moves", "1. e4 e5 2. Ke3"}
                                      << "--moves: move 3 \"Ke3\": illegal move in "
                                         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -";
        QTest::newRow("merge without an output")
            << QStringList{"merge", "a.bin", "b.bin"} << "merge needs --output FILE, the book to write";
        QTest::newRow("merge without books") << QStringList{"merge", "--output", "c.bin"}
                                             << "the books to merge are missing: merge BOOK... --output FILE";
        QTest::newRow("unknown normalisation")
            << QStringList{"merge", "a.bin", "--output", "c.bin", "--normalize", "log"}
            << "--normalize must be linear65535, cap or none, not \"log\"";
        QTest::newRow("merge's option elsewhere")
            << QStringList{"info", "a.bin", "--first"} << "--first does not apply to info";
        // A slip gets what it may have meant, among the commands or the options of its command.
        const struct {
            QStringList args;
            const char *error;
        } slips[] = {
            {{"verfy", "b.bin"},
             "unknown command \"verfy\": the commands are info, probe, tree, verify and merge; did you mean verify?"},
            {{"Tree", "b.bin"},
             "unknown command \"Tree\": the commands are info, probe, tree, verify and merge; did you mean tree?"},
            {{"probe", "b.bin", "--josn"}, "unknown option \"--josn\"; did you mean --json?"},
            {{"tree", "b.bin", "--min_share", "5"}, "unknown option \"--min_share\"; did you mean --min-share?"},
            {{"tree", "b.bin", "--depth=3"}, "unknown option \"--depth=3\"; did you mean --depth 3?"},
            {{"merge", "a.bin", "--first=1"}, "unknown option \"--first=1\"; did you mean --first?"},
            {{"merge", "a.bin", "-output", "c.bin"}, "unknown option \"-output\"; did you mean --output?"},
            {{"merge", "a.bin", "--out", "c.bin"}, "unknown option \"--out\"; did you mean --output?"},
            {{"probe", "b.bin", "json"}, "unexpected argument \"json\": one book at a time; did you mean --json?"},
            {{"info", "b.bin", "--jsn"}, "unknown option \"--jsn\""},  // --json is probe's only
            {{"verify", "b.bin", "--dpeth"}, "unknown option \"--dpeth\""},
        };
        for (const auto &slip : slips)
            QTest::newRow(qPrintable(slip.args.join(' '))) << slip.args << QString(slip.error);
    }

    // One line saying what is wrong, then one short usage line that points to --help, naming the tool as it was
    // started; the book is not even opened.
    void bad_command_lines()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const Run run = run_tool(args);
        QCOMPARE(run.exit_code, 2);
        const QString tool = tool_file_name();
        QCOMPARE(run.err, "Error: " + error + "\nUsage: " + tool + " COMMAND BOOK [options] (see " + tool + " --help)\n");
        QCOMPARE(run.out, QString());
    }

    // Through the installed link, the messages and the usage name the tool by the link.
    void named_as_started()
    {
        if (!qEnvironmentVariableIsEmpty("ZBOOK_TOOL_COMMAND"))
            QSKIP("the tool of ZBOOK_TOOL_COMMAND (the Windows one, under Wine) is started by its own name");
        const QString link = path("zelkor-book");
        QVERIFY(QFile::link(QStringLiteral(ZBOOK_TOOL_EXE), link));
        QProcess process;
        process.start(link, {"probe", "b.bin", "--josn"});
        const Run slip = finish_run(process);
        QCOMPARE(slip.exit_code, 2);
        QCOMPARE(slip.err, QStringLiteral("Error: unknown option \"--josn\"; did you mean --json?\n"
                                          "Usage: zelkor-book COMMAND BOOK [options] (see zelkor-book --help)\n"));
        process.start(link, {"--help"});
        const Run help = finish_run(process);
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.out.startsWith("Usage: zelkor-book COMMAND BOOK [options]\nLooks inside "));
    }

    void unreadable_books()
    {
        // A folder needs its own case because some systems let a program open one for reading and
        // fail only at the first read.
        QDir(temp.path()).mkdir("folder");
        for (const QString &name : {QString("missing.bin"), QString("folder")}) {
            const Run run = run_tool({"verify", path(name)});
            QCOMPARE(run.exit_code, 1);
            // One line and no usage text, since the command line itself was right.
            QCOMPARE(run.err.count('\n'), 1);
            QVERIFY2(run.err.startsWith("Error: " + path(name)), qPrintable(run.err));
        }
    }

    // Files that cannot be a book get one line saying so, and exit 1, from every command.
    void not_a_book_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");  // a pattern
        QByteArray pgn = generated_games(40);
        pgn.append(QByteArray((16 - pgn.size() % 16) % 16, '\n'));
        QTest::newRow("PGN") << pgn << "it is text, not 16-byte entries";
        QTest::newRow("a short text") << QByteArray("name,rating\nAnand,2751\nTal,2705\n")
                                      << "it is text, not 16-byte entries";
        static const QByteArray games = generated_games(300);
        const QByteArray book = read_file(build("cut.bin", games, {}));
        QTest::newRow("a book cut short") << book.left(book.size() - 5)
                                          << QString("its size, %1 bytes, is not a multiple of 16, the size of an "
                                                     "entry")
                                                 .arg(book.size() - 5);
        QByteArray random(1 << 16, '\0');
        std::mt19937_64 bits(5);
        for (char &c : random)
            c = char(bits());
        QTest::newRow("random bytes") << random
                                      << "the keys of 1\\d\\d of its first 256 entries are below the key before them, "
                                         "where a book's keys go up";
        QTest::newRow("zeros") << QByteArray(1 << 13, '\0')
                               << "256 of its first 256 entries hold move codes that no position could have";
    }

    void not_a_book()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        const QString file = path("not-a-book");
        write_file(file, bytes);
        const QRegularExpression error("^Error: not a Polyglot book: " + QRegularExpression::escape(file) + " \\(" + why
                                       + "\\)\n$");
        for (const QStringList &args :
             {QStringList{"info", file}, QStringList{"probe", file, "--json"}, QStringList{"tree", file},
              QStringList{"verify", file}, QStringList{"merge", file, "--output", path("never.bin")}}) {
            const Run run = run_tool(args);
            QCOMPARE(run.exit_code, 1);
            QVERIFY2(error.match(run.err).hasMatch(), qPrintable(run.err));
            QCOMPARE(run.out, QString());
        }
        QVERIFY(!QFileInfo::exists(path("never.bin")));
    }

    // Output that cannot be written is an error, as it is for the builder.
    void output_to_a_full_disk()
    {
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("no /dev/full here");
        const QString book = known_games_book();
        for (const QStringList &args :
             {QStringList{"info", book}, QStringList{"probe", book}, QStringList{"tree", book},
              QStringList{"verify", book}, QStringList{"--help"}}) {
            QProcess process;
            process.setStandardOutputFile("/dev/full");
            start_program(process, "ZBOOK_TOOL_COMMAND", QStringLiteral(ZBOOK_TOOL_EXE), args);
            const Run run = finish_run(process);
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.err, QString("Error: cannot write the output: No space left on device\n"));
        }
    }

    // A position of a million entries of one move is read in the memory any book needs: a block at a time, its
    // move followed once, a few hundred entries shown. merge holds that position whole, but not the books: with
    // two of 32 MB too, all three are more than the limit.
    void a_position_of_many_entries_in_little_memory()
    {
        if (!qEnvironmentVariableIsEmpty("ZBOOK_TOOL_COMMAND"))
            QSKIP("an address space limit is set here for a program of this system only");
        const QString book = path("one-position.bin");
        {
            QFile file(book);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray e4 = QByteArray::fromHex("463b96181691fc9c031c000100000000");
            const QByteArray block = e4.repeated(1 << 16);
            for (int i = 0; i < 16; ++i)
                QVERIFY(file.write(block) == block.size());
        }
        const auto limited = [](const QStringList &args, int kilobytes = 100000) {
            QProcess process;
            const QString limit = QString("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kilobytes);
            process.start("sh", QStringList{"-c", limit, ZBOOK_TOOL_EXE} + args);
            return finish_run(process);
        };
        if (limited({"--version"}).exit_code != 0)
            QSKIP("the tool does not start under an address space limit here (a sanitizer's shadow memory)");
        for (const QString &command : {QString("verify"), QString("probe"), QString("tree")}) {
            const Run run = limited({command, book});
            QCOMPARE(run.err, QString());
            QCOMPARE(run.exit_code, command == "verify" ? 1 : 0);
        }
        const Run merged =
            limited(QStringList{"merge", book} + big_books() + QStringList{"--output", path("merged.bin")});
        QCOMPARE(merged.err, QString());
        QCOMPARE(merged.exit_code, 0);
        QVERIFY(merged.out.contains("entries in 4000001 positions\n"));

        // In less memory than the position takes, merge says so and leaves nothing.
        if (limited({"--version"}, 30000).exit_code != 0)
            QSKIP("the tool does not start under an address space limit of 30 MB here");
        const Run short_of_memory = limited({"merge", book, "--output", path("never.bin")}, 30000);
        QCOMPARE(short_of_memory.exit_code, 1);
        QVERIFY2(QRegularExpression("^Error: not enough memory for position 463b96181691fc9c, of more than \\d+ "
                                    "entries in the books\n$")
                     .match(short_of_memory.err)
                     .hasMatch(),
                 qPrintable(short_of_memory.err));
        QVERIFY(QDir(temp.path()).entryList({"never.bin*"}).isEmpty());
    }

    // A book of games A merged with one of games B is the book of A and B read together, where the builder's
    // weights are the raw sums (--normalize none) and no pair is left out for its count alone (--min-count 1).
    void merge_is_the_book_of_both_files_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("both sides") << QStringList{};
        QTest::newRow("White's moves to ply 12") << QStringList{"--only-white", "--max-ply", "12"};
    }

    void merge_is_the_book_of_both_files()
    {
        QFETCH(QStringList, args);
        args << "--normalize"
             << "none"
             << "--min-count"
             << "1";
        static const QByteArray a = generated_games(1500, 1), b = generated_games(1500, 2);
        const QString both = build("both.bin", a + b, args);
        const Run merged = run_tool({"merge", build("a.bin", a, args), build("b.bin", b, args), "--output",
                                     path("merged.bin"), "--normalize", "none"});
        QVERIFY2(merged.exit_code == 0, qPrintable(merged.err));
        QVERIFY(read_file(both).size() > 16 * 1000);
        QVERIFY(read_file(path("merged.bin")) == read_file(both));
        // Into one of the books, which Windows renames nothing over while it is open.
        const Run in_place =
            run_tool({"merge", path("a.bin"), path("b.bin"), "--output", path("a.bin"), "--normalize", "none"});
        QVERIFY2(in_place.exit_code == 0, qPrintable(in_place.err));
        QVERIFY(read_file(path("a.bin")) == read_file(both));
    }

    // SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) mid-merge remove the temporary book, exit 128 + N, and leave
    // the earlier output as it was.
    void a_stopped_merge_leaves_nothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGQUIT") << SIGQUIT;
    }

    void a_stopped_merge_leaves_nothing()
    {
        QFETCH(int, signal);
        if (!qEnvironmentVariableIsEmpty("ZBOOK_TOOL_COMMAND"))
            QSKIP("the tool of ZBOOK_TOOL_COMMAND (the Windows one, under Wine) takes no POSIX signals");
        const QStringList books = big_books();
        const QString folder = path("stopped-" + QString::number(signal));
        write_file(folder + "/merged.bin", "an earlier book");
        QProcess process;
        start_program(process, "ZBOOK_TOOL_COMMAND", QStringLiteral(ZBOOK_TOOL_EXE),
                      QStringList{"merge"} + books + QStringList{"--output", folder + "/merged.bin"});
        QVERIFY(process.waitForStarted());
        while (QDir(folder).entryList({"merged.bin.part-*"}).isEmpty())
            QVERIFY2(!process.waitForFinished(1), "the merge ended before its temporary book was seen");
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"merged.bin"});
        QCOMPARE(read_file(folder + "/merged.bin"), QByteArray("an earlier book"));
    }

    // A stop that comes once the merged book is in place (sent by the tool itself just after the rename, as no test
    // could time it) ends the merge at once, with success: the book is done.
    void a_stop_after_the_rename_is_a_success()
    {
        if (!qEnvironmentVariableIsEmpty("ZBOOK_TOOL_COMMAND"))
            QSKIP("the tool of ZBOOK_TOOL_COMMAND (the Windows one, under Wine) takes no POSIX signals");
        const QString book = known_games_book(), folder = path("stopped-after");
        const QStringList merge{"merge", book, book, "--output"};
        const Run plain = run_tool(merge + QStringList{path("plain.bin")});
        QVERIFY2(plain.exit_code == 0, qPrintable(plain.err));
        write_file(folder + "/merged.bin", "an earlier book");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZBOOK_TEST_SIGNAL_AFTER_RENAME", QString::number(SIGTERM));
        process.setProcessEnvironment(environment);
        start_program(process, "ZBOOK_TOOL_COMMAND", QStringLiteral(ZBOOK_TOOL_EXE),
                      merge + QStringList{folder + "/merged.bin"});
        const Run run = finish_run(process);
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY(!run.out.contains("written:"));  // ended by the signal, not by the merge's own end
        QCOMPARE(read_file(folder + "/merged.bin"), read_file(path("plain.bin")));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"merged.bin"});
    }

    // Where the system starts no thread (ZBOOK_TEST_THREAD_STARTS stands for its limit, which no test run by root
    // can set), a merge, which could not remove its file on a stop, begins nothing and says why; the commands that
    // only read need no thread. Windows takes a console's stops on a thread of its own.
    void no_thread_for_the_stop_signals()
    {
        const bool windows = !qEnvironmentVariableIsEmpty("ZBOOK_TOOL_COMMAND");
        const QString book = known_games_book(), folder = path("no-thread");
        write_file(folder + "/merged.bin", "an earlier book");
        const auto run_without_threads = [](const QStringList &args) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("ZBOOK_TEST_THREAD_STARTS", "0");
            process.setProcessEnvironment(environment);
            start_program(process, "ZBOOK_TOOL_COMMAND", QStringLiteral(ZBOOK_TOOL_EXE), args);
            return finish_run(process);
        };
        const Run merge = run_without_threads({"merge", book, "--output", folder + "/merged.bin"});
        if (windows) {
            QVERIFY2(merge.exit_code == 0, qPrintable(merge.err));
        } else {
            QCOMPARE(merge.exit_code, 1);
            QCOMPARE(merge.err, QString("Error: the system would start no thread for the merge, as too many processes "
                                        "or threads run for this user (ulimit -u) or memory is short; end some and run "
                                        "it again\n"));
            QCOMPARE(merge.out, QString());
            QCOMPARE(read_file(folder + "/merged.bin"), QByteArray("an earlier book"));
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"merged.bin"});
        const Run info = run_without_threads({"info", book});
        QVERIFY2(info.exit_code == 0, qPrintable(info.err));
        QVERIFY(info.out.contains("sound:     yes"));
    }

    void help_and_version()
    {
        const Run help = run_tool({"probe", "--help"});
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.out.startsWith("Usage: " + tool_file_name() + " COMMAND BOOK [options]\n"));
        QVERIFY(help.out.contains("\n  --min-share P "));
        const Run version = run_tool({"--version"});
        QCOMPARE(version.exit_code, 0);
        QVERIFY(version.out.startsWith("ZELKOR-Book-Tool "));
    }
};

// Makes a QCoreApplication, which QProcess works with, and needs no display.
QTEST_GUILESS_MAIN(TestToolExe)
#include "test_tool_exe.moc"
