// The builder over whole collections made here, so that a clone tests what the real collections show: a
// hand-written file in the notations real files use, read exactly as its plain twin; thousands of generated
// games with clock and eval comments, the same bytes for any thread count and memory budget; and Polyglot's own
// reader finding in our book what we wrote there.
#include "builder_run.h"
#include "chess/position.h"
#include "game_generator.h"

#include <QtTest>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace {

constexpr int CLOCK_EVAL_GAMES = 3000, PLAIN_GAMES = 2000;

// The summary's counts, which a build adds up over the shards of the book: "Positions: ..." and "Book: N
// entries, M bytes", without the output's name.
QString summary_counts(const QString &out)
{
    static const QRegularExpression counts(QStringLiteral("^(Positions: .*|Book: \\d+ entries, \\d+ bytes)"),
                                           QRegularExpression::MultilineOption);
    QStringList found;
    for (QRegularExpressionMatchIterator it = counts.globalMatch(out); it.hasNext();)
        found << it.next().captured(1);
    return found.join('\n');
}

// The lines of polyglot's dump-book: moves in SAN, each with the share of its position's weight shown for it,
// -1 where none is shown (the other side's moves).
struct DumpMove {
    QString san;
    int percent;
};

std::vector<std::vector<DumpMove>> dump_lines(const QString &dump)
{
    static const QRegularExpression note(QStringLiteral("\\{[a-z]+:[^}]*\\}")); // {trans: ...}, {cycle: ...}
    static const QRegularExpression move(QStringLiteral("^([^{]+)(?:\\{(\\d+)%\\})?$"));
    std::vector<std::vector<DumpMove>> lines;
    for (QString line : dump.split('\n')) {
        if (!line.contains(QRegularExpression(QStringLiteral("^\\d+: "))))
            continue;
        line = line.section(' ', 1).remove(note);
        std::vector<DumpMove> moves;
        for (const QString &token : line.split(' ', Qt::SkipEmptyParts)) {
            if (token.endsWith('.'))
                continue; // a move number
            const QRegularExpressionMatch match = move.match(token);
            moves.push_back({match.captured(1), match.captured(2).isEmpty() ? -1 : match.captured(2).toInt()});
        }
        lines.push_back(moves);
    }
    return lines;
}

} // namespace

class TestBuilderCollections : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;

    QString path(const QString &name) const { return temp.filePath(name); }

