// Drives "Create Book" end to end with a stand-in builder whose behaviour each test writes as a script.
#include "app.h"
#include "native_path.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Upper limit in milliseconds for a single wait, not a fixed delay. The QTRY macros poll and go on
// as soon as their condition holds, so the full 30 seconds pass only when a test is about to fail.
constexpr int WAIT_MS = 30000;

// True once no process with this id runs any more.
bool process_gone(qint64 pid)
{
#ifdef _WIN32
    // An id that no longer names a process gives no handle, which counts as gone. A handle can
    // still open for an ended process while something else holds it, so the wait below decides
    // that case.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return true;
    // A timeout of 0 asks without blocking: a process handle is signalled once the process has
    // ended, and a running one gives a timeout result instead.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    // Signal 0 delivers nothing and only checks that the id exists. Failure alone is not enough,
    // because a lack of permission also fails; only ESRCH means no such process. A child that has
    // ended but has not been waited for still counts as existing.
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
#endif
}

// A file that cannot be opened reads as an empty string, so a missing record shows up as a failed
// comparison with the expected text.
QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Replaces what the file held before, since opening with WriteOnly alone truncates. The bytes
// reach the disk when the local file object closes at the end of the function.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A working folder of its own with the stand-in installed where the builder search looks (the working
// folder) and a PGN file beside it. The previous working folder comes back at the end.
class Sandbox {
public:
    // StandIn runs the test's script, RealBuilder is the actual program, and UnstartableFolder
    // puts a folder under the builder's name, so that a path exists there but cannot be executed.
    enum Builder { StandIn, RealBuilder, UnstartableFolder };

    // Changes the working folder of the whole test process, so every relative path in a test, such
    // as "games.pgn" or "output/opening.bin", lies inside this sandbox. Create it before the
    // window, whose search for a builder looks in the working folder.
    explicit Sandbox(const QString &folder_name = QStringLiteral("work"), Builder builder = StandIn)
    {
        QVERIFY(root.isValid());
        const QString folder = root.filePath(folder_name);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir::setCurrent(folder));
        // Built from the working folder just set, not from the folder variable, so this is the
        // same location that builder_path() reports later.
        const QString installed = QDir::current().filePath(BUILDER_EXE_NAME);
        if (builder == StandIn || builder == RealBuilder) {
            const QString source = builder == RealBuilder
                                       ? QDir(QCoreApplication::applicationDirPath())
                                             .filePath(QStringLiteral(REAL_BUILDER_FROM_TEST))
                                       : QStandardPaths::findExecutable(QStringLiteral("stand_in_builder"),
                                                                        {QCoreApplication::applicationDirPath()});
            // Stops with a clear message when the program to install has not been built. Without
            // it the failure would first show as a builder that is not found.
            QVERIFY2(QFileInfo(source).isExecutable(), "the builder to install is not built");
            QVERIFY(QFile::copy(source, installed));
            // The installed copy must be executable too, so it takes over the source's permission
            // bits.
            QVERIFY(QFile::setPermissions(installed, QFile::permissions(source)));
        } else {
            QVERIFY(QDir().mkdir(installed));
        }
        write_file(QStringLiteral("games.pgn"), "1. e4 e5 *\n");
    }
    ~Sandbox()
    {
        // Leaves the folder before deleting it. The removal below is tried up to 100 times with 20
        // ms between tries, about two seconds at worst.
        QDir::setCurrent(previous);
        // Windows removes no folder that a process works in, and Wine lets go of a finished builder's a moment
        // after its end: tried again for a while, where the first try fails. The folder itself warns if it stays.
        for (int attempt = 0; attempt < 100 && !QDir(root.path()).removeRecursively(); ++attempt)
            QThread::msleep(20);
    }

    // As the window shows it.
    QString builder_path() const { return native_path_text(QDir::current().filePath(BUILDER_EXE_NAME)); }
    // Where the stand-in writes the arguments that it received.
    QString args_record() const { return root.filePath(QStringLiteral("args.txt")); }
    QString cue(int number) const { return root.filePath(QStringLiteral("cue-%1").arg(number)); }
    void give_cue(int number) const { write_file(cue(number), {}); }

    // Writes the script for the next start of the stand-in.
    void script(const QStringList &lines) const
    {
        // One command per line, with a line feed after the last one as well. The script lies in
        // the root, outside the working folder.
        const QString path = root.filePath(QStringLiteral("script.txt"));
        write_file(path, (lines.join(u'\n') + u'\n').toUtf8());
        qputenv("STAND_IN_BUILDER_SCRIPT", QFile::encodeName(path));
    }

private:
    // Initialised before the constructor body runs, and so before setCurrent() changes the folder.
    // Setting it any later would record the sandbox's own folder.
    QString previous = QDir::currentPath();
    QTemporaryDir root;
};

