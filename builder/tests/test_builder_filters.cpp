// The filters run whole: the options line, each filter's count in the summary, exit 3's line, and the book of the
// games kept; and a folder of downloads, its compressed PGN files and archives found by name.
#include "archive_fixtures.h"
#include "builder_run.h"
#include "game_generator.h"

#include <QtTest>

#include <sstream>

namespace {

// The generated games one by one, each whole with its tags.
QStringList generated_games(int count)
{
    std::ostringstream out;
    zbook::gamegen::write_games(out, 7, std::uint64_t(count));
    // The separator swallows the opening bracket of the next game, so the loop below puts it back
    // on each piece but the first. The blank line between a game's tags and its moves does not
    // split, because no bracket follows it.
    QStringList games = QString::fromStdString(out.str()).split("\n\n[");
    for (int i = 1; i < games.size(); ++i)
        games[i].prepend('[');
    return games;
}

// Gives an empty string when the tag is absent, which toInt() turns into 0, so a game without a
// rating would count as below any minimum. The name goes into the pattern unescaped and must hold
// no regex characters.
QString tag(const QString &game, const QString &name)
{
    return QRegularExpression("\\[" + name + " \"([^\"]*)\"\\]").match(game).captured(1);
}

// Returns the first line with this start, or an empty string if there is none, so that a missing
// line fails the caller's comparison.
QString summary_line(const QString &out, const QString &start)
{
    for (const QString &line : out.split('\n'))
        if (line.startsWith(start))
            return line;
    return {};
}

} // namespace

// The tests share one temporary directory, so each keeps to file names of its own. Expected books
// come from a second, plain run of the builder and are compared byte for byte, not described by
// hand.
class TestBuilderFilters : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    QString path(const QString &name) const { return temp_.path() + "/" + name; }

