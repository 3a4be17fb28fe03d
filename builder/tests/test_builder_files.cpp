// The builder and the files around its book: it refuses an output that would destroy a file, fails at once where
// it cannot write, keeps its temporary book and run folder to itself beside builds to the same book, removes them
// when stopped by a signal, leaves them to the next build when killed, and outlives a closed standard output.
#include "builder_run.h"
#include "game_generator.h"

#include <QtTest>

#include <csignal>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBigGames = 30000;  // a few seconds of reading with runs on disk
constexpr int kSmallGames = 3000;  // spills too, and is done long before the big one

// What a folder holds, links and hidden files included, with "/" after folders.
QStringList folder_entries(const QString &folder)
{
    QStringList entries;
    for (const QFileInfo &info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        entries << info.fileName() + (info.isDir() && !info.isSymLink() ? "/" : "");
    return entries;
}

// A builder started without waiting, to be stopped or run beside another.
std::unique_ptr<QProcess> start_builder(const QStringList &args)
{
    auto process = std::make_unique<QProcess>();
    start_builder(*process, args);
    return process->waitForStarted() ? std::move(process) : nullptr;
}

// Waits until a folder holds a run file in a run folder of a temporary book; false if the build ended first.
bool wait_for_runs(const QString &folder, QProcess &process)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120000) {
        for (const QString &runs : QDir(folder).entryList({"*.runs-*"}, QDir::Dirs))
            if (!QDir(folder + "/" + runs).entryList({"run-*.bin"}, QDir::Files).isEmpty())
                return true;
        if (process.waitForFinished(5) || process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

} // namespace

class TestBuilderFiles : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    QString path(const QString &name) const { return temp_.path() + "/" + name; }

    // A fresh folder holding the big input, which the tests' books go beside.
    QString fresh_folder(const QString &name)
    {
        const QString folder = path(name);
        QDir().mkpath(folder);
        QFile::link(path("big.pgn"), folder + "/big.pgn");
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp_.isValid());
        for (const auto &[name, games, seed] : {std::tuple{"big.pgn", kBigGames, 1}, {"small.pgn", kSmallGames, 2}}) {
            std::ofstream out(path(name).toStdString(), std::ios::binary);
            QVERIFY(zbook::gamegen::write_games(out, std::uint64_t(seed), std::uint64_t(games)));
        }
        // The books of each input made in memory, which every build with runs on disk must match.
        for (const char *input : {"big", "small"}) {
            const Run run = run_builder({"--pgn", path(input + QString(".pgn")), "--output",
                                         path(input + QString(".bin")), "--max-ply", "1000", "--min-count", "1"});
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QVERIFY(!run.out.contains("sorted run"));
        }
    }

    // An output that is an input, or is not a regular file, is refused before anything is read: the file the
    // book would have replaced stays as it was, and nothing is left beside it.
    void refuses_an_output_that_would_destroy_a_file_data()
    {
        QTest::addColumn<QString>("output");  // relative to the case's folder
        QTest::addColumn<QString>("pgn");
        QTest::addColumn<QString>("reason");
        const QString input = "the output is the input file ", special = "the output exists and is not a regular file";
        QTest::newRow("the input itself") << "games.pgn"
                                          << "games.pgn" << input;
        QTest::newRow("a link to the input") << "link.bin"
                                             << "games.pgn" << input;
        QTest::newRow("a hard link to the input") << "hard.bin"
                                                  << "games.pgn" << input;
        QTest::newRow("a file of the input folder") << "folder/sub/b.pgn"
                                                    << "folder" << input + "sub/b.pgn";
        QTest::newRow("a FIFO") << "fifo"
                                << "games.pgn" << special;
        QTest::newRow("a link to a device") << "null.bin"
                                            << "games.pgn" << special;
    }
    void refuses_an_output_that_would_destroy_a_file()
    {
        QFETCH(QString, output);
        QFETCH(QString, pgn);
        QFETCH(QString, reason);
        if (reason.startsWith("the output exists and is not a regular file") && windows_builder())
            QSKIP("Wine shows a FIFO or a device behind a link as a plain file, which is no fault of the builder "
                  "of ZBOOK_BUILDER_COMMAND");
        const QString folder = path(QTest::currentDataTag());
        const QByteArray games = "1. e4 e5 2. Nf3 Nc6 1-0\n\n1. e4 e5 2. Nf3 Nc6 0-1\n";
        write_file(folder + "/games.pgn", games);
        write_file(folder + "/folder/a.pgn", games);
        write_file(folder + "/folder/sub/b.pgn", games);
        QVERIFY(QFile::link(folder + "/games.pgn", folder + "/link.bin"));
        QCOMPARE(::link(qPrintable(folder + "/games.pgn"), qPrintable(folder + "/hard.bin")), 0);
        QCOMPARE(::mkfifo(qPrintable(folder + "/fifo"), 0644), 0);
        QVERIFY(QFile::link("/dev/null", folder + "/null.bin"));
        const QStringList before = folder_entries(folder);

        const Run run =
            run_builder({"--pgn", folder + "/" + pgn, "--output", folder + "/" + output, "--min-count", "1"});
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.err.startsWith("Error: " + reason) && run.err.contains(folder + "/" + output),
                 qPrintable(run.err));
        QVERIFY(!run.out.contains("Read "));
        QCOMPARE(folder_entries(folder), before);
        for (const char *file : {"/games.pgn", "/hard.bin", "/folder/sub/b.pgn"})
            QCOMPARE(read_file(folder + file), games);
        QCOMPARE(QFileInfo(folder + "/link.bin").symLinkTarget(), folder + "/games.pgn");
        QCOMPARE(QFileInfo(folder + "/null.bin").symLinkTarget(), QString("/dev/null"));
        struct stat fifo;
        QVERIFY(::lstat(qPrintable(folder + "/fifo"), &fifo) == 0 && S_ISFIFO(fifo.st_mode));
    }

    // An earlier book is replaced, and so is a link to one (the link, not what it leads to).
    void an_earlier_book_or_a_link_to_one_is_replaced()
    {
        const QString folder = path("replaced");
        write_file(folder + "/games.pgn", "1. e4 e5 2. Nf3 Nc6 1-0\n\n1. e4 e5 2. Nf3 Nc6 0-1\n");
        write_file(folder + "/book.bin", "an earlier book");
        QVERIFY(QFile::link(folder + "/book.bin", folder + "/link.bin"));
        for (const char *book : {"book.bin", "link.bin"}) {
            const Run run =
                run_builder({"--pgn", folder + "/games.pgn", "--output", folder + "/" + book, "--min-count", "1"});
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QCOMPARE(read_file(folder + "/" + book).size(), 4 * 16);
        }
        QVERIFY(!QFileInfo(folder + "/link.bin").isSymLink());
        QCOMPARE(folder_entries(folder), QStringList({"book.bin", "games.pgn", "link.bin"}));
    }

    // Windows keeps names such as nul.bin for its devices: there a book cannot have one, and the build says so plainly.
    void device_names_for_the_book()
    {
        const QString folder = path("devices");
        QDir().mkpath(folder);
        const QStringList devices{"AUX.bin", "com1.bin", "con.bin", "lpt9.tar.bin", "nul.bin", "prn .bin",
                                  "COM\u00B2.bin"};
        const QStringList alike{"com10.bin", "nul-book.bin"};
        for (const QString &name : devices + alike) {
            const Run run = run_builder({"--pgn", path("small.pgn"), "--output", folder + "/" + name});
            if (windows_builder() && devices.contains(name)) {
                QCOMPARE(run.exit_code, 1);
                QCOMPARE(run.err, "Error: the output's name is one that Windows keeps for a device, so no file can "
                                  "have it: " + folder + "/" + name + "\n");
            } else {
                QVERIFY2(run.exit_code == 0, qPrintable(name + ": " + run.err));
            }
        }
        QStringList expected = windows_builder() ? alike : devices + alike, entries = folder_entries(folder);
        expected.sort();
        entries.sort();
        QCOMPARE(entries, expected);
    }

    // A book held open by another program, here a build still reading it as its input: Windows lets no file take
    // its place, so the build says why and keeps it; elsewhere the book replaces it.
    void a_book_held_open_elsewhere()
    {
        const QString folder = path("held"), held = folder + "/held.pgn";
        QDir().mkpath(folder);
        QVERIFY(QFile::copy(path("big.pgn"), held));
        std::unique_ptr<QProcess> reading = start_builder(
            {"--pgn", held, "--output", folder + "/big.bin", "--memory", "1", "--max-ply", "1000", "--min-count", "1"});
        QVERIFY(reading);
        QVERIFY2(wait_for_runs(folder, *reading), "the build ended before it wrote a run");
        const Run run =
            run_builder({"--pgn", path("small.pgn"), "--output", held, "--max-ply", "1000", "--min-count", "1"});
        if (windows_builder()) {
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.err, "Error: cannot replace " + held
                                  + ": another program is using it; close it there and build again\n");
            QVERIFY(read_file(held) == read_file(path("big.pgn")));
        } else {
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QVERIFY(read_file(held) == read_file(path("small.bin")));
        }
        QVERIFY(reading->waitForFinished(300000));
        QVERIFY2(reading->exitCode() == 0, reading->readAllStandardError().constData());
        QVERIFY(read_file(folder + "/big.bin") == read_file(path("big.bin")));
        QCOMPARE(folder_entries(folder), QStringList({"big.bin", "held.pgn"}));
    }

    // A folder where the book cannot be made is found before the input is read, not after.
    void an_unwritable_output_folder_fails_before_reading()
    {
        if (!QFileInfo("/proc/self").exists())
            QSKIP("needs /proc, a folder where no file can be made, even by root");
        const Run run = run_builder({"--pgn", path("big.pgn"), "--output", "/proc/book.bin"});
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.err.startsWith("Error: cannot create a file in the output's folder: /proc/book.bin.part-"),
                 qPrintable(run.err));
        QVERIFY(!run.out.contains("Read ") && !run.out.contains("Progress"));
    }

    // Two builds to one book with runs on disk (--memory 1 is far less than either needs), started together, each with
    // its own input: both succeed, each with its own runs, and the book is that of the one to finish last. Nothing of
    // either is left.
    void builds_to_one_book_keep_to_their_own_files()
    {
        const QString folder = fresh_folder("together");
        QFile::link(path("small.pgn"), folder + "/small.pgn");
        const QStringList common{"--output", folder + "/book.bin", "--memory", "1",         "--max-ply",
                                 "1000",     "--min-count",        "1",        "--threads", "1"};
        std::unique_ptr<QProcess> big = start_builder(QStringList{"--pgn", folder + "/big.pgn"} + common);
        std::unique_ptr<QProcess> small = start_builder(QStringList{"--pgn", folder + "/small.pgn"} + common);
        QVERIFY(big && small);
        QVERIFY(small->waitForFinished(300000));
        QVERIFY(big->state() == QProcess::Running);  // so the big one renames its book last
        QVERIFY(big->waitForFinished(300000));
        for (QProcess *process : {big.get(), small.get()}) {
            const QString err = process->readAllStandardError();
            QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0, qPrintable(err));
        }
        QVERIFY(read_file(folder + "/book.bin") == read_file(path("big.bin")));
        QCOMPARE(folder_entries(folder), QStringList({"big.pgn", "book.bin", "small.pgn"}));
    }

    // SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) mid-build remove the temporary book and the run folder, exit
    // 128 + N, and leave the earlier book as it was.
    void stop_signals_remove_the_temporary_files_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGQUIT") << SIGQUIT;
    }
    void stop_signals_remove_the_temporary_files()
    {
        QFETCH(int, signal);
        if (windows_builder())
            QSKIP(NO_SIGNALS_THERE);
        const QString folder = fresh_folder(QTest::currentDataTag());
        write_file(folder + "/book.bin", "an earlier book");
        std::unique_ptr<QProcess> build = start_builder(
            {"--pgn", folder + "/big.pgn", "--output", folder + "/book.bin", "--memory", "1", "--max-ply", "1000"});
        QVERIFY(build);
        QVERIFY2(wait_for_runs(folder, *build), "the build ended before it wrote a run");
        QCOMPARE(::kill(pid_t(build->processId()), signal), 0);
        QVERIFY(build->waitForFinished(60000));
        QCOMPARE(build->exitStatus(), QProcess::NormalExit);
        QCOMPARE(build->exitCode(), 128 + signal);
        QCOMPARE(folder_entries(folder), QStringList({"big.pgn", "book.bin"}));
        QCOMPARE(read_file(folder + "/book.bin"), QByteArray("an earlier book"));
    }

    // A stop that comes once the book is in place (sent by the builder itself just after the rename, as no test
    // could time it) ends the build at once, with success: the book is done.
    void a_stop_after_the_rename_is_a_success()
    {
        if (windows_builder())
            QSKIP(NO_SIGNALS_THERE);
        const QString folder = path("stopped-after"), book = folder + "/book.bin";
        write_file(book, "an earlier book");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZBOOK_TEST_SIGNAL_AFTER_RENAME", QString::number(SIGTERM));
        process.setProcessEnvironment(environment);
        start_builder(process, {"--pgn", path("small.pgn"), "--output", book, "--max-ply", "1000", "--min-count", "1"});
        const Run run = finish_run(process);
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY(!run.out.contains("Elapsed"));  // ended by the signal, not by the build's own end
        QVERIFY(read_file(book) == read_file(path("small.bin")));
        QCOMPARE(folder_entries(folder), QStringList({"book.bin"}));
    }

    // An output folder moved while the build runs: its files are removed from where the folder went, whether a
    // signal stops the build or the book can no longer be put where it was asked for.
    void a_moved_output_folder_keeps_nothing_data()
    {
        QTest::addColumn<int>("signal");  // 0: none, the build runs to its end
        QTest::newRow("stopped by SIGTERM") << SIGTERM;
        QTest::newRow("ended without its book") << 0;
    }
    void a_moved_output_folder_keeps_nothing()
    {
        QFETCH(int, signal);
        if (windows_builder())
            QSKIP("Windows moves no folder that holds open files, and the builder of ZBOOK_BUILDER_COMMAND takes no "
                  "POSIX signals");
        const QString folder = fresh_folder(QTest::currentDataTag()), moved = folder + "-moved";
        std::unique_ptr<QProcess> build = start_builder({"--pgn", folder + "/big.pgn", "--output", folder + "/book.bin",
                                                         "--memory", "1", "--max-ply", "1000", "--min-count", "1"});
        QVERIFY(build);
        QVERIFY2(wait_for_runs(folder, *build), "the build ended before it wrote a run");
        QVERIFY(QDir().rename(folder, moved));
        if (signal)
            QCOMPARE(::kill(pid_t(build->processId()), signal), 0);
        const Run run = finish_run(*build);
        if (signal) {
            QCOMPARE(run.exit_code, 128 + signal);
        } else {
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.err, "Error: cannot replace " + folder + "/book.bin: No such file or directory\n");
        }
        QCOMPARE(folder_entries(moved), QStringList({"big.pgn"}));
    }

    // Names as long as a file's may be, whatever the temporary book's and the run folder's names add: the books
    // are the same, and nothing is left beside them.
    void the_longest_names_take_a_book()
    {
        const QString folder = path("long names");
        QDir().mkpath(folder);
        QStringList books;
        for (const int bytes : {200, 241, 242, 250, 255}) {
            books << QString(bytes - 4, 'b') + ".bin";
            const Run run = run_builder({"--pgn", path("small.pgn"), "--output", folder + "/" + books.back(),
                                         "--memory", "1", "--max-ply", "1000", "--min-count", "1"});
            QVERIFY2(run.exit_code == 0, qPrintable(QString::number(bytes) + " bytes: " + run.err));
            QVERIFY(read_file(folder + "/" + books.back()) == read_file(path("small.bin")));
        }
        // Not in ASCII: the name is cut where a character begins. Wine cuts a name that long and not ASCII, under a
        // folder of this length, to 214 bytes, the book's own too (Windows takes 255 UTF-16 units): not there.
        if (!windows_builder()) {
            books << QString(125, u'\u00e9') + ".bin";
            const Run run = run_builder({"--pgn", path("small.pgn"), "--output", folder + "/" + books.back(),
                                         "--memory", "1", "--max-ply", "1000", "--min-count", "1"});
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        }
        books.sort();
        QCOMPARE(folder_entries(folder), books);
    }

    // Under a low limit of open files the runs are merged in rounds: the book is the same. Below what even a
    // merge of two runs needs the build says so, and leaves nothing.
    void few_open_files_merge_in_rounds_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("error");  // a pattern of standard error; empty: the book is made
        QTest::newRow("24 files") << 24 << QString();
        QTest::newRow("10 files") << 10
                                  << "^Error: too few more files may be open \\(\\d\\) to merge the sorted runs on disk; "
                                     "raise the limit \\(ulimit -n\\) or --memory\n$";
    }
    void few_open_files_merge_in_rounds()
    {
        QFETCH(int, limit);
        QFETCH(QString, error);
        if (windows_builder())
            QSKIP("the limit of open files set here is a POSIX one, which Wine's own files would use up");
#ifdef ZBOOK_SANITIZED
        // Its checks of memory open files of their own, and at the limit they fail and report faults that are not.
        if (!error.isEmpty())
            QSKIP("a sanitizer's runtime needs free files of its own, which this limit leaves it none of");
#endif
        const QString folder = fresh_folder(QTest::currentDataTag());
        QProcess process;
        process.setChildProcessModifier([limit] {
            const rlimit files{rlim_t(limit), rlim_t(limit)};
            setrlimit(RLIMIT_NOFILE, &files);
        });
        start_builder(process, {"--pgn", folder + "/big.pgn", "--output", folder + "/book.bin", "--memory", "1",
                                "--max-ply", "1000", "--min-count", "1", "--threads", error.isEmpty() ? "2" : "1"});
        const Run run = finish_run(process);
        if (error.isEmpty()) {
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QVERIFY(read_file(folder + "/book.bin") == read_file(path("big.bin")));
            QCOMPARE(folder_entries(folder), QStringList({"big.pgn", "book.bin"}));
        } else {
            QCOMPARE(run.exit_code, 1);
            QVERIFY2(QRegularExpression(error).match(run.err).hasMatch(), qPrintable(run.err));
            QCOMPARE(folder_entries(folder), QStringList({"big.pgn"}));
        }
    }

    // A replaced book keeps the earlier one's mode, and its owner where the builder may give it away (as root).
    void a_replaced_book_keeps_its_mode_and_owner()
    {
        if (windows_builder())
            QSKIP("Windows has no POSIX modes and owners");
        const QString book = path("mode.bin");
        write_file(book, "an earlier book");
        QCOMPARE(::chmod(qPrintable(book), 0640), 0);
        const bool root = ::geteuid() == 0;
        if (root)
            QCOMPARE(::chown(qPrintable(book), 4321, 4321), 0);
        const Run run = run_builder({"--pgn", path("small.pgn"), "--output", book, "--max-ply", "1000"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        struct stat replaced;
        QCOMPARE(::stat(qPrintable(book), &replaced), 0);
        QCOMPARE(replaced.st_mode & 07777, mode_t(0640));
        QCOMPARE(replaced.st_uid, root ? uid_t(4321) : ::geteuid());
        QVERIFY(read_file(book) != "an earlier book");
    }

    // A build killed outright leaves its temporary book and runs; the next build to the same book removes them,
    // and only them: not a live build's files, nor files of other names, nor what a look-alike link leads to.
    void a_killed_build_is_cleaned_up_by_the_next()
    {
        const QString folder = fresh_folder("killed"), book = folder + "/book.bin";
        const QStringList args{"--pgn", folder + "/big.pgn", "--output", book,          "--memory",
                               "1",     "--max-ply",         "1000",     "--min-count", "1"};
        std::unique_ptr<QProcess> killed = start_builder(args);
        QVERIFY(killed);
        QVERIFY2(wait_for_runs(folder, *killed), "the build ended before it wrote a run");
        killed->kill();
        QVERIFY(killed->waitForFinished(60000));
        const QStringList left = folder_entries(folder);
        QCOMPARE(left.filter(QRegularExpression("^book\\.bin\\.(part-[0-9a-f]{8}|runs-[0-9a-f]{8}/)$")).size(), 2);

        // Not ours, though named alike: kept, as is what the link leads to.
        write_file(folder + "/book.bin.part-12x", "not ours");
        write_file(folder + "/book.bin.runs-00000007/notes.txt", "not ours");
        write_file(folder + "/elsewhere/run-1.bin", "not ours");
        QVERIFY(QFile::link(folder + "/elsewhere", folder + "/book.bin.runs-00000008"));
        std::unique_ptr<QProcess> live = start_builder(args);
        QVERIFY(live);
        QVERIFY2(wait_for_runs(folder, *live), "the build ended before it wrote a run");

        const Run next = run_builder(
            {"--pgn", path("small.pgn"), "--output", book, "--min-count", "1", "--max-ply", "1000", "--memory", "1"});
        QVERIFY2(next.exit_code == 0, qPrintable(next.err));
        QVERIFY(read_file(book) == read_file(path("small.bin")));
        QVERIFY(live->waitForFinished(300000));
        QVERIFY2(live->exitCode() == 0, live->readAllStandardError().constData());
        QVERIFY(read_file(book) == read_file(path("big.bin")));
        QCOMPARE(folder_entries(folder), QStringList({"big.pgn", "book.bin", "book.bin.part-12x",
                                                      "book.bin.runs-00000007/", "book.bin.runs-00000008",
                                                      "elsewhere/"}));
        QCOMPARE(read_file(folder + "/elsewhere/run-1.bin"), QByteArray("not ours"));
        QCOMPARE(read_file(folder + "/book.bin.runs-00000007/notes.txt"), QByteArray("not ours"));
    }

    // With standard output closed (as by `| head -n 1`), the build goes on to its book and tells success.
    void a_closed_standard_output_does_not_stop_the_build()
    {
        QProcess process;
        process.setChildProcessModifier([] {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);  // nobody reads: a write fails with EPIPE, and SIGPIPE
                ::dup2(ends[1], STDOUT_FILENO);
                ::close(ends[1]);
            }
            std::signal(SIGPIPE, SIG_DFL);  // as from a shell, whatever the test's own disposition
        });
        const QString book = path("closed-output.bin");
        start_builder(process, {"--pgn", path("small.pgn"), "--output", book, "--max-ply", "1000", "--min-count", "1"});
        QVERIFY(process.waitForFinished(300000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QVERIFY(read_file(book) == read_file(path("small.bin")));
    }
};

QTEST_GUILESS_MAIN(TestBuilderFiles)
#include "test_builder_files.moc"