// Hex keeps any bytes on one script line: "a\r" becomes "stdout 610d". Written raw, a line feed in
// the output would split the command, and half of a UTF-8 character would not survive the script's
// own text encoding.
QString out(const QByteArray &bytes) { return QStringLiteral("stdout ") + QString::fromLatin1(bytes.toHex()); }
QString err(const QByteArray &bytes) { return QStringLiteral("stderr ") + QString::fromLatin1(bytes.toHex()); }

// One closed message box with the state of the window behind it. BoxCloser fills it by position,
// so the order of the fields must match the braces there.
struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QString status;   // the status line while the box was open
    bool window_idle; // "Create Book" enabled while the box was open
    bool text_as_written;   // the box shows its text literally, not as markup
    bool status_as_written; // and so does the status line
};

// Qt renders a label's text as markup when it looks like markup, unless told it is plain text.
bool shown_as_written(const QLabel *label)
{
    // Plain text format is literal for any content. With automatic detection the answer depends on
    // the current text: "Validation error." passes, but a status holding "<i>book.bin" passes only
    // on a label set to plain text.
    return label->textFormat() == Qt::PlainText
           || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// Closes each message box as soon as it is the active modal widget, as a user pressing OK would,
// and notes what it showed and what the window showed behind it.
class BoxCloser {
public:
    explicit BoxCloser(BookCreatorWindow *window)
    {
        // A modal box runs its own event loop, and this timer fires inside it. That is why a
        // click() that opens a box returns at all, and why tests can read the list directly after
        // such a click.
        timer.callOnTimeout([this, window] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Most ticks end here, with no modal widget or one that is not a message box. A box
            // not yet visible is left for a later tick.
            if (!box || !box->isVisible())
                return;
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            QCOMPARE(box->parentWidget(), window);
            // Everything is copied before OK is clicked, because the click ends the box and the
            // code behind it may then change the window. The label is looked up by the object name
            // that Qt gives the text label of a message box.
            seen.append({box->icon(), box->windowTitle(), box->text(), window->status_label->text(),
                         window->create_btn->isEnabled(),
                         shown_as_written(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))),
                         shown_as_written(window->status_label)});
            box->button(QMessageBox::Ok)->click();
        });
        // Every 5 ms, so a box stays open only briefly. Declare the closer after the window:
        // locals are destroyed in reverse order, and the timer then stops before the window that
        // its callback uses goes away.
        timer.start(5);
    }

    QList<SeenBox> seen;

private:
    QTimer timer;
};

// Compares a recorded box with the expected one. Besides the four given values it demands that the
// window was already unlocked while the box was open, and that box and status line both showed
// their text literally. This holds for warnings, errors and success alike.
void compare_box(const SeenBox &box, QMessageBox::Icon icon, const QString &title, const QString &text,
                 const QString &status)
{
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.status, status);
    QVERIFY(box.window_idle);
    QVERIFY(box.text_as_written);
    QVERIFY(box.status_as_written);
}

// The controls that a run locks, "Create Book" included.
QList<QWidget *> lockable_controls(const BookCreatorWindow &w)
{
    return {w.pgn_input,       w.output_input,   w.browse_file_btn,  w.browse_folder_btn, w.browse_output_btn,
            w.max_ply_spin,    w.min_count_spin, w.normalize_combo,  w.any_side_radio,    w.white_side_radio,
            w.black_side_radio, w.locate_builder_btn, w.create_btn};
}

void verify_idle(const BookCreatorWindow &w)
{
    for (QWidget *control : lockable_controls(w))
        QVERIFY2(control->isEnabled(), qPrintable(control->metaObject()->className()));
    // An idle bar has the range 0 to 1 and stands at 1, so it is shown full. This is the same
    // after success, after failure and after an error.
    QCOMPARE(QList<int>({w.progress->minimum(), w.progress->maximum(), w.progress->value()}), QList<int>({0, 1, 1}));
}

void verify_running(const BookCreatorWindow &w)
{
    for (QWidget *control : lockable_controls(w))
        QVERIFY(!control->isEnabled());
    QVERIFY(w.builder_exe_input->isEnabled() && w.log_output->isEnabled());
    // A range of 0 to 0 makes QProgressBar show a busy indicator without a percentage. The value
    // is not compared, since it has no meaning in this state.
    QCOMPARE(QList<int>({w.progress->minimum(), w.progress->maximum()}), QList<int>({0, 0}));
    QCOMPARE(w.status_label->text(), QStringLiteral("Book is being created..."));
}

// Clicks "Create Book" and waits until the builder has ended and `boxes` boxes have been closed.
void create_and_wait(BookCreatorWindow &w, const BoxCloser &closer, int boxes = 1)
{
    // Counted before the click, because a box can open and close inside click() itself. The target
    // is relative, so a second run with one box already seen waits for the second: 1 + 1 = 2.
    const qsizetype before = closer.seen.size();
    w.create_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), before + boxes, WAIT_MS);
    // A box can be closed while the process object has not yet settled, so its state is awaited as
    // well. Only then may a test read the exit code or start another run.
    QTRY_COMPARE_WITH_TIMEOUT(w.process->state(), QProcess::NotRunning, WAIT_MS);
}