private slots:
    // The book of the games the filters keep is the book of those games alone. Which games pass is worked out
    // here from the generator's plain tags; each game left out counts for the first filter it fails.
    void filters_keep_the_games_that_pass()
    {
        const QStringList games = generated_games(3000);  // 2000 games a day: 2024.01.01 and 2024.01.02
        // The time controls taken here as blitz or rapid; any other one the generator writes must
        // be counted under speed.
        const QStringList fast{"180+0", "180+2", "300+0", "300+3", "600+0", "600+5", "900+10"};
        QString kept;
        // Slot 3 stays 0: no generated game is later than 2024.01.02, the until date.
        int left_out[5] = {};  // by min-elo, speed, since, until, no-bots
        for (const QString &game : games) {
            int failed = -1;
            // The order of these branches is the order in which the summary names the filters, and
            // it decides the counts: a 1650 player's game from 2024.01.01 adds to slot 0 alone.
            // Both players must reach 1700, and exactly 1700 passes. With only two dates
            // generated, any date other than 2024.01.02 is an earlier one, hence slot 2.
            if (tag(game, "WhiteElo").toInt() < 1700 || tag(game, "BlackElo").toInt() < 1700)
                failed = 0;
            else if (!fast.contains(tag(game, "TimeControl")))
                failed = 1;
            else if (tag(game, "UTCDate") != "2024.01.02")
                failed = 2;
            else if (game.contains("Title \"BOT\"]"))
                failed = 4;
            if (failed < 0)
                kept += game + "\n\n";
            else
                ++left_out[failed];
        }
        // Without this, a filter that never met a failing game, or an empty book, would let the
        // comparisons below pass while proving nothing.
        QVERIFY(left_out[0] > 0 && left_out[1] > 0 && left_out[2] > 0 && left_out[4] > 0 && !kept.isEmpty());
        write_file(path("all.pgn"), games.join("\n\n").toUtf8());
        write_file(path("kept.pgn"), kept.toUtf8());
        // The reference book: the kept games with no filter set, at the same min-count as the
        // filtered runs.
        const Run alone = run_builder({"--pgn", path("kept.pgn"), "--output", path("kept.bin"), "--min-count", "1"});
        QCOMPARE(alone.exit_code, 0);

        // The book and all the counts must be the same whatever the number of threads.
        for (const char *threads : {"1", "2"}) {
            // The options are deliberately out of order, with rapid before blitz; the summary must
            // still list them in its own fixed order.
            const Run run = run_builder({"--pgn", path("all.pgn"), "--output", path("filtered.bin"), "--min-count", "1",
                                         "--threads", threads, "--no-bots", "--finished-only", "--until",
                                         "2024.01.02", "--since", "2024.01.02", "--speed", "rapid,blitz",
                                         "--min-elo", "1700"});
            QCOMPARE(run.exit_code, 0);
            QCOMPARE(read_file(path("filtered.bin")), read_file(path("kept.bin")));
            QVERIFY2(run.out.section('\n', 0, 0).endsWith(", min-elo 1700, speed blitz,rapid, since 2024.01.02, "
                                                          "until 2024.01.02, no-bots, finished-only"),
                     qPrintable(run.out));
            const int total = left_out[0] + left_out[1] + left_out[2] + left_out[4];
            QVERIFY2(run.out.contains(QString(", 3000 games: %1 recorded, 0 damaged, 0 skipped, %2 left out\n")
                                          .arg(3000 - total)
                                          .arg(total)),
                     qPrintable(run.out));
            // The zeros for until and finished-only are written out, since no generated game is
            // expected to fail either one first.
            QCOMPARE(summary_line(run.out, "Left out: "),
                     QString("Left out: %1 by min-elo 1700, %2 by speed blitz,rapid, %3 by since 2024.01.02, "
                             "0 by until 2024.01.02, %4 by no-bots, 0 by finished-only")
                         .arg(left_out[0])
                         .arg(left_out[1])
                         .arg(left_out[2])
                         .arg(left_out[4]));
        }
    }

    void every_game_left_out_exits_3()
    {
        // The first game ends in * and the third has no result at all, so both fail finished-only.
        // The second is finished but lacks BlackElo, so it fails min-elo. Ratings equal to the
        // 2000 limit pass.
        write_file(path("left.pgn"), "[WhiteElo \"2000\"][BlackElo \"2000\"]\n1. e4 e5 *\n"
                                     "[WhiteElo \"2000\"]\n1. e4 e5 1-0\n"
                                     "[WhiteElo \"2000\"][BlackElo \"2000\"]\n1. e4 e5\n");
        const Run run = run_builder({"--pgn", path("left.pgn"), "--output", path("left.bin"), "--min-count", "1",
                                     "--min-elo", "2000", "--finished-only"});
        QCOMPARE(run.exit_code, 3);
        QCOMPARE(summary_line(run.out, "Left out: "), QString("Left out: 1 by min-elo 2000, 2 by finished-only"));
        // The whole error text is compared. The second line names the filter with the highest
        // count, here 2 against 1.
        QCOMPARE(run.err, QString("No book written: no entry left (3 games read; min-count 1, max-ply 16)\n"
                                  "3 of 3 games left out by the filters; most by --finished-only (2 games)\n"));
        // A run with nothing to write must not leave an empty book behind.
        QVERIFY(!QFile::exists(path("left.bin")));

        // An unknown speed is a usage error, with an exit code distinct from that of an empty
        // result.
        const Run bad = run_builder({"--pgn", path("left.pgn"), "--output", path("left.bin"), "--speed", "fast"});
        QCOMPARE(bad.exit_code, 2);
        QVERIFY(bad.err.startsWith("Error: --speed needs a comma list of ultrabullet, bullet, blitz, rapid, classical "
                                   "and correspondence, not \"fast\"\nUsage: "));
    }

    // A folder of a server's monthly downloads and a news service's zips reads as their games joined; an archive
    // with no PGN in it is named and passed over, and files of other names are not read.
    void folder_of_downloads()
    {
        using namespace zbook::fixtures;
        const QStringList games = generated_games(60);
        // Part i is ten games, so part(2) holds games 20 to 29. The trailing blank line keeps the
        // last game of one part apart from the first of the next when parts are joined.
        const auto part = [&](int i) { return games.mid(i * 10, 10).join("\n\n").toStdString() + "\n\n"; };
        write_file(path("joined.pgn"), QByteArray::fromStdString(part(0) + part(1) + part(2) + part(3) + part(4) +
                                                                 part(5)));
        const Run joined =
            run_builder({"--pgn", path("joined.pgn"), "--output", path("joined.bin"), "--min-count", "1"});
        QCOMPARE(joined.exit_code, 0);

        const QString folder = path("downloads");
        write_file(folder + "/db_2024-01.pgn.zst", QByteArray::fromStdString(compressed(part(0), "zstd")));
        // Found only if the search goes into subfolders and ignores the case of the extension.
        write_file(folder + "/old/db_2023-12.PGN.BZ2", QByteArray::fromStdString(compressed(part(1), "bzip2")));
        // The archive's own name says nothing of PGN; it is the member's name that gets it read.
        write_file(folder + "/twic1500g.zip",
                   QByteArray::fromStdString(make_archive({{"twic1500.pgn", part(2)}}, "zip")));
        write_file(folder + "/twic1501g.tar.gz",
                   QByteArray::fromStdString(make_archive({{"twic1501.pgn", part(3)}}, "ustar", "gzip")));
        write_file(folder + "/more.7z", QByteArray::fromStdString(make_archive({{"a/more.pgn", part(4)}}, "7zip")));
        write_file(folder + "/plain.pgn", QByteArray::fromStdString(part(5)));
        // Kept after unpacking it: the same games, read once.
        write_file(folder + "/plain.pgn.gz", QByteArray::fromStdString(compressed(part(5), "gzip")));
        // Named as PGN but holding a table, so it must be turned down by its content.
        write_file(folder + "/scores.pgn", "Round,White,Black,Result\n1,Ann,Bob,1-0\n");
        // The member holds ten real games under a .txt name; reading them would raise the count to
        // 70.
        write_file(folder + "/readme.zip", QByteArray::fromStdString(make_archive({{"readme.txt", part(0)}}, "zip")));
        // Neither this file nor the .part one below ends in a name to be read. Each holds a game
        // that would push the count past 60.
        write_file(folder + "/notes.txt.gz", QByteArray::fromStdString(compressed("1. d4 d5 1-0\n", "gzip")));
        write_file(folder + "/db.pgn.zst.part", QByteArray::fromStdString(compressed("1. c4 c5 1-0\n", "zstd")));

        const Run run = run_builder({"--pgn", folder, "--output", path("downloads.bin"), "--min-count", "1"});
        QCOMPARE(run.exit_code, 0);
        // The files are read in the order of their paths, which takes the parts as 0, 4, 1, 5, 2,
        // 3, so equal books also show that the order of the games does not matter.
        QCOMPARE(read_file(path("downloads.bin")), read_file(path("joined.bin")));
        QVERIFY2(run.out.contains("\nRead 6 files, "), qPrintable(run.out));
        QVERIFY(run.out.contains(", 60 games: 60 recorded"));
        // One unbroken block, which pins the order too: files read, sorted by path relative to the
        // folder, then skipped files, then skipped archives.
        QVERIFY2(run.out.contains("\n  read: db_2024-01.pgn.zst\n  read: more.7z\n  read: old/db_2023-12.PGN.BZ2\n"
                                  "  read: plain.pgn\n  read: twic1500g.zip\n  read: twic1501g.tar.gz\n"
                                  "  skipped file: plain.pgn.gz: taken for a copy of plain.pgn, which is read instead\n"
                                  "  skipped file: scores.pgn: does not look like PGN\n"
                                  "  skipped archive: readme.zip: no .pgn member\n"),
                 qPrintable(run.out));

        // Only archives without PGN: nothing to write, and each is named.
        write_file(path("notes/a.zip"), QByteArray::fromStdString(make_archive({{"a.txt", "1. e4 1-0\n"}}, "zip")));
        // A .pgn in the middle of a member's name is not enough; the name has to end with it.
        write_file(path("notes/b.tar"), QByteArray::fromStdString(make_archive({{"b.pgn.txt", ""}}, "ustar")));
        const Run notes = run_builder({"--pgn", path("notes"), "--output", path("notes.bin")});
        QCOMPARE(notes.exit_code, 3);
        QVERIFY(notes.out.contains("\n  skipped archive: a.zip: no .pgn member\n  skipped archive: b.tar: no .pgn "
                                   "member\n"));

        // A file named as PGN holds what it says, archive or not, as when given alone.
        write_file(path("notes/c.pgn.gz"), QByteArray::fromStdString(make_archive({{"c.txt", ""}}, "zip")));
        // The two archives passed over before are still there, so the change from exit 3 to exit 1
        // comes from c.pgn.gz alone.
        const Run named = run_builder({"--pgn", path("notes"), "--output", path("notes.bin")});
        QCOMPARE(named.exit_code, 1);
        QCOMPARE(named.err, "Error: no .pgn file found inside the archive: c.pgn.gz\n");
    }
};

QTEST_GUILESS_MAIN(TestBuilderFilters)
#include "test_builder_filters.moc"
