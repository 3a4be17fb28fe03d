// Counts files run whole: a book from counts is the book of the same games read as PGN, for every option; counts
// made otherwise, damaged or in the wrong place are refused before anything is written; the counts file is put in
// place with the book, or neither.
#include "builder_run.h"
#include "game_generator.h"

#include <QtTest>

#include <sstream>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

QByteArray generated(std::uint64_t seed, std::uint64_t games)
{
    std::ostringstream out;
    zbook::gamegen::write_games(out, seed, games);
    return QByteArray::fromStdString(out.str());
}

QStringList folder_entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestBuilderCounts : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    QString path(const QString &name) const { return temp_.path() + "/" + name; }

    // A build that must succeed; the test stops at once when it does not.
    void build(const QStringList &args, const char *why)
    {
        const Run run = run_builder(args);
        QVERIFY2(run.exit_code == 0, qPrintable(QString(why) + ": " + run.err));
    }

private slots:
    void initTestCase()
    {
        // Two "months" of games from two seeds: the openings they share make pairs found in both.
        write_file(path("a.pgn"), generated(3, 1500));
        write_file(path("b.pgn"), generated(4, 1000));
        write_file(path("ab.pgn"), read_file(path("a.pgn")) + "\n" + read_file(path("b.pgn")));
    }

    // Counts of A and B, made with the options, added in a build of their own, to B's PGN, or to each other in
    // a counts file, give the book of A and B read together, and the counts file of A and B read together.
    void counts_added_give_the_book_of_the_games_together_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("defaults") << QStringList{};
        QTest::newRow("every move, linear") << QStringList{"--max-ply", "300", "--min-count", "1", "--normalize",
                                                           "linear65535"};
        QTest::newRow("black, few plies, none") << QStringList{"--only-black", "--max-ply", "6", "--normalize", "none",
                                                               "--min-count", "3"};
        QTest::newRow("white, cap") << QStringList{"--only-white", "--max-ply", "40", "--normalize", "cap"};
        QTest::newRow("games, min-score") << QStringList{"--weight", "games", "--min-score", "52.5", "--min-count", "1"};
        QTest::newRow("uniform") << QStringList{"--weight", "uniform", "--max-ply", "20"};
        QTest::newRow("filters") << QStringList{"--min-elo", "1700", "--no-bots", "--finished-only", "--speed",
                                                "blitz,rapid"};
        QTest::newRow("threads, spilling") << QStringList{"--threads", "3", "--memory", "1", "--max-ply", "200"};
    }
    void counts_added_give_the_book_of_the_games_together()
    {
        QFETCH(QStringList, options);
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '-').replace(',', "");
        const auto file = [&](const QString &name) { return path(tag + "-" + name); };
        build(QStringList{"--pgn", path("ab.pgn"), "--output", file("ab.bin"), "--counts-out", file("ab.zcounts")} +
                  options, "A and B as PGN");
        build(QStringList{"--pgn", path("a.pgn"), "--output", file("a.bin"), "--counts-out", file("a.zcounts")} +
                  options, "A");
        build(QStringList{"--pgn", path("b.pgn"), "--output", file("b.bin"), "--counts-out", file("b.zcounts")} +
                  options, "B");
        const QByteArray book = read_file(file("ab.bin")), counts = read_file(file("ab.zcounts"));
        QVERIFY(!book.isEmpty() && !counts.isEmpty());

        const Run from_counts = run_builder(QStringList{"--counts-in", file("a.zcounts"), "--counts-in",
                                                        file("b.zcounts"), "--output", file("c.bin"), "--counts-out",
                                                        file("c.zcounts")} + options);
        QVERIFY2(from_counts.exit_code == 0, qPrintable(from_counts.err));
        QVERIFY(from_counts.out.contains("Counts: 2 counts files, "));
        QVERIFY(read_file(file("c.bin")) == book);
        QVERIFY(read_file(file("c.zcounts")) == counts);

        // Added to the PGN of B, the counts of A are read from and written to the same file.
        QFile::copy(file("a.zcounts"), file("grown.zcounts"));
        build(QStringList{"--pgn", path("b.pgn"), "--counts-in", file("grown.zcounts"), "--output", file("d.bin"),
                          "--counts-out", file("grown.zcounts")} + options, "B added to A's counts");
        QVERIFY(read_file(file("d.bin")) == book);
        QVERIFY(read_file(file("grown.zcounts")) == counts);
    }

    // A counts file made otherwise, damaged, cut or of another version, is refused naming it and what is wrong,
    // before anything is written: the earlier book and counts stay, no temporary file is left.
    void bad_counts_files_are_refused_data()
    {
        QTest::addColumn<QString>("counts");   // the name of the counts file read, made in the test
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error");
        QTest::newRow("max ply") << "good.zcounts" << QStringList{"--max-ply", "20"}
                                 << "cannot add the counts file %1, counted otherwise: max-ply 20 here, 16 in %1";
        QTest::newRow("side") << "good.zcounts" << QStringList{"--only-white"}
                              << "cannot add the counts file %1, counted otherwise: side white here, both in %1";
        QTest::newRow("filters") << "good.zcounts" << QStringList{"--min-elo", "1800"}
                                 << "cannot add the counts file %1, counted otherwise: min-elo 1800 here, no filters "
                                    "in %1";
        QTest::newRow("cut") << "cut.zcounts" << QStringList{} << "the counts file %1 is cut short";
        QTest::newRow("changed in a block") << "changed.zcounts" << QStringList{}
                                            << "the counts file %1 is damaged: the block at byte";
        QTest::newRow("another version") << "later.zcounts" << QStringList{}
                                         << "the counts file %1 is a counts file of format version 9";
        QTest::newRow("a PGN file") << "a.pgn" << QStringList{} << "the counts file %1 is not a counts file";
        QTest::newRow("missing") << "missing.zcounts" << QStringList{} << "the counts file %1 does not exist";
    }
    void bad_counts_files_are_refused()
    {
        QFETCH(QString, counts);
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        const QString folder = path("refused");
        if (!QFile::exists(folder + "/good.zcounts")) {
            QDir().mkpath(folder);
            build({"--pgn", path("a.pgn"), "--output", folder + "/good.bin", "--counts-out", folder + "/good.zcounts"},
                  "the good counts");
            const QByteArray good = read_file(folder + "/good.zcounts");
            write_file(folder + "/cut.zcounts", good.left(good.size() - 1));
            QByteArray changed = good;
            changed[good.size() / 2] = char(changed[good.size() / 2] ^ 0x10);
            write_file(folder + "/changed.zcounts", changed);
            QByteArray later = good;
            later[8] = 9;
            write_file(folder + "/later.zcounts", later);
            QFile::copy(path("a.pgn"), folder + "/a.pgn");
            write_file(folder + "/book.bin", "an earlier book");
            write_file(folder + "/out.zcounts", "earlier counts");
        }
        const QStringList before = folder_entries(folder);
        const QString name = folder + "/" + counts;
        const Run run = run_builder(QStringList{"--pgn", path("b.pgn"), "--counts-in", name, "--output",
                                                folder + "/book.bin", "--counts-out", folder + "/out.zcounts"} +
                                    options);
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.err.startsWith("Error: " + error.arg(name)), qPrintable(run.err));
        QVERIFY(!run.out.contains("Read "));  // no summary: refused before the book was made
        QCOMPARE(folder_entries(folder), before);
        QCOMPARE(read_file(folder + "/book.bin"), QByteArray("an earlier book"));
        QCOMPARE(read_file(folder + "/out.zcounts"), QByteArray("earlier counts"));
    }

    // Where the counts go is checked as the book's path is; the book may not replace counts being read.
    void counts_paths_are_checked_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        const QString pgn = path("a.pgn"), counts = path("paths.zcounts"), book = path("paths.bin");
        QTest::newRow("counts out is the book") << QStringList{"--pgn", pgn, "--output", book, "--counts-out", book}
                                                << "--counts-out is the book's own path: " + book;
        QTest::newRow("counts out is a folder")
            << QStringList{"--pgn", pgn, "--output", book, "--counts-out", temp_.path()}
            << "--counts-out: the output path is a folder, not a file: " + temp_.path();
        QTest::newRow("counts out is the input")
            << QStringList{"--pgn", pgn, "--output", book, "--counts-out", pgn}
            << "--counts-out: the output is the input file " + pgn;
        QTest::newRow("counts out in no folder")
            << QStringList{"--pgn", pgn, "--output", book, "--counts-out", path("none/c.zcounts")}
            << "--counts-out: the output's folder does not exist: " + path("none");
        QTest::newRow("counts read twice")
            << QStringList{"--counts-in", counts, "--counts-in", temp_.path() + "/./paths.zcounts", "--output", book}
            << "the counts file " + temp_.path() + "/./paths.zcounts is given twice, which would count its games twice";
        QTest::newRow("book over counts read")
            << QStringList{"--counts-in", counts, "--output", counts}
            << "the output is the input file " + counts + ", which the book would replace";
    }
    void counts_paths_are_checked()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        if (!QFile::exists(path("paths.zcounts")))
            build({"--pgn", path("a.pgn"), "--output", path("paths-first.bin"), "--counts-out", path("paths.zcounts")},
                  "the counts");
        const QByteArray counts = read_file(path("paths.zcounts"));
        const Run run = run_builder(args);
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.err.startsWith("Error: " + error), qPrintable(run.err));
        QVERIFY(read_file(path("paths.zcounts")) == counts);
        QVERIFY(!QFile::exists(path("paths.bin")));
    }

    // Without --pgn, counts are required; the options line names the counts options only when given, and the
    // usage tells them.
    void the_command_line_takes_counts()
    {
        Run run = run_builder({"--output", path("x.bin")});
        QCOMPARE(run.exit_code, 2);
        QVERIFY(run.err.startsWith("Error: --pgn is required\n"));
        run = run_builder({"--counts-in", "", "--output", path("x.bin")});
        QCOMPARE(run.exit_code, 2);
        QVERIFY(run.err.startsWith("Error: --counts-in must not be empty\n"));
        run = run_builder({"--pgn", path("a.pgn"), "--output", path("x.bin"), "--counts-out", "a", "--counts-out", "b"});
        QCOMPARE(run.exit_code, 2);
        QVERIFY(run.err.startsWith("Error: option --counts-out is given twice\n"));
        run = run_builder({"--help"});
        QVERIFY(run.out.contains("--counts-in FILE") && run.out.contains("--counts-out FILE"));
        run = run_builder({"--pgn", path("a.pgn"), "--output", path("x.bin")});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(!run.out.contains(", counts-") && !run.out.contains("\nCounts"));
    }

    // No book, no counts: with no entry left (exit 3) neither is written.
    void no_entry_writes_no_counts()
    {
        const Run run = run_builder({"--pgn", path("a.pgn"), "--output", path("none.bin"), "--counts-out",
                                     path("none.zcounts"), "--min-count", "1000000"});
        QCOMPARE(run.exit_code, 3);
        QVERIFY(!QFile::exists(path("none.bin")) && !QFile::exists(path("none.zcounts")));
        QVERIFY(folder_entries(temp_.path()).filter(".part-").isEmpty());
    }

    // A stop once the book is in place still lets nothing go half done: the counts are renamed first or removed.
    // Every thread reads every counts file, but through one descriptor a file: forty files on eight threads
    // build under a limit of 64 open files, and give the book of their games read together.
    void many_counts_files_on_many_threads_open_each_once()
    {
#ifdef _WIN32
        QSKIP("the limit of open files set here is a POSIX one");
#else
        if (windows_builder())
            QSKIP("the limit of open files set here is a POSIX one, which Wine's own files would use up");
        QStringList counts;
        QByteArray all;
        for (int file = 0; file < 40; ++file) {
            const QString name = path("share-" + QString::number(file));
            const QByteArray games = generated(100 + std::uint64_t(file), 20);
            all += games + "\n";
            write_file(name + ".pgn", games);
            build({"--pgn", name + ".pgn", "--output", name + ".bin", "--counts-out", name + ".zcounts",
                   "--threads", "1"}, "a share");
            counts << "--counts-in" << name + ".zcounts";
        }
        write_file(path("shares.pgn"), all);
        build({"--pgn", path("shares.pgn"), "--output", path("shares.bin")}, "the shares as PGN");
        QProcess process;
        process.setChildProcessModifier([] {
            const rlimit files{64, 64};
            setrlimit(RLIMIT_NOFILE, &files);
        });
        start_builder(process, counts + QStringList{"--output", path("shares-counted.bin"), "--threads", "8"});
        const Run run = finish_run(process);
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY(read_file(path("shares-counted.bin")) == read_file(path("shares.bin")));
#endif
    }

    void a_stop_after_the_book_ends_with_both_or_the_earlier_counts()
    {
#ifdef _WIN32
        QSKIP(NO_SIGNALS_THERE);
#else
        if (windows_builder())
            QSKIP(NO_SIGNALS_THERE);
        const QString folder = path("stopped");
        QDir().mkpath(folder);
        build({"--pgn", path("a.pgn"), "--output", folder + "/want.bin", "--counts-out", folder + "/want.zcounts"},
              "the counts");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZBOOK_TEST_SIGNAL_AFTER_RENAME", QString::number(SIGTERM));
        process.setProcessEnvironment(environment);
        start_builder(process, {"--pgn", path("a.pgn"), "--output", folder + "/book.bin", "--counts-out",
                                folder + "/book.zcounts"});
        const Run run = finish_run(process);
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY(read_file(folder + "/book.zcounts") == read_file(folder + "/want.zcounts"));
        QCOMPARE(folder_entries(folder), QStringList({"book.bin", "book.zcounts", "want.bin", "want.zcounts"}));
#endif
    }
};

QTEST_MAIN(TestBuilderCounts)
#include "test_builder_counts.moc"