QString command_paragraph(const QString &command_line)
{
    // The line feed at the end makes the builder's first output start on the third line of the
    // log, so tests can append the expected output directly to this text.
    return QStringLiteral("Running command:\n") + command_line + u'\n';
}

// The default output path as the window passes it on and shows it.
QString default_output()
{
    return native_path_text(QStringLiteral("output/opening.bin"));
}

// The leading space joins this to the builder path. The values 16, 2 and cap are what an untouched
// window passes, so a changed default in the window has to be followed here and in the recorded
// arguments of the quiet builder test.
QString default_arguments_text(const QString &pgn)
{
    return QStringLiteral(" --pgn ") + pgn + QStringLiteral(" --output ") + default_output()
           + QStringLiteral(" --max-ply 16 --min-count 2 --normalize cap");
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake, which is called anew for each row. Tests create the sandbox first, then the window,
// then the closer; destruction runs the other way round, so the window has let go of its process
// before the folder is deleted.
class TestBuildRun : public QObject {
    Q_OBJECT

    QTemporaryDir settings_dir;

private slots:
    // Runs once before the first test, so no window is created before the settings are redirected.
    // The folder is a member because it has to last for all tests.
    void initTestCase() { isolate_user_settings(settings_dir); }

    void quiet_builder_with_default_options_data()
    {
        QTest::addColumn<QString>("folder_name");
        QTest::addColumn<bool>("builder_enclosed");
        QTest::newRow("plain folder") << QString("work") << false;
        QTest::newRow("folder name with a space") << QString("my work") << true;
    }

    // A builder that prints nothing: the log is the command paragraph with its empty third line.
    void quiet_builder_with_default_options()
    {
        QFETCH(QString, folder_name);
        QFETCH(bool, builder_enclosed);
        Sandbox sandbox(folder_name);
        sandbox.script({"args " + sandbox.args_record(), "output full"});
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("games.pgn"));

        create_and_wait(w, closer);

        const QString builder = sandbox.builder_path();
        // Guards the row itself: if the system's temporary folder had a space in its path, the
        // plain row would expect an unquoted path where the window has to quote it.
        QCOMPARE(builder.contains(u' '), builder_enclosed);
        const QString written_builder = builder_enclosed ? u'"' + builder + u'"' : builder;
        QCOMPARE(w.log_output->toPlainText(), command_paragraph(written_builder + default_arguments_text("games.pgn")));
        // The record has one argument per line as the process received it. The quotes of the log
        // are absent here, since they belong only to the displayed command line.
        QCOMPARE(read_text(sandbox.args_record()),
                 "--pgn\ngames.pgn\n--output\n" + default_output()
                     + "\n--max-ply\n16\n--min-count\n2\n--normalize\ncap\n");
        compare_box(closer.seen.at(0), QMessageBox::Information, "Success",
                    "Book created successfully:\n" + default_output(), "Success: " + default_output());
        QCOMPARE(w.status_label->text(), "Success: " + default_output());
        verify_idle(w);
    }

    // Our own builder, found in the working folder: a book made from end to end, then an honest failure
    // that leaves the book in place.
    void real_builder_end_to_end()
    {
        Sandbox sandbox(QStringLiteral("work"), Sandbox::RealBuilder);
        write_file(QStringLiteral("games.pgn"), "[Result \"1-0\"]\n1. e4 e5 2. Nf3 Nc6 1-0\n\n"
                                                "[Result \"0-1\"]\n1. e4 e5 2. Nf3 Nf6 0-1\n\n"
                                                "1. d4 d5 1/2-1/2\n");
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("games.pgn"));
        w.output_input->setText(QStringLiteral("out/sub/book.bin"));

        create_and_wait(w, closer);
        const QString shown_book = native_path_text("out/sub/book.bin");
        compare_box(closer.seen.at(0), QMessageBox::Information, "Success",
                    "Book created successfully:\n" + shown_book, "Success: " + shown_book);
        // Three entries of 16 bytes make 48. With the default minimum count of 2, the moves played
        // only once drop out: 1. d4, its reply d5, and the replies Nc6 and Nf6.
        QVERIFY(w.log_output->toPlainText().contains(QStringLiteral("Book: 3 entries, 48 bytes")));
        // Played twice: 1. e4 (White won once), 1... e5 (Black won once), 2. Nf3. Each weighs 2.
        const QByteArray book = QByteArray::fromHex("0844931a6ef4b9a0" "0195" "0002" "00000000"
                                                    "463b96181691fc9c" "031c" "0002" "00000000"
                                                    "823c9b50fd114196" "0d24" "0002" "00000000");
        QFile written(QStringLiteral("out/sub/book.bin"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), book);
        // The file must not stay open across the next run, and the same object is opened again
        // afterwards, which fails on a QFile that is still open.
        written.close();

        // No move in these games occurs more than twice, so a minimum of 3 leaves nothing to
        // write. The builder then ends with code 3, and the earlier book must still be there byte
        // for byte.
        w.min_count_spin->setValue(3);
        create_and_wait(w, closer);
        compare_box(closer.seen.at(1), QMessageBox::Critical, "Build failed",
                    "Builder process failed with exit code 3. Check log output for details.",
                    "Failed with exit code 3.");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), book);
    }

    void outcomes_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<bool>("leftover_output");
        // Carried as a plain int and turned back into the icon type in outcomes().
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");

        const QString failed_3 = "Builder process failed with exit code 3. Check log output for details.";
        const QString invalid = "Build finished, but output .bin was not generated or is empty.";
        const QString invalid_status = "Build completed but output file is missing or empty.";
        // A full output file does not rescue a failed run: the exit code decides first, and the
        // file counts only when the code is 0.
        QTest::newRow("exit code not 0, though a book was written")
            << QStringList{out("working\n"), "output full", "exit 3"} << false << int(QMessageBox::Critical)
            << "Build failed" << failed_3 << "Failed with exit code 3.";
        QTest::newRow("exit code 0, no output file")
            << QStringList{out("working\n")} << false << int(QMessageBox::Critical) << "Invalid output" << invalid
            << invalid_status;
        QTest::newRow("exit code 0, empty output file")
            << QStringList{out("working\n"), "output empty"} << false << int(QMessageBox::Critical)
            << "Invalid output" << invalid << invalid_status;
        QTest::newRow("exit code 0, book written")
            << QStringList{out("working\n"), "output full"} << false << int(QMessageBox::Information) << "Success"
            << "Book created successfully:\n" + default_output() << "Success: " + default_output();
        // This script has no "output" line; outcomes() puts the file in place before the run when
        // the second column is true.
        QTest::newRow("exit code 0, book left over from an earlier run")
            << QStringList{out("working\n")} << true << int(QMessageBox::Information) << "Success"
            << "Book created successfully:\n" + default_output() << "Success: " + default_output();
    }

    void outcomes()
    {
        QFETCH(QStringList, script);
        QFETCH(bool, leftover_output);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, status);
        Sandbox sandbox;
        sandbox.script(script);
        if (leftover_output) {
            // The folder and file name have to match default_output(), because the output field is
            // left untouched in this test.
            QVERIFY(QDir().mkdir("output"));
            write_file("output/opening.bin", "an old book");
        }
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("games.pgn"));

        create_and_wait(w, closer);

        QCOMPARE(closer.seen.size(), 1);
        compare_box(closer.seen.at(0), QMessageBox::Icon(icon), title, text, status);
        QCOMPARE(w.status_label->text(), status);
        // The same log is expected in every row: the verdict goes to the box and the status line,
        // and nothing about it is added to the builder's output.
        QCOMPARE(w.log_output->toPlainText(),
                 command_paragraph(sandbox.builder_path() + default_arguments_text("games.pgn")) + "working\n");
        verify_idle(w);
    }

    void exit_code_is_shown_signed()
    {
        Sandbox sandbox;
        BookCreatorWindow w;
        BoxCloser closer(&w);
        // Calls the handler directly, without any process, because such a code cannot be had from
        // a script on every platform. Read as an unsigned 32-bit number the same value would
        // appear as 3221225477. The box opens and closes within the call, so the list can be
        // checked at once.
        w._on_process_finished(-1073741819, QProcess::NormalExit);
        QCOMPARE(closer.seen.size(), 1);
        compare_box(closer.seen.at(0), QMessageBox::Critical, "Build failed",
                    "Builder process failed with exit code -1073741819. Check log output for details.",
                    "Failed with exit code -1073741819.");
    }

    // A crash reaches both end handlers, each with its own box; the log keeps what came before.
    void crash_reports_through_both_handlers()
    {
        Sandbox sandbox;
        sandbox.script({out("half a line"), "crash"});
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("games.pgn"));

        // Waits for two boxes. The error handler reports first and the end handler second, so the
        // status line finally holds the second one's text.
        create_and_wait(w, closer, 2);

        QCOMPARE(w.process->exitStatus(), QProcess::CrashExit);
        compare_box(closer.seen.at(0), QMessageBox::Critical, "Process error",
                    "Could not execute builder process. Check log output.", "Process error. See log for details.");
        // The code after a crash depends on the platform, so the expected text is built from what
        // the process reports. It only has to differ from 0, which would otherwise lead on to the
        // check of the output file.
        const QString code = QString::number(w.process->exitCode());
        QVERIFY(code != "0");
        compare_box(closer.seen.at(1), QMessageBox::Critical, "Build failed",
                    "Builder process failed with exit code " + code + ". Check log output for details.",
                    "Failed with exit code " + code + ".");
        QCOMPARE(w.status_label->text(), "Failed with exit code " + code + ".");
        // The leading line feed shows that the text begins directly after the command paragraph,
        // and the match at the end shows that nothing was added, not even a line break for the
        // unfinished line.
        QVERIFY(w.log_output->toPlainText().endsWith(QStringLiteral("\nhalf a line")));
        verify_idle(w);
    }

    // A folder stands where the builder should be: found by the search, but it cannot start.
    void builder_that_cannot_start()
    {
        Sandbox sandbox(QStringLiteral("work"), Sandbox::UnstartableFolder);
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("games.pgn"));

        create_and_wait(w, closer);
        // A process that never started does not finish, so one box is all there is. The pause
        // gives a wrong second box time to appear before the count is compared.
        QTest::qWait(100); // no result-check box follows

        QCOMPARE(closer.seen.size(), 1);
        compare_box(closer.seen.at(0), QMessageBox::Critical, "Process error",
                    "Could not execute builder process. Check log output.", "Process error. See log for details.");
        // The command is in the log although nothing ran, so a user can see what was tried.
        QCOMPARE(w.log_output->toPlainText(),
                 command_paragraph(sandbox.builder_path() + default_arguments_text("games.pgn")));
        verify_idle(w);
    }

    // On Windows Qt reports a failed start from inside the start call. The window must still end idle:
    // it locks before the start, so the error's unlock comes last.
    void start_failure_reported_inside_the_start_call()
    {
        Sandbox sandbox(QStringLiteral("work"), Sandbox::UnstartableFolder);
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("games.pgn"));
        // The state changes to Starting while start() is still on the stack, and this direct
        // connection runs at that moment. The error handler therefore runs, box included, before
        // the window's start call has returned, whatever the platform does by itself.
        connect(w.process, &QProcess::stateChanged, &w, [&w](QProcess::ProcessState state) {
            if (state == QProcess::Starting)
                emit w.process->errorOccurred(QProcess::FailedToStart);
        });

        w.create_btn->click();
        // At least one rather than exactly one, because the real failure may already have been
        // reported by the time click() returns.
        QVERIFY(closer.seen.size() >= 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Process error"));
        verify_idle(w);
        // Here the start fails for real as well, and reports once more.
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, WAIT_MS);
        verify_idle(w);
    }

    void output_in_pieces_data()
    {
        QTest::addColumn<QStringList>("pieces"); // each one read on its own before the next is written
        QTest::addColumn<QString>("logged");

        // The euro sign is E2 82 AC in UTF-8. The first read ends after two of its bytes, which
        // must be held back and completed by the next read instead of being shown as replacement
        // characters.
        QTest::newRow("character split between two reads")
            << QStringList{out("price \xE2\x82"), out("\xAC 5\n")} << QStringLiteral("price \u20AC 5\n");
        // Both channels hold an unfinished character at the same time: F0 9F waits for 99 9E while
        // E2 82 waits for AC. A decoder shared by both would see E2 in the middle of the first
        // character and spoil the two of them.
        QTest::newRow("each channel keeps its own split character")
            << QStringList{out("\xF0\x9F"), err("\xE2\x82"), out("\x99\x9E"), err("\xAC")}
            << QStringLiteral("\U0001F65E\u20AC");
        // Nothing can complete E2 82 once the builder has ended, so the held bytes have to be
        // flushed then. The two bytes give one replacement character, not one each.
        QTest::newRow("cut-off character at the end is one replacement")
            << QStringList{out("done \xE2\x82")} << QStringLiteral("done \uFFFD");
        // A cut-off sequence gives one replacement and a stray continuation byte gives one of its
        // own. After "a", F1 80 80, E1 80 and C2 make three; the 80 after "b" makes one; 80 BF
        // after "c" make two.
        QTest::newRow("ill-formed bytes")
            << QStringList{out(QByteArray::fromHex("61F18080E180C262806380BF64"))}
            << QStringLiteral("a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
        QTest::newRow("byte-order mark stays") << QStringList{out("\xEF\xBB\xBFok")} << QStringLiteral("\uFEFFok");
        // A lone carriage return becomes a line break, so each redrawn state stays as its own
        // line. A carriage return and line feed within one read count as a single break, as after
        // 30%.
        QTest::newRow("progress redrawn with carriage returns")
            << QStringList{out("10%\r"), out("20%\r"), out("30%\r\ndone\n")} << QString("10%\n20%\n30%\ndone\n");
        // Line ends are converted read by read: "a\r" has already become a line and its break when
        // "\nb" arrives, and the line feed then adds another.
        QTest::newRow("carriage return and line feed in two reads are two breaks")
            << QStringList{out("a\r"), out("\nb")} << QString("a\n\nb");
        QTest::newRow("standard error continues a line of standard output")
            << QStringList{out("abc"), err("def\n"), out("ghi")} << QString("abcdef\nghi");
        QTest::newRow("character split over three reads")
            << QStringList{out("\xE2"), out("\x82"), out("\xAC")} << QStringLiteral("\u20AC");
    }

    void output_in_pieces()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, logged);
        Sandbox sandbox;
        QStringList script;
        for (int i = 0; i < pieces.size(); ++i)
            script << pieces[i] << "wait " + sandbox.cue(i);
        sandbox.script(script << "output full");
        BookCreatorWindow w;
        BoxCloser closer(&w);
        QSignalSpy stdout_reads(w.process, &QProcess::readyReadStandardOutput);
        QSignalSpy stderr_reads(w.process, &QProcess::readyReadStandardError);
        w.pgn_input->setText(QStringLiteral("games.pgn"));

        w.create_btn->click();
        for (int i = 0; i < pieces.size(); ++i) {
            // Counts reads on both channels together, since a row may mix them. After piece i the
            // total must be exactly i + 1; only then does the cue release the next piece.
            QTRY_COMPARE_WITH_TIMEOUT(stdout_reads.size() + stderr_reads.size(), i + 1, WAIT_MS);
            sandbox.give_cue(i);
        }
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, WAIT_MS);

        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Success"));
        const QString paragraph = command_paragraph(sandbox.builder_path() + default_arguments_text("games.pgn"));
        QCOMPARE(w.log_output->toPlainText(), paragraph + logged);
    }

    // Output shows while the builder still runs, with the window locked; a user's selection and
    // scrolling give way to each new piece.
    void run_state_during_and_after()
    {
        Sandbox sandbox;
        QByteArray many_lines;
        // The lines are long enough in number to overflow the log view, yet come to only 1690
        // bytes, since the test expects them to arrive in a single read.
        for (int i = 0; i < 200; ++i)
            many_lines += "line " + QByteArray::number(i) + '\n';
        sandbox.script({out(many_lines), "wait " + sandbox.cue(0), out("last piece\n"), "wait " + sandbox.cue(1),
                        "output full"});
        BookCreatorWindow w;
        w.show();
        // Scroll ranges and the cursor rectangle checked below depend on a window that has been
        // laid out and shown, so this test shows its window first.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        BoxCloser closer(&w);
        QSignalSpy stdout_reads(w.process, &QProcess::readyReadStandardOutput);
        w.pgn_input->setText(QStringLiteral("games.pgn"));

        w.create_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(stdout_reads.size(), 1, WAIT_MS);
        QCOMPARE(w.process->state(), QProcess::Running);
        verify_running(w);
        QVERIFY(w.log_output->toPlainText().endsWith(QStringLiteral("\nline 199\n")));

        // The user selects the first line and scrolls to the top.
        QTextCursor selection = w.log_output->textCursor();
        selection.setPosition(0);
        // Positions 0 to 7 cover the word "Running" at the start of the command paragraph. This
        // leaves the text cursor far from the end, where the next piece has to go.
        selection.setPosition(7, QTextCursor::KeepAnchor);
        w.log_output->setTextCursor(selection);
        QScrollBar *scroll = w.log_output->verticalScrollBar();
        scroll->setValue(0);
        // Makes sure that there is something to scroll; otherwise the later check that the view
        // has moved down could not be met.
        QVERIFY(scroll->maximum() > 0);

        sandbox.give_cue(0);
        QTRY_COMPARE_WITH_TIMEOUT(stdout_reads.size(), 2, WAIT_MS);
        QVERIFY(w.log_output->toPlainText().endsWith(QStringLiteral("\nline 199\nlast piece\n")));
        QVERIFY(!w.log_output->textCursor().hasSelection());
        // The character count includes the final paragraph separator, so the last cursor position
        // is one less: an empty document counts 1 and its only position is 0.
        QCOMPARE(w.log_output->textCursor().position(), w.log_output->document()->characterCount() - 1);
        QVERIFY(w.log_output->viewport()->rect().contains(w.log_output->cursorRect()));
        QVERIFY(scroll->value() > 0);
        verify_running(w);

        sandbox.give_cue(1);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, WAIT_MS);
        verify_idle(w);
        QCOMPARE(w.status_label->text(), "Success: " + default_output());
    }

    // Every input keeps its value, the builder gets them all, and a relative output path is
    // reported as typed, in native path text.
    void inputs_unchanged_and_relative_output()
    {
        Sandbox sandbox;
        sandbox.script({"args " + sandbox.args_record(), "output full"});
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("  ./games.pgn "));
        w.output_input->setText(QStringLiteral(" books//sub/./my book.bin "));
        w.max_ply_spin->setValue(1000);
        w.min_count_spin->setValue(100000);
        w.normalize_combo->setCurrentText(QStringLiteral("none"));
        w.black_side_radio->setChecked(true);

        create_and_wait(w, closer);

        const QString book = native_path_text("books/sub/my book.bin");
        // The paths reach the builder trimmed and cleaned: "  ./games.pgn " becomes "games.pgn",
        // and the doubled slash and the "." step vanish from the output path. Its inner space
        // stays, and needs no quotes because it is a single argument.
        QCOMPARE(read_text(sandbox.args_record()),
                 "--pgn\ngames.pgn\n--output\n" + book
                     + "\n--max-ply\n1000\n--min-count\n100000\n--normalize\nnone\n--only-black\n");
        QCOMPARE(w.log_output->toPlainText(),
                 command_paragraph(sandbox.builder_path() + " --pgn games.pgn --output \"" + book
                                   + "\" --max-ply 1000 --min-count 100000 --normalize none --only-black"));
        compare_box(closer.seen.at(0), QMessageBox::Information, "Success", "Book created successfully:\n" + book,
                    "Success: " + book);
        QCOMPARE(w._active_output_path, std::optional<QString>(book));
        // Cleaning must work on copies. The fields still hold the outer spaces and the odd slashes
        // exactly as typed.
        QCOMPARE(w.pgn_input->text(), QStringLiteral("  ./games.pgn "));
        QCOMPARE(w.output_input->text(), QStringLiteral(" books//sub/./my book.bin "));
        // A spin box limits what it is given to its range, so this also shows that 1000, and
        // 100000 for the minimum count, lie within the allowed ranges.
        QCOMPARE(w.max_ply_spin->value(), 1000);
        QCOMPARE(w.min_count_spin->value(), 100000);
        QCOMPARE(w.normalize_combo->currentText(), QStringLiteral("none"));
        QVERIFY(w.black_side_radio->isChecked() && !w.any_side_radio->isChecked() && !w.white_side_radio->isChecked());
    }

    // Clicks that start nothing leave the last run's log, output path and run state alone; each says why.
    void clicks_that_start_nothing()
    {
        Sandbox sandbox;
        sandbox.script({"args " + sandbox.args_record(), out("first run\n"), "output full"});
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("games.pgn"));
        create_and_wait(w, closer);
        const QString log = w.log_output->toPlainText();
        // Removes the trace of the first run, so that the file's absence at the end shows that
        // neither later click started the builder.
        QFile::remove(sandbox.args_record());

        w.pgn_input->clear();
        w.create_btn->click();
        QCOMPARE(closer.seen.size(), 2);
        compare_box(closer.seen.at(1), QMessageBox::Warning, "Invalid input", "Please select a PGN file or folder.",
                    "Validation error.");

        // A file stands where the output folder should be made.
        write_file("blocker", "a file");
        w.pgn_input->setText(QStringLiteral("games.pgn"));
        w.output_input->setText(QStringLiteral("blocker/sub/book.bin"));
        w.create_btn->click();
        QCOMPARE(closer.seen.size(), 3);
        // The reference points into the list and stays valid only while no further box is
        // appended, which is so for the rest of this test.
        const SeenBox &folder_box = closer.seen.at(2);
        QCOMPARE(folder_box.icon, QMessageBox::Critical);
        QCOMPARE(folder_box.title, QStringLiteral("Output folder"));
        const QStringList lines = folder_box.text.split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("Could not create the output folder:"));
        QCOMPARE(lines.at(1), native_path_text("blocker/sub"));
        // The third line comes from the operating system and differs by platform and language, so
        // it only has to be there. For this reason the box is compared piece by piece and not with
        // compare_box().
        QVERIFY2(!lines.at(2).trimmed().isEmpty(), "the system's reason is missing");
        QCOMPARE(folder_box.status, QStringLiteral("Could not create output folder."));

        QCOMPARE(w.log_output->toPlainText(), log);
        // Still the path of the completed run, although the output field now names another one: a
        // click that fails leaves the stored path as it was.
        QCOMPARE(w._active_output_path, std::optional<QString>(default_output()));
        QCOMPARE(w.process->state(), QProcess::NotRunning);
        QVERIFY(!QFile::exists(sandbox.args_record()));
        verify_idle(w);
    }

    // A path that looks like markup is shown as typed, in the boxes and in the status line alike.
    void paths_that_look_like_markup_show_as_written()
    {
        Sandbox sandbox;
        sandbox.script({"output full"});
        BookCreatorWindow w;
        BoxCloser closer(&w);
        w.pgn_input->setText(QStringLiteral("<b>gone.pgn"));
        w.create_btn->click();
        QCOMPARE(closer.seen.size(), 1);
        compare_box(closer.seen.at(0), QMessageBox::Warning, "Invalid input", "Input path does not exist: <b>gone.pgn",
                    "Validation error.");

#ifdef Q_OS_WIN
        // QSKIP leaves the function, so on Windows only the part with the missing input path is
        // tested.
        QSKIP("Windows forbids < and > in file names, so no book is made under a name that looks like markup.");
#endif
        w.pgn_input->setText(QStringLiteral("games.pgn"));
        w.output_input->setText(QStringLiteral("<i>book.bin"));
        create_and_wait(w, closer);
        compare_box(closer.seen.at(1), QMessageBox::Information, "Success", "Book created successfully:\n<i>book.bin",
                    "Success: <i>book.bin");
    }

    // Each click searches for the builder afresh: one that appeared since the last search is used, and
    // one that has gone is reported as missing, never started from its stale path.
    void each_click_searches_for_the_builder()
    {
        Sandbox sandbox;
        sandbox.script({"output full"});
        const QString builder = sandbox.builder_path();
        const QString away = builder + QStringLiteral(".away");
        // Done before the window exists, so that its first search finds nothing; the empty path
        // field checked below confirms it.
        QVERIFY(QFile::rename(builder, away));
        BookCreatorWindow w;
        BoxCloser closer(&w);
        QCOMPARE(w.builder_exe_input->text(), QString());
        w.pgn_input->setText(QStringLiteral("games.pgn"));

        QVERIFY(QFile::rename(away, builder));
        create_and_wait(w, closer);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Success"));
        QCOMPARE(w.log_output->toPlainText(), command_paragraph(builder + default_arguments_text("games.pgn")));
        const QString log = w.log_output->toPlainText();

        // The path field still holds the path from the successful run at this moment. The click
        // has to notice that the file has gone, clear the field and keep the old log.
        QVERIFY(QFile::rename(builder, away));
        w.create_btn->click();
        QCOMPARE(closer.seen.size(), 2);
        compare_box(closer.seen.at(1), QMessageBox::Warning, "Invalid input",
                    "Builder EXE not found. Click 'Locate Builder EXE...' and select it.", "Validation error.");
        QCOMPARE(w.builder_exe_input->text(), QString());
        QCOMPARE(w.builder_status_label->text(),
                 QStringLiteral("Builder EXE not found. Click 'Locate Builder EXE...' to select "
                                "ZELKOR-Book-Builder.exe."));
        QCOMPARE(w.log_output->toPlainText(), log);
    }

    // Qt may report an error while the builder goes on: the window unlocks, but a new click must
    // not start a second builder on the same process.
    void click_while_the_builder_still_runs()
    {
        Sandbox sandbox;
        sandbox.script({out("working\n"), "wait " + sandbox.cue(0), "output full"});
        BookCreatorWindow w;
        BoxCloser closer(&w);
        QSignalSpy stdout_reads(w.process, &QProcess::readyReadStandardOutput);
        w.pgn_input->setText(QStringLiteral("games.pgn"));
        w.create_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(stdout_reads.size(), 1, WAIT_MS);
        // Kept for comparison after the second click: an unchanged id shows that the process was
        // not started again.
        const qint64 builder_pid = w.process->processId();

        // Emitted by hand, so only the window's handler learns of an error while the real process
        // keeps waiting for its cue. That gives an unlocked window with a running builder.
        emit w.process->errorOccurred(QProcess::ReadError);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Process error"));
        verify_idle(w);
        const QString log = w.log_output->toPlainText();

        w.create_btn->click();
        QCOMPARE(closer.seen.size(), 2);
        compare_box(closer.seen.at(1), QMessageBox::Warning, "Builder still running",
                    "The previous builder process has not ended yet.", "Builder still running.");
        QCOMPARE(w.process->processId(), builder_pid);
        QCOMPARE(w.log_output->toPlainText(), log);
        verify_idle(w);

        // The first run is still intact after the error and the refused click: it goes on, writes
        // its book and is reported as a success in the third box.
        sandbox.give_cue(0);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 3, WAIT_MS);
        QCOMPARE(closer.seen.at(2).title, QStringLiteral("Success"));
    }

    // Closing the window during a run kills the builder, and no handler of the window reports it.
    void window_destroyed_while_the_builder_runs()
    {
        Sandbox sandbox;
        // The cue is never given, so the builder cannot end by itself, and the output file would
        // be written only after it.
        sandbox.script({out("working\n"), "wait " + sandbox.cue(0), "output full"});
        // Held by pointer so that the test can destroy the window in the middle of a run. The
        // closer outlives it here, and its timer uses the window only when a message box is open.
        auto w = std::make_unique<BookCreatorWindow>();
        BoxCloser closer(w.get());
        QSignalSpy stdout_reads(w->process, &QProcess::readyReadStandardOutput);
        w->pgn_input->setText(QStringLiteral("games.pgn"));
        w->create_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(stdout_reads.size(), 1, WAIT_MS);
        const qint64 builder_pid = w->process->processId();

        // Destroying a QProcess kills a program that still runs and waits for its end, so the id
        // can be checked without polling. The short wait afterwards lets a late box or event show
        // itself.
        w.reset();
        QTest::qWait(100);

        QVERIFY(closer.seen.isEmpty());
        QVERIFY(process_gone(builder_pid));
        QVERIFY(!QFile::exists("output/opening.bin"));
    }
};

// Supplies main() with the application object that widgets need and runs all the tests. The
// include below it holds the generated meta-object code, needed here because the test class is
// declared in a source file and not in a header.
QTEST_MAIN(TestBuildRun)
#include "test_build_run.moc"
