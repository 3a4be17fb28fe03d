// The input checks in their order, the output folder, and the builder's argument list.
#include "app.h"
#include "native_path.h"
#include "test_support.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QtTest>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The fixture paths are relative, so they hold only while init() has made the temporary folder the
// current one.
const QString BUILDER = QStringLiteral("bin/ZELKOR-Book-Builder.exe");
const QString OUTPUT = QStringLiteral("out/sub/book.bin");
const QString DANGLING_LINK = QStringLiteral("lost");
const QString PLEASE_SELECT_PGN = QStringLiteral("Please select a PGN file or folder.");
const QString PLEASE_SELECT_OUTPUT = QStringLiteral("Please select an output .bin path.");
const QString NO_BUILDER = QStringLiteral("Builder EXE not found. Click 'Locate Builder EXE...' and select it.");
const QString BUILDER_GONE = QStringLiteral("Selected builder EXE does not exist. Please locate it again.");

// Makes an empty file, with its parent folders first because QFile::open creates none. A failing
// QVERIFY returns from this helper only: the failure is recorded, but the caller runs on.
void make_file(const QString &path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Every entry beneath the working folder, as relative paths.
QSet<QString> entries_here()
{
    QSet<QString> entries;
    // Without QDir::System the listing would leave out pipes and dangling links on Unix. Links to
    // folders are listed but not entered, since FollowSymlinks is not set.
    QDirIterator it(QStringLiteral("."), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator yields "./out/sub"; relativeFilePath turns it into "out/sub", the form the
    // expected lists use.
    while (it.hasNext())
        entries.insert(QDir::current().relativeFilePath(it.next()));
    return entries;
}

// The message of the validation error that ends the checks, or the empty text when all pass.
QString validation_message(BookCreatorWindow &w)
{
    // When all checks pass, _build_command goes on to make the output folder, so this call can
    // change the disk.
    try {
        w._build_command();
    } catch (const ValidationError &error) {
        return error.message;
    }
    return QString();
}

#ifndef _WIN32
bool running_as_root()
{
    return ::geteuid() == 0;
}
#endif

} // namespace

// The tests fill the widgets of a real BookCreatorWindow and call its checking and building
// methods directly. The builder is an empty file that only has to exist.
class TestCommand : public QObject {
    Q_OBJECT

    QTemporaryDir settings_dir;
    // The current folder belongs to the whole process, so cleanup() needs this to put it back
    // after each test.
    QString start_folder;
    std::unique_ptr<QTemporaryDir> work;

    // Sets all three path fields, so that no result rests on what a new window puts in them.
    std::unique_ptr<BookCreatorWindow> window_with(const QString &builder, const QString &pgn, const QString &output)
    {
        auto w = std::make_unique<BookCreatorWindow>();
        w->builder_exe_input->setText(builder);
        w->pgn_input->setText(pgn);
        w->output_input->setText(output);
        return w;
    }

private slots:
    void initTestCase()
    {
        // Runs once before the first window is made, which keeps the order that
        // isolate_user_settings asks for.
        isolate_user_settings(settings_dir);
        start_folder = QDir::currentPath();
    }

    // A fresh working folder: a builder, a PGN file of any name, a PGN folder with its file two
    // levels down, a folder without one, a pipe and a dangling link, where the system makes them.
    void init()
    {
        work = std::make_unique<QTemporaryDir>();
        // Must come before the make_file calls, whose relative paths would otherwise land in the
        // start folder.
        QVERIFY(QDir::setCurrent(work->path()));
        make_file(BUILDER);
        make_file(QStringLiteral("games.txt"));
        make_file(QStringLiteral("games/2024/june.pgn"));
        make_file(QStringLiteral("empty/notes.txt"));
#ifndef _WIN32
        // A pipe exists but is neither a file nor a folder. Opening one for reading blocks until a
        // writer comes, so the input has to be judged by its type.
        QVERIFY(::mkfifo("feed", 0600) == 0);
#endif
        // Nothing makes "gone.pgn", so the link itself stands while its target does not exist.
        if (system_makes_symbolic_links())
            QVERIFY(make_symbolic_link(QStringLiteral("gone.pgn"), DANGLING_LINK));
    }

    void cleanup()
    {
        // Leave the folder before deleting it: Windows does not remove a folder that is the
        // current one of a process.
        QDir::setCurrent(start_folder);
        work.reset();
    }

    // Rows with two faults at once fix the order: a chosen builder that vanished, an empty PGN
    // field, an empty output field, no builder, then a PGN path that does not exist. The last rows
    // have one fault each and cover the kind of the input and the contents of a folder.
    void first_failing_check_wins_data()
    {
        QTest::addColumn<QString>("builder");
        QTest::addColumn<QString>("pgn");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");

        QTest::newRow("nothing filled, no builder") << "" << "" << "" << PLEASE_SELECT_PGN;
        QTest::newRow("nothing filled, builder found") << BUILDER << "" << "" << PLEASE_SELECT_PGN;
        // Text of spaces and tabs counts as empty.
        QTest::newRow("blank pgn") << BUILDER << " \t " << OUTPUT << PLEASE_SELECT_PGN;
        QTest::newRow("pgn missing, output empty") << BUILDER << "nowhere.pgn" << "" << PLEASE_SELECT_OUTPUT;
        QTest::newRow("output empty, no builder") << "" << "games.txt" << "" << PLEASE_SELECT_OUTPUT;
        QTest::newRow("blank output") << BUILDER << "games.txt" << "   " << PLEASE_SELECT_OUTPUT;
        QTest::newRow("no builder, pgn missing") << "" << "nowhere.pgn" << OUTPUT << NO_BUILDER;
        QTest::newRow("blank builder") << "  " << "games.txt" << OUTPUT << NO_BUILDER;
        // A path that was given but is gone is reported ahead of the empty fields, while an empty
        // builder field is reported after them.
        QTest::newRow("builder vanished, nothing filled") << "bin/gone.exe" << "" << "" << BUILDER_GONE;
        // The typed text loses its outer spaces, the leading "./", the doubled slash and the last
        // slash, which leaves "nowhere/x.pgn" for the message.
        QTest::newRow("pgn missing, shown as native text")
            << BUILDER << " ./nowhere//x.pgn/ " << OUTPUT << "Input path does not exist: " + native_path_text("nowhere/x.pgn");
        // The row is added on every system; the test function skips it where no link can be made.
        QTest::newRow("pgn a dangling link") << BUILDER << DANGLING_LINK << OUTPUT
                                             << "Input path does not exist: " + DANGLING_LINK;
        QTest::newRow("folder without a pgn file")
            << BUILDER << "empty/" << OUTPUT << "No .pgn files found inside folder: empty";
#ifndef _WIN32
        QTest::newRow("neither file nor folder")
            << BUILDER << "feed" << OUTPUT << "Input is neither file nor folder: feed";
#endif
    }

    void first_failing_check_wins()
    {
        QFETCH(QString, builder);
        QFETCH(QString, pgn);
        QFETCH(QString, output);
        QFETCH(QString, message);
        if (pgn == DANGLING_LINK && !system_makes_symbolic_links())
            QSKIP(NO_SYMBOLIC_LINKS);
        const auto w = window_with(builder, pgn, output);
        // OUTPUT lies in "out/sub", which does not exist yet, so the comparison below shows that a
        // failed check leaves no new folder behind.
        const QSet<QString> before = entries_here();
        QCOMPARE(validation_message(*w), message);
        QCOMPARE(entries_here(), before);
    }

    void argument_list_data()
    {
        QTest::addColumn<QString>("pgn");
        // A pointer to a member lets a row name a radio button before any window exists; the test
        // applies it to its own window.
        QTest::addColumn<QRadioButton *BookCreatorWindow::*>("side");
        QTest::addColumn<int>("max_ply");
        QTest::addColumn<int>("min_count");
        QTest::addColumn<QString>("normalize");
        QTest::addColumn<QStringList>("tail"); // the arguments after "--pgn", its value and "--output"

        // With any side chosen no side flag follows, so the list ends at the normalize value.
        QTest::newRow("defaults, a file of any name")
            << "games.txt" << &BookCreatorWindow::any_side_radio << 16 << 2 << "cap"
            << QStringList{"games.txt", "--output", native_path_text("out/book.bin"), "--max-ply", "16", "--min-count", "2",
                           "--normalize", "cap"};
        // "  ./games// " has to arrive as "games", and the side flag comes last.
        QTest::newRow("only white, largest values, folder typed loosely")
            << "  ./games// " << &BookCreatorWindow::white_side_radio << 1000 << 100000 << "linear65535"
            << QStringList{"games", "--output", native_path_text("out/book.bin"), "--max-ply", "1000", "--min-count", "100000",
                           "--normalize", "linear65535", "--only-white"};
        QTest::newRow("only black, smallest values")
            << "games/2024/june.pgn" << &BookCreatorWindow::black_side_radio << 1 << 1 << "none"
            << QStringList{native_path_text("games/2024/june.pgn"), "--output", native_path_text("out/book.bin"),
                           "--max-ply", "1", "--min-count", "1",
                           "--normalize", "none", "--only-black"};
    }

    void argument_list()
    {
        QFETCH(QString, pgn);
        QFETCH(QRadioButton *BookCreatorWindow::*, side);
        QFETCH(int, max_ply);
        QFETCH(int, min_count);
        QFETCH(QString, normalize);
        QFETCH(QStringList, tail);
        // The builder and output are typed loosely too, so the expected values also prove that
        // both are tidied.
        const auto w = window_with(" ./" + BUILDER + " ", pgn, " out//book.bin");
        ((*w).*side)->setChecked(true);
        // A spin box clamps a value to its range, so the rows with 1, 1000 and 100000 fail if the
        // range no longer reaches them.
        w->max_ply_spin->setValue(max_ply);
        w->min_count_spin->setValue(min_count);
        w->normalize_combo->setCurrentText(normalize);

        const auto [program, arguments] = w->_build_command();
        QCOMPARE(program, native_path_text(BUILDER));
        QCOMPARE(arguments, QStringList{"--pgn"} + tail);
    }

    void output_folder_data()
    {
        QTest::addColumn<QString>("output"); // "{work}" stands for the working folder
        QTest::addColumn<QStringList>("created");

        QTest::newRow("bare file name") << "book.bin" << QStringList{};
        QTest::newRow("every missing level") << "out/sub/book.bin" << QStringList{"out", "out/sub"};
        // Both folders are expected: "a" has to exist before the system can step through "a/.." to
        // "b".
        QTest::newRow("dot-dot not folded") << "a/../b/book.bin" << QStringList{"a", "b"};
        QTest::newRow("absolute path") << "{work}/abs/x/book.bin" << QStringList{"abs", "abs/x"};
        // An existing folder passes as the output path here; its parent "games" is there already,
        // so nothing is made.
        QTest::newRow("existing folder as output") << "games/2024" << QStringList{};
        QTest::newRow("existing file as output") << "games.txt" << QStringList{};
    }

    void output_folder()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, created);
        // The data function runs before init(), when the working folder does not exist yet, so its
        // path can be filled in only here.
        output.replace("{work}", QDir::currentPath());
        const auto w = window_with(BUILDER, "games", output);
        const QSet<QString> before = entries_here();
        const auto [pgn_path, output_path] = w->_validate_inputs();
        QCOMPARE(pgn_path, QStringLiteral("games"));
        QCOMPARE(output_path, native_path_text(output));
        // The difference holds only entries that are new, so the fixture's own files need not be
        // listed.
        QCOMPARE(entries_here() - before, QSet<QString>(created.begin(), created.end()));
    }

    // Leaves the output field as the window sets it, to check the default path.
    void default_output_folder_is_made_in_the_working_folder()
    {
        BookCreatorWindow w;
        w.builder_exe_input->setText(BUILDER);
        w.pgn_input->setText("games.txt");
        const auto [program, arguments] = w._build_command();
        // Items 0 and 1 are "--pgn" and its value, so the pair at index 2 is "--output" with its
        // path.
        QCOMPARE(arguments.mid(2, 2), QStringList({"--output", native_path_text("output/opening.bin")}));
        QVERIFY(QFileInfo(QStringLiteral("output")).isDir());
    }

    void output_folder_blocked_by_a_file()
    {
        // "games.txt" is a file, so no folder "sub" can be made beneath it.
        const auto w = window_with(BUILDER, "games.txt", "games.txt/sub/book.bin");
        try {
            w->_build_command();
            QFAIL("no failure to create the output folder");
        } catch (const OutputFolderError &error) {
            QCOMPARE(error.folder, native_path_text("games.txt/sub"));
            // The wording comes from the system and differs between platforms, so only its
            // presence is checked.
            QVERIFY(!error.reason.isEmpty());
        }
    }

    void access_refused()
    {
#ifdef _WIN32
        QSKIP("Qt sets only the read-only flag on Windows, so nothing is refused here.");
#else
        if (running_as_root())
            QSKIP("Access rights do not bind root, so nothing is refused here.");
#endif
        make_file(QStringLiteral("hidden/games.pgn"));
        QVERIFY(QDir().mkdir(QStringLiteral("readonly")));
        // With no rights the folder cannot be entered, so the file inside, made beforehand, cannot
        // be examined and is reported as not existing.
        QVERIFY(QFile::setPermissions("hidden", {}));
        // The folder can be listed and entered but not written to, so making "new" in it fails
        // with EACCES.
        QVERIFY(QFile::setPermissions("readonly", QFile::ReadOwner | QFile::ExeOwner));
        // Give the rights back even when a check fails, so the folders can be removed.
        const auto restore = qScopeGuard([] {
            // The guard runs as the test function returns, ahead of cleanup(), which deletes the
            // working folder.
            for (const char *folder : {"hidden", "readonly"})
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });

        const auto unexaminable = window_with(BUILDER, "hidden/games.pgn", OUTPUT);
        QCOMPARE(validation_message(*unexaminable), "Input path does not exist: hidden/games.pgn");

        const auto unwritable = window_with(BUILDER, "games.txt", "readonly/new/book.bin");
        try {
            unwritable->_build_command();
            QFAIL("no failure to create the output folder");
        } catch (const OutputFolderError &error) {
            QCOMPARE(error.folder, QStringLiteral("readonly/new"));
            QCOMPARE(error.reason, QString::fromLocal8Bit(std::strerror(EACCES)));
        }
    }
};

// The windows need a QApplication, which this main function creates before the tests run.
QTEST_MAIN(TestCommand)
#include "test_command.moc"
