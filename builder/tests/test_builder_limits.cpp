// The builder executable at the edges: tag values megabytes long, many of them, a piece letter in parentheses
// glued to a move that cannot promote, many threads on a tiny memory budget, the threads of a process that may
// run on one CPU, and threads or memory that the system does not give.
#include "archive_fixtures.h"
#include "builder_run.h"
#include "game_generator.h"

#include <QtTest>

#include <fstream>
#include <sstream>

#include <sched.h>
#include <sys/resource.h>

namespace {

// Lines of output that quote input may be this long at most, the folder of the test's files aside.
constexpr int kLongestLine = 200;

int longest_line(QString text, const QString &folder)
{
    int longest = 0;
    for (const QString &line : text.remove(folder).split('\n'))
        longest = std::max(longest, int(line.size()));
    return longest;
}

// The largest resident memory of any child process this one has waited for, in KB.
long children_peak_kb()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// The files of a folder, by name.
QStringList folder_files(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TestBuilderLimits : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;

    QString path(const QString &name) const { return temp.filePath(name); }

private slots:
    // A value longer than any real one is quoted by its first 60 bytes, marked cut, with its length; a FEN too
    // long to be one skips its game, and the games around it still count.
    void long_tag_values_are_quoted_cut_data()
    {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<QString>("reason");

        const QString rs = QString(60, 'r'), vs = QString(60, 'v');
        QTest::newRow("a FEN of megabytes, compressed")
            << "[FEN \"" + QByteArray(4 << 20, 'r') + "\"]" << true
            << "bad FEN: too long to be a FEN \"" + rs + "...\" (4194304 bytes)";
        QTest::newRow("a FEN longer than any position's")
            << "[FEN \"" + QByteArray(200, 'r') + "\"]" << false
            << "bad FEN: too long to be a FEN \"" + rs + "...\" (200 bytes)";
        QTest::newRow("a Variant of a megabyte, escapes in it")
            << "[Variant \"" + QByteArray(1 << 20, 'v') + "\\\"\"]" << false
            << "variant \"" + vs + "...\" (1048577 bytes) is not standard chess";
        QTest::newRow("just past the quoted length")
            << "[Variant \"" + QByteArray(61, 'v') + "\"]" << false
            << "variant \"" + vs + "...\" (61 bytes) is not standard chess";
        QTest::newRow("just within it")
            << "[Variant \"" + QByteArray(60, 'v') + "\"]" << false << "variant \"" + vs + "\" is not standard chess";
    }

    void long_tag_values_are_quoted_cut()
    {
        QFETCH(QByteArray, tag);
        QFETCH(bool, gzip);
        QFETCH(QString, reason);
        const QByteArray pgn = "1. e4 e5 *\n\n" + tag + "\n\n1. d4 d5 *\n\n1. e4 c5 *\n";
        const QString input = path(gzip ? "long.pgn.gz" : "long.pgn");
        write_file(input, gzip ? QByteArray::fromStdString(zbook::fixtures::compressed(pgn.toStdString(), "gzip"))
                               : pgn);
        const Run run = run_builder({"--pgn", input, "--output", path("long.bin"), "--min-count", "1"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains("3 games: 2 recorded, 0 damaged, 1 skipped\n  skipped: " + input + ":3: " + reason +
                                  "\n"),
                 qPrintable(run.out.left(1000)));
        QVERIFY(longest_line(run.out, temp.path()) <= kLongestLine);
    }

    // Games skipped for long values alike in their first bytes count together, as the message shows them, so the
    // tally of reasons holds no value whole.
    void long_values_alike_in_their_excerpt_count_together()
    {
        QByteArray pgn;
        for (int game = 0; game < 200; ++game)
            pgn += "[Variant \"" + QByteArray(100000, 'v') + QByteArray::number(game).rightJustified(3, '0') +
                   "\"]\n1. e4 *\n";
        pgn += "[Variant \"Atomic\"]\n1. e4 *\n";
        write_file(path("variants.pgn"), pgn);
        for (const char *threads : {"1", "3"}) {
            const Run run = run_builder(
                {"--pgn", path("variants.pgn"), "--output", path("variants.bin"), "--threads", threads});
            QCOMPARE(run.exit_code, 3);
            QCOMPARE(run.err.section('\n', 1), "201 of 201 games skipped; commonest reason (200 games): variant \"" +
                                                   QString(60, 'v') + "...\" (100003 bytes) is not standard chess\n");
            QVERIFY(longest_line(run.out, temp.path()) <= kLongestLine);
        }
    }

    // A glued "(N)" after a move that cannot promote is a variation, as PGN has it; after a pawn move onto the
    // last rank it stays the promotion piece.
    void glued_piece_after_a_move_that_cannot_promote()
    {
        write_file(path("glued.pgn"), "1. Nf3(N) Nf6(N) 2. g3 *\n\n1. Nf3(Nc3) Nf6 (1... d5) 2. g3(Q) *\n\n"
                                      "[FEN \"6n1/7P/8/8/8/8/8/K6k w - - 0 1\"]\n1. hxg8(q) Kh2 *\n");
        write_file(path("plain.pgn"),
                   "1. Nf3 Nf6 2. g3 *\n\n1. Nf3 Nf6 2. g3 *\n\n[FEN \"6n1/7P/8/8/8/8/8/K6k w - - 0 1\"]\n"
                   "1. hxg8=Q Kh2 *\n");
        for (const char *name : {"glued", "plain"}) {
            const Run run = run_builder({"--pgn", path(name + QString(".pgn")), "--output", path(name + QString(".bin")),
                                         "--min-count", "1"});
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QVERIFY2(run.out.contains("3 games: 3 recorded, 0 damaged, 0 skipped\n"), qPrintable(run.out));
        }
        QCOMPARE(read_file(path("glued.bin")), read_file(path("plain.bin")));
    }

    // Each thread's cache of common pairs and the batches of games are sized from the budget: 256 threads on
    // --memory 1 took 150 MB for these games when each thread had its full-size buffers. The book is the one a
    // single thread makes.
    void many_threads_on_a_tiny_budget()
    {
        {
            std::ofstream out(path("generated.pgn").toStdString(), std::ios::binary);
            QVERIFY(zbook::gamegen::write_games(out, 5, 3000));
        }
        const QStringList common{"--pgn", path("generated.pgn"), "--min-count", "1"};
        const Run single = run_builder(common + QStringList{"--output", path("single.bin"), "--threads", "1"});
        QVERIFY2(single.exit_code == 0, qPrintable(single.err));
        const long peak_before = children_peak_kb();
        const Run many = run_builder(common + QStringList{"--output", path("many.bin"), "--threads", "256",
                                                          "--memory", "1"});
        QVERIFY2(many.exit_code == 0, qPrintable(many.err));
        QCOMPARE(read_file(path("many.bin")), read_file(path("single.bin")));
#ifdef ZBOOK_SANITIZED
        QSKIP("AddressSanitizer's own memory hides the builder's peak");
#endif
        if (windows_builder())
            QSKIP("the peak of the builder of ZBOOK_BUILDER_COMMAND would count the memory of what starts it (Wine)");
        constexpr long kMostKb = 96 << 10;
        if (peak_before > kMostKb)
            QSKIP("an earlier child of this test took more memory than the limit checked here");
        QVERIFY2(children_peak_kb() < kMostKb, qPrintable(QString::number(children_peak_kb()) + " KB"));
    }

    // Limited to one CPU (as by taskset -c 0, or a container's cpuset) the builder starts one thread by default,
    // not one per core of the machine; it inherits this thread's mask.
    void default_threads_are_the_cpus_it_may_run_on()
    {
        write_file(path("two.pgn"), "1. e4 e5 *\n1. e4 c5 *\n");
        cpu_set_t allowed;
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; CPU_COUNT(&one) == 0; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                CPU_SET(cpu, &one);
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        const Run run = run_builder({"--pgn", path("two.pgn"), "--output", path("two.bin"), "--min-count", "1"});
        QCOMPARE(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        const QString options = run.out.section('\n', 0, 0);
        QVERIFY2(options.contains(", threads 1, "), qPrintable(options));
    }

    // Where the system starts fewer threads than asked (ZBOOK_TEST_THREAD_STARTS stands for its limit, which no
    // test run by root can set), the build runs on those it started, says so, and makes the same book. Without
    // even the thread that takes the stop signals, which Windows does not need, nothing is begun.
    void threads_the_system_does_not_start_data()
    {
        QTest::addColumn<int>("starts");
        QTest::addColumn<bool>("compressed");

        QTest::newRow("none") << 0 << false;
        QTest::newRow("the one for stop signals alone") << 1 << false;
        QTest::newRow("three") << 3 << false;
        QTest::newRow("all but the decoding thread") << 6 << true;
    }

    void threads_the_system_does_not_start()
    {
        QFETCH(int, starts);
        QFETCH(bool, compressed);
        constexpr int kAsked = 6;
        const QString folder = path(QStringLiteral("threads-%1").arg(starts));
        QVERIFY(QDir().mkpath(folder));
        std::string games;
        {
            std::ostringstream out;
            QVERIFY(zbook::gamegen::write_games(out, 11, 2000));
            games = out.str();
        }
        const QString input = folder + (compressed ? "/games.pgn.zst" : "/games.pgn");
        write_file(input, QByteArray::fromStdString(compressed ? zbook::fixtures::compressed(games, "zstd") : games));
        const QStringList common{"--pgn", input, "--threads", QString::number(kAsked), "--min-count", "1"};
        const Run whole = run_builder(common + QStringList{"--output", folder + "/whole.bin"});
        QVERIFY2(whole.exit_code == 0, qPrintable(whole.err));
        const QByteArray old_book(16, 'x');
        write_file(folder + "/book.bin", old_book);

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZBOOK_TEST_THREAD_STARTS", QString::number(starts));
        process.setProcessEnvironment(environment);
        start_builder(process, common + QStringList{"--output", folder + "/book.bin"});
        const Run run = finish_run(process);
        const int for_signals = windows_builder() ? 0 : 1;
        if (starts < for_signals) {
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.err, QString("Error: the system would start no thread for the build, as too many processes "
                                      "or threads run for this user (ulimit -u) or memory is short; end some and run "
                                      "it again\n"));
            QCOMPARE(read_file(folder + "/book.bin"), old_book);
            QCOMPARE(folder_files(folder), QStringList({"book.bin", QFileInfo(input).fileName(), "whole.bin"}));
            return;
        }
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QCOMPARE(read_file(folder + "/book.bin"), read_file(folder + "/whole.bin"));
        const int threads = std::min(kAsked, starts - for_signals + 1);
        const QString said = QStringLiteral("\nThreads: %1 of the %2 asked, as the system would start no more\n")
                                 .arg(threads).arg(kAsked);
        QVERIFY2(run.out.contains(said) == (threads < kAsked), qPrintable(run.out));
    }

    // Under a real limit of the address space, a build that needs more than it allows ends with exit 1 and the
    // sentence, leaves nothing and keeps the earlier book: the limit lets the builder start (about 55 MB here) and
    // then fail as its tables grow to about 180 MB.
    void memory_the_system_does_not_give()
    {
#ifdef ZBOOK_SANITIZED
        QSKIP("the sanitizer reserves far more address space than any limit of it here");
#endif
        if (windows_builder())
            QSKIP("the limit would bind what starts the builder of ZBOOK_BUILDER_COMMAND (Wine)");
        const QString folder = path("address-space");
        QVERIFY(QDir().mkpath(folder));
        {
            std::ofstream out((folder + "/games.pgn").toStdString(), std::ios::binary);
            QVERIFY(zbook::gamegen::write_games(out, 7, 60000));
        }
        const QByteArray old_book(16, 'x');
        write_file(folder + "/book.bin", old_book);
        QProcess process;
        process.setChildProcessModifier([] {
            const rlimit limit{120 << 20, 120 << 20};
            setrlimit(RLIMIT_AS, &limit);
        });
        start_builder(process, {"--pgn", folder + "/games.pgn", "--output", folder + "/book.bin", "--max-ply", "1000",
                                "--min-count", "1", "--threads", "1", "--memory", "2000"});
        const Run run = finish_run(process);
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, QString("Error: the build ran out of memory (--memory 2000 MB, --threads 1): the system "
                                  "gives it less, so run it again with a smaller --memory or fewer --threads\n"));
        QCOMPARE(read_file(folder + "/book.bin"), old_book);
        QCOMPARE(folder_files(folder), QStringList({"book.bin", "games.pgn"}));
    }
};

QTEST_GUILESS_MAIN(TestBuilderLimits)
#include "test_builder_limits.moc"
