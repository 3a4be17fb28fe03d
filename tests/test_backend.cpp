// Where the window finds its builder, the builder located by hand, and the Backend group.
#include "app.h"
#include "native_path.h"
#include "test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

const QString READY = QStringLiteral("Backend ready.");
// Spelled out in full instead of being built from BUILDER_EXE_NAME, so a change to the constant or
// to the wording makes the comparisons fail.
const QString NOT_FOUND =
    QStringLiteral("Builder EXE not found. Click 'Locate Builder EXE...' to select ZELKOR-Book-Builder.exe.");
const char PRINT_BASE_DIR[] = "--print-runtime-base-dir";

// Makes an entry at `path`, with its folders: 'f' a file, 'd' a folder, 'l' a link to nothing.
void plant(const QString &path, QChar kind)
{
    // A failing QVERIFY in this helper returns from the helper alone: the test is marked as
    // failed, but its body runs on.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == u'd') {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == u'l') {
        // The target, `path` plus ".missing", is not created, so the link dangles and
        // path_exists(), which follows links, reports nothing there.
        QVERIFY(make_symbolic_link(path + QStringLiteral(".missing"), path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

// Takes a file, a link or a whole folder tree. A link is removed itself, not its target, and a
// missing entry is no error, so cleanup() can call this whatever a row has planted.
void remove_entry(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

// Runs `drive` on the next modal dialog of kind T once it is up, and closes it if `drive` failed
// to. Polls, because the dialog may open only after another modal loop has ended, as a warning box
// after its file dialog.
template <typename T>
void when_modal_opens(const std::function<void(T *)> &drive, bool *driven, int attempts = 500)
{
    // The lambda copies `drive`, so the function may outlive the caller's temporary, but the bool
    // behind `driven` must live as long as the polling. With 500 attempts at 10 ms or more each,
    // the polling lasts about five seconds.
    QTimer::singleShot(10, [=] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            *driven = true;
            // A failed QCOMPARE inside `drive` returns early with the dialog still open. The
            // reject() below then ends its modal loop, which would otherwise block the test.
            // `driven` is already true here, so it says that the dialog came up, not that its
            // checks passed.
            drive(dialog);
            if (dialog->isVisible())
                dialog->reject();
        } else if (attempts > 0) {
            // Also reached while a modal dialog of another type is up. When the attempts run out
            // the polling just stops, and the caller learns of it from `driven` staying false.
            when_modal_opens<T>(drive, driven, attempts - 1);
        }
    });
}

// Gives the empty text both for an absent key and for a stored empty value; a test that must tell
// them apart asks contains() instead.
QString stored_value()
{
    return QSettings(SETTINGS_ORG, SETTINGS_APP).value(SETTINGS_KEY_BUILDER_EXE).toString();
}

} // namespace

// The search depends on three things outside the window: the application's folder, the working
// folder and the stored setting. Each test row sets these up first and constructs the window
// afterwards, because the window searches as it is built; the field and the status label then show
// the result. init() and cleanup() run around every data row, so nothing planted or stored by one
// row may reach the next.
class TestBackend : public QObject {
    Q_OBJECT

    QTemporaryDir settings_dir;
    // Canonical, like the result of _runtime_base_dir(), so the two compare equal even when the
    // tests are started through a linked folder.
    QString base;
    QString start_folder;
    std::unique_ptr<QTemporaryDir> work;

    // The four places the search looks at, in its order.
    QStringList candidates() const
    {
        // Read at each call, since init() changes the working folder for every row; call this only
        // after init() has run.
        const QString cwd = QDir::currentPath();
        return {base + "/" + BUILDER_EXE_NAME, cwd + "/dist/" + BUILDER_EXE_NAME,
                base + "/dist/" + BUILDER_EXE_NAME, cwd + "/" + BUILDER_EXE_NAME};
    }

private slots:
    void initTestCase()
    {
        isolate_user_settings(settings_dir);
        base = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
        start_folder = QDir::currentPath();
        // cleanup() deletes both of these places, dist with all its contents, so a real builder
        // kept there would be lost. It would also win the search in rows that expect another
        // result. When this check fails, Qt Test runs none of the test functions.
        QVERIFY2(!QFileInfo::exists(base + "/" + BUILDER_EXE_NAME) && !QFileInfo::exists(base + "/dist"),
                 "the test's own folder must hold no builder of its own");
    }

    // Every test runs in a fresh working folder of its own, away from the base folder.
    void init()
    {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(work->path()));
    }

    void cleanup()
    {
        // Leaves the temporary folder before it is deleted, because Windows does not remove a
        // folder that is some process's working folder.
        QDir::setCurrent(start_folder);
        work.reset();
        // The base folder lies outside the temporary one, so what was planted there has to be
        // removed by name. This also runs after a failed test.
        remove_entry(base + "/" + BUILDER_EXE_NAME);
        remove_entry(base + "/dist");
        QSettings(SETTINGS_ORG, SETTINGS_APP).clear();
    }

    void candidate_order_data()
    {
        // One character per entry of candidates(), in the same order: "-ff-" plants a file at the
        // second and third places, and the second wins.
        QTest::addColumn<QString>("planted"); // per candidate: '-' nothing, else a kind for plant()
        QTest::addColumn<bool>("stored");     // a builder located by hand exists as well
        QTest::addColumn<int>("winner");      // a candidate 1-4, 0 for the stored path, -1 for none

        QTest::newRow("beside the application first") << "ffff" << true << 1;
        QTest::newRow("working folder's dist second") << "-fff" << false << 2;
        QTest::newRow("working folder's dist beats the application's") << "-ff-" << false << 2;
        QTest::newRow("application's dist before the working folder") << "--ff" << false << 3;
        QTest::newRow("working folder last") << "---f" << false << 4;
        QTest::newRow("any candidate beats the stored path") << "---f" << true << 4;
        QTest::newRow("a folder with the builder's name counts") << "d--f" << false << 1;
        // Links stand at places 1 and 2 but lead nowhere, and place 3 is bare, so the search goes
        // on to place 4.
        QTest::newRow("a link to nothing is missing") << "ll-f" << false << 4;
        QTest::newRow("stored path when no candidate exists") << "llll" << true << 0;
        QTest::newRow("nothing anywhere") << "----" << false << -1;
    }

    void candidate_order()
    {
        QFETCH(QString, planted);
        QFETCH(bool, stored);
        QFETCH(int, winner);
        if (planted.contains(u'l') && !system_makes_symbolic_links())
            QSKIP(NO_SYMBOLIC_LINKS);
        const QStringList places = candidates();
        for (int i = 0; i < places.size(); ++i)
            if (planted[i] != u'-')
                plant(places[i], planted[i]);
        // The search does not look into "picked", so this file can be found through the stored
        // setting alone.
        const QString picked = work->filePath("picked/" + BUILDER_EXE_NAME);
        if (stored) {
            plant(picked, u'f');
            QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(SETTINGS_KEY_BUILDER_EXE, native_path_text(picked));
        }

        BookCreatorWindow w;
        // Winners count from 1 and the list from 0, so winner 2 is places[1]. The candidates are
        // written with forward slashes, while the window shows native path text.
        const QString expected = winner > 0 ? native_path_text(places[winner - 1])
                               : winner == 0 ? native_path_text(picked)
                                             : QString();
        QCOMPARE(w.builder_exe_input->text(), expected);
        QCOMPARE(w.builder_status_label->text(), winner < 0 ? NOT_FOUND : READY);
    }

    void working_folder_gone()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps a process's working folder from being removed, so it never goes.");
#endif
        // Index 2 is the dist folder beside the application, which does not depend on the working
        // folder and so must still be found once that has gone.
        const QString in_base_dist = candidates()[2];
        plant(in_base_dist, u'f');
        QVERIFY(QDir(work->path()).removeRecursively());
        BookCreatorWindow w;
        QCOMPARE(w.builder_exe_input->text(), native_path_text(in_base_dist));
        QCOMPARE(w.builder_status_label->text(), READY);
    }

    void stored_path_data()
    {
        QTest::addColumn<QString>("value"); // "{work}" stands for the working folder
        QTest::addColumn<QStringList>("planted");
        QTest::addColumn<QString>("shown"); // empty: nothing found

        const QString name = BUILDER_EXE_NAME;
        QTest::newRow("empty value is nothing, not the working folder") << "" << QStringList{} << "";
        QTest::newRow("vanished file") << "{work}/gone/" + name << QStringList{} << "";
        // The empty and "." components vanish from the shown text, but the path is not made
        // absolute. It is found because init() has made the temporary folder the working folder.
        QTest::newRow("relative value stays relative") << "tools//./" + name << QStringList{"tools/" + name}
                                                       << "tools/" + name;
        // A trailing slash in the planted list asks for a folder instead of a file.
        QTest::newRow("folder with the builder's name") << "{work}/tools/" + name
                                                        << QStringList{"tools/" + name + "/"}
                                                        << "{work}/tools/" + name;
        // The file name is checked when a builder is picked, not when the stored path is read
        // back.
        QTest::newRow("any other existing file") << "{work}/other.exe" << QStringList{"other.exe"}
                                                 << "{work}/other.exe";
        QTest::newRow("blanks are not trimmed") << "{work}/b/" + name + " " << QStringList{"b/" + name} << "";
    }

    void stored_path()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, planted);
        QFETCH(QString, shown);
        const QString cwd = QDir::currentPath();
        // The placeholder is needed because Qt Test calls the data function before init(), when
        // the row's temporary folder does not exist yet.
        value.replace("{work}", cwd);
        shown.replace("{work}", cwd);
        for (const QString &entry : planted)
            plant(work->filePath(entry.endsWith(u'/') ? entry.chopped(1) : entry),
                  entry.endsWith(u'/') ? u'd' : u'f');
        QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(SETTINGS_KEY_BUILDER_EXE, value);

        BookCreatorWindow w;
        // The empty text must bypass native_path_text(), which would turn it into ".".
        QCOMPARE(w.builder_exe_input->text(), shown.isEmpty() ? QString() : native_path_text(shown));
        QCOMPARE(w.builder_status_label->text(), shown.isEmpty() ? NOT_FOUND : READY);
        // Starting the window leaves the setting as it was, whether the path was shown in another
        // form or not found at all.
        QCOMPARE(stored_value(), value);
    }

    void locate_dialog_data()
    {
        QTest::addColumn<QString>("chosen"); // inside the working folder; empty to cancel
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the builder") << "picked/" + BUILDER_EXE_NAME << true;
        QTest::newRow("letter case ignored") << "picked/zelkor-BOOK-builder.EXE" << true;
        QTest::newRow("another name") << "picked/builder.exe" << false;
        QTest::newRow("builder's name on the folder only") << "picked/" + BUILDER_EXE_NAME + "/tool.exe" << false;
        QTest::newRow("cancelled") << "" << false;
    }

    void locate_dialog()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, accepted);
        const QString chosen_path = chosen.isEmpty() ? QString() : work->filePath(chosen);
        if (!chosen.isEmpty())
            plant(chosen_path, u'f');

        BookCreatorWindow w;
        QCOMPARE(w.builder_status_label->text(), NOT_FOUND);
        // Appears after start: only a search after a valid pick may notice it.
        const QString candidate = candidates().last();
        plant(candidate, u'f');

        bool dialog_driven = false;
        bool box_driven = false;
        // Armed before the click, because the click does not return until the dialogs are closed;
        // the polling timer fires inside their modal loops.
        when_modal_opens<QFileDialog>(
            [&](QFileDialog *dialog) {
                QCOMPARE(dialog->parentWidget(), &w);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Locate ZELKOR-Book-Builder.exe"));
                QCOMPARE(dialog->nameFilters(), QStringList({"Executable (*.exe)", "All files (*)"}));
                QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Executable (*.exe)"));
                QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
                if (chosen.isEmpty()) {
                    dialog->reject();
                    return;
                }
                // Armed while the file dialog is still open, since the warning follows directly
                // after it closes, before the click returns. Until then the poll meets the file
                // dialog, which is not a QMessageBox, and tries again.
                when_modal_opens<QMessageBox>(
                    [&](QMessageBox *box) {
                        QCOMPARE(box->parentWidget(), &w);
                        QCOMPARE(box->icon(), QMessageBox::Warning);
                        QCOMPARE(box->windowTitle(), QStringLiteral("Invalid file"));
                        QCOMPARE(box->text(), QStringLiteral("Please select ZELKOR-Book-Builder.exe."));
                        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
                        box->button(QMessageBox::Ok)->click();
                    },
                    &box_driven);
                // Typed, as selectFile() may find the dialog's file list still loading and select nothing.
                auto *name_edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name_edit);
                name_edit->setText(chosen_path);
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so the file dialog's own version still runs.
                static_cast<QDialog *>(dialog)->accept();
            },
            &dialog_driven);
        w.locate_builder_btn->click();
        QVERIFY(dialog_driven);
        // A wrong name brings up the warning; a cancelled dialog and a valid pick do not.
        QCOMPARE(box_driven, !chosen.isEmpty() && !accepted);

        if (!accepted) {
            QVERIFY(!QSettings(SETTINGS_ORG, SETTINGS_APP).contains(SETTINGS_KEY_BUILDER_EXE));
            // The candidate planted after the start exists by now, so an empty field shows that a
            // refused or cancelled pick starts no new search.
            QCOMPARE(w.builder_exe_input->text(), QString());
            QCOMPARE(w.builder_status_label->text(), NOT_FOUND);
            return;
        }
        // The pick is stored with its own letter case, and the search it starts prefers the candidate.
        QCOMPARE(stored_value(), native_path_text(chosen_path));
        QCOMPARE(w.builder_exe_input->text(), native_path_text(candidate));
        QCOMPARE(w.builder_status_label->text(), READY);

        // With the candidate gone, a new window can find the builder only through the setting,
        // which proves that the pick outlasts the window that stored it.
        remove_entry(candidate);
        BookCreatorWindow restarted;
        QCOMPARE(restarted.builder_exe_input->text(), native_path_text(chosen_path));
        QCOMPARE(restarted.builder_status_label->text(), READY);
    }

    void base_dir_is_the_real_executable_folder()
    {
        if (!system_makes_symbolic_links())
            QSKIP(NO_SYMBOLIC_LINKS);
        QTemporaryDir links;
        // With the suffix that Windows needs to start it.
        const QString link = links.filePath("linked-test.exe");
        QVERIFY(make_symbolic_link(QCoreApplication::applicationFilePath(), link));
        QProcess child;
        child.start(link, {QString::fromLatin1(PRINT_BASE_DIR)});
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitCode(), 0);
        // The child prints the folder without a line end and in the local encoding, so the output
        // must match exactly. A search based on the link's own folder would print the temporary
        // one.
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()), base);
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // A child run of this executable, started through a link, reports where it looks for the builder.
    if (argc > 1 && qstrcmp(argv[1], PRINT_BASE_DIR) == 0) {
        // The child is a process of its own and does not pass through initTestCase(), so it sets
        // up its settings folder itself before it builds the window.
        QTemporaryDir settings_dir;
        isolate_user_settings(settings_dir);
        BookCreatorWindow window;
        std::fputs(window._runtime_base_dir().toLocal8Bit().constData(), stdout);
        return 0;
    }
    TestBackend test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_backend.moc"