private slots:
    // Two generated files in one folder: lichess-style comments after every move in one, none in the other.
    void initTestCase()
    {
        QDir().mkpath(path("generated"));
        std::ofstream commented(path("generated/clock-eval.pgn").toStdString(), std::ios::binary);
        QVERIFY(zbook::gamegen::write_games(commented, 3, CLOCK_EVAL_GAMES, {true, true}));
        std::ofstream plain(path("generated/plain.pgn").toStdString(), std::ios::binary);
        QVERIFY(zbook::gamegen::write_games(plain, 4, PLAIN_GAMES));
    }

    // Comments holding braces, semicolons, tag lines and results; nested variations, NAGs, %-lines, glued move
    // numbers, figurines, coordinates, e.p., odd promotions, LF, CRLF and CR, byte-order marks: none of it may
    // change a book made of the main lines. The note that holds a tag line is told, as such a note may hold
    // games.
    void odd_notation_reads_as_its_plain_twin()
    {
        const QString data = QStringLiteral(ZBOOK_TEST_DATA);
        const QStringList common{"--max-ply", "1000", "--min-count", "1"};
        const Run plain = run_builder(
            QStringList{"--pgn", data + "/odd_notation_plain.pgn", "--output", path("plain.bin"), "--threads", "1"}
            + common);
        QVERIFY2(plain.exit_code == 0, qPrintable(plain.err));
        const QByteArray expected = read_file(path("plain.bin"));
        QVERIFY(expected.size() > 16 * 100);
        for (const char *threads : {"1", "2", "3"}) {
            const Run odd = run_builder(
                QStringList{"--pgn", data + "/odd_notation.pgn", "--output", path("odd.bin"), "--threads", threads}
                + common);
            QVERIFY2(odd.exit_code == 0, qPrintable(odd.err));
            QVERIFY2(odd.out.contains("8 games: 7 recorded, 1 damaged, 0 skipped\n  damaged: " + data +
                                      "/odd_notation.pgn:49: comment opened here runs over 1 tag line; the games "
                                      "there are read as its text\n"),
                     qPrintable(odd.out));
            QCOMPARE(read_file(path("odd.bin")), expected);
        }
    }

    // Far more pairs than a 1 MB budget holds, so that budget sends sorted runs to disk and merges them back.
    void generated_games_give_the_same_bytes_for_any_threads_and_memory()
    {
        const QStringList common{"--pgn", path("generated"), "--max-ply", "1000", "--min-count", "1"};
        const Run one = run_builder(common + QStringList{"--output", path("one.bin"), "--threads", "1"});
        QVERIFY2(one.exit_code == 0, qPrintable(one.err));
        QVERIFY2(one.out.contains(QStringLiteral("Read 2 files, "))
                     && one.out.contains(QStringLiteral("%1 games: %1 recorded, 0 damaged, 0 skipped\n")
                                             .arg(CLOCK_EVAL_GAMES + PLAIN_GAMES)),
                 qPrintable(one.out));
        const QByteArray expected = read_file(path("one.bin"));
        QVERIFY(expected.size() > 1 << 20);
        const QString counts = summary_counts(one.out);
        QVERIFY2(counts.endsWith(QStringLiteral("%1 in the book\nBook: %2 entries, %3 bytes")
                                     .arg(book_by_key(expected).size())
                                     .arg(expected.size() / 16)
                                     .arg(expected.size())),
                 qPrintable(counts));
        for (const QStringList &args :
             {QStringList{"--threads", "2"}, QStringList{"--threads", "3"},
              QStringList{"--threads", "1", "--memory", "1"}, QStringList{"--threads", "3", "--memory", "1"}}) {
            const Run run = run_builder(common + QStringList{"--output", path("other.bin")} + args);
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QVERIFY2(read_file(path("other.bin")) == expected, qPrintable(args.join(' ')));
            QCOMPARE(summary_counts(run.out), counts);
        }
    }

    // Damaged games between runs of generated ones, so that with a tiny budget, which makes the chunks that the
    // threads read small, they fall in chunks of their own or across two: each is told at its line, the first
    // five in input order, whatever the threads and the chunks.
    void problems_are_told_alike_for_any_threads_and_chunks()
    {
        const char *const damaged[] = {
            "[Event \"illegal\"]\n\n1. e4 e5 2. Ke3 1-0\n\n",
            "[Event \"tags\"]\n[Site \"go on\"]\n[White \"past a cut\"]\n\n1. e4 {a comment\n[Event \"in it\"]\n"
            "} e5 2. Qh5 Nc6 3. Qxf9 1-0\n\n",
            "[Event \"open variation\"]\n\n1. d4 (1. e4 e5\n[Event \"ends it\"]\n\n1. c4 *\n\n",
            "[Event \"crlf\"]\r\n\r\n1. e4 e5\r\n2. Nf3 Nc6 3. Bb5 a6 4. Bxc6 dxc6 5. Kf1 Kd7 6. Ke9 *\r\n\r\n",
        };
        {
            std::ofstream out(path("damaged.pgn").toStdString(), std::ios::binary);
            for (int block = 0; block < 12; ++block) {
                QVERIFY(zbook::gamegen::write_games(out, 20 + block, 60));
                out << "\n" << damaged[block % 4];
            }
        }
        const QStringList common{"--pgn", path("damaged.pgn"), "--output", path("damaged.bin")};
        const Run one = run_builder(common + QStringList{"--threads", "1"});
        QVERIFY2(one.exit_code == 0, qPrintable(one.err));
        QVERIFY2(one.out.contains(QStringLiteral("12 damaged, 0 skipped\n")), qPrintable(one.out));
        QVERIFY2(one.out.contains(QRegularExpression(QStringLiteral(
                     "damaged: [^\n]*damaged.pgn:\\d+: illegal move \"Ke3\"\n"
                     "  damaged: [^\n]*damaged.pgn:\\d+: comment opened here runs over 1 tag line; the games "
                     "there are read as its text\n"
                     "  damaged: [^\n]*damaged.pgn:\\d+: variation never closed before the next tag line\n"
                     "  damaged: [^\n]*damaged.pgn:\\d+: unreadable move \"Ke9\"\n"
                     "  damaged: [^\n]*damaged.pgn:\\d+: illegal move \"Ke3\"\n"
                     "  \\(7 more not shown\\)\n"))),
                 qPrintable(one.out));
        const QByteArray book = read_file(path("damaged.bin"));
        for (const QStringList &args :
             {QStringList{"--threads", "2", "--memory", "1"}, QStringList{"--threads", "5", "--memory", "1"},
              QStringList{"--threads", "3"}}) {
            const Run run = run_builder(common + args);
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QCOMPARE(told_of_input(run.out), told_of_input(one.out));
            QVERIFY(read_file(path("damaged.bin")) == book);
        }
    }

    // Polyglot walks our book from the start position, computing keys its own way. For the side it dumps it
    // shows each book move with its share of the position's weight; for the other side, the replies that lead
    // back into the book. Every book move it shows must be one we wrote there, with that share, and every move
    // must be written as we write SAN.
    void polyglot_finds_what_we_wrote()
    {
        const QString polyglot = polyglot_program();
        if (polyglot.isEmpty())
            QSKIP(NO_POLYGLOT);
        const Run run = run_builder({"--pgn", path("generated"), "--output", path("polyglot.bin")});
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        const std::map<quint64, std::vector<BookMove>> book = book_by_key(read_file(path("polyglot.bin")));
        std::set<quint64> positions_checked;
        for (const char *color : {"white", "black"}) {
            QProcess process;
            process.start(polyglot,
                          {"dump-book", "-bin", path("polyglot.bin"), "-color", color, "-out", path("dump.txt")});
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
            const std::vector<std::vector<DumpMove>> lines = dump_lines(QString::fromUtf8(read_file(path("dump.txt"))));
            QVERIFY(lines.size() > 100);
            for (const std::vector<DumpMove> &line : lines) {
                zbook::Position position = zbook::Position::start();
                for (const DumpMove &shown : line) {
                    const QString where = shown.san + " in " + QString::fromStdString(position.fen());
                    const bool check_sign = shown.san.endsWith('+') || shown.san.endsWith('#');
                    const std::optional<zbook::Move> move =
                        position.parse_move(shown.san.chopped(check_sign ? 1 : 0).toStdString());
                    QVERIFY2(move, qPrintable(where));
                    QCOMPARE(QString::fromStdString(position.san(*move)), shown.san);
                    if (shown.percent >= 0) {
                        const auto entries = book.find(position.key());
                        QVERIFY2(entries != book.end(), qPrintable(where));
                        int total = 0, weight = 0;
                        for (const BookMove &entry : entries->second) {
                            total += entry.weight;
                            if (entry.move == position.polyglot_move(*move))
                                weight = entry.weight;
                        }
                        QVERIFY2(weight > 0, qPrintable(where));
                        QVERIFY2(std::abs(100.0 * weight / total - shown.percent) <= 0.5, qPrintable(where));
                        positions_checked.insert(position.key());
                    }
                    position.play(*move);
                }
            }
        }
        QVERIFY(positions_checked.size() > 1000);
    }
};

QTEST_GUILESS_MAIN(TestBuilderCollections)
#include "test_builder_collections.moc"
