/*
 * Drives a real BookCreatorWindow through its widgets and checks layout, default values, resizing,
 * the running state, the file pickers and the painted colours. QtTest runs the private slots in
 * the order they are declared, after initTestCase has prepared the settings folder they share.
 * Each test builds its own window, so widget state does not carry over from one to the next. The
 * picker tests click a button that blocks in a modal dialog, and with_file_dialog gets inside that
 * dialog through a zero-delay timer. The running state is switched by calling _set_running
 * directly, so no book is built here.
 */
#include "app.h"
#include "test_support.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

namespace {

// Runs `drive` on the file dialog that `open` shows, once it is the active modal widget, and closes the dialog
// if `drive` failed to, so that a failed check cannot leave the test waiting on it.
void with_file_dialog(const std::function<void()> &open, const std::function<void(QFileDialog *)> &drive)
{
    // Stays false if the callback never finds a dialog. A failed QVERIFY2 in the lambda returns
    // only from the lambda, so the check after open() ends this helper as failed too.
    bool driven = false;
    // The timer must be armed before open(), which blocks until the dialog closes; the callback
    // then fires in the dialog's own event loop. The lambda borrows this function's locals by
    // reference, so it has to run before the function returns.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY2(dialog, "no file dialog opened");
        driven = true;
        drive(dialog);
        // A callback that accepted or rejected the dialog has already hidden it. One that left
        // early on a failed check has not, and open() would then never return.
        if (dialog->isVisible())
            dialog->reject();
    });
    open();
    QVERIFY(driven);
}

// Types the path into the dialog's name field and accepts, as a user would; selectFile() can lose the race
// with the dialog's file list, which is still loading.
void choose_path(QFileDialog *dialog, const QString &path)
{
    // This is the object name Qt gives the name field in its own widget-based file dialog; a
    // native platform dialog has no such child. A failed check here leaves the dialog open for
    // with_file_dialog to reject.
    auto *name_edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name_edit);
    name_edit->setText(path);
    // QFileDialog declares accept() protected while QDialog has it public. The function is
    // virtual, so calling through the base pointer still runs the file dialog's own version, with
    // its checks on the typed path.
    static_cast<QDialog *>(dialog)->accept();
}

// Renders the widget into an image and reads one pixel, so it sees what the style sheet really
// paints. Building a QColor from the pixel value ignores alpha, and the result compares equal to
// an opaque colour.
QColor pixel_colour(QWidget *widget, QPoint at)
{
    return QColor(widget->grab().toImage().pixel(at));
}

} // namespace

// The settings folder is a member, so it outlives all the tests and is removed only when the test
// object is destroyed. A slot whose name ends in _data supplies rows for the test it is named
// after and is not run as a test itself.
class TestWindow : public QObject {
    Q_OBJECT

    QTemporaryDir settings_dir;

private slots:
    // QtTest calls this once before the first test, so the user settings are redirected before any
    // window is built.
    void initTestCase() { isolate_user_settings(settings_dir); }

    // Walks the window's layout tree by index and compares it with the public widget pointers,
    // then checks texts, ranges and initial values. Adding, removing or moving a widget in the
    // main layout means updating the indexes here.
    void widgets_and_defaults()
    {
        BookCreatorWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Polyglot Book Creator"));
        QCOMPARE(w.size(), QSize(1000, 760));
        // menuBar() and statusBar() would create the missing bar when called, so the check uses
        // menuWidget() and a child search, which only look.
        QVERIFY(!w.menuWidget() && !w.findChild<QStatusBar *>());

        QWidget *root = w.centralWidget();
        QCOMPARE(root->parent(), &w);
        auto *main_layout = qobject_cast<QVBoxLayout *>(root->layout());
        QVERIFY(main_layout);
        QCOMPARE(main_layout->contentsMargins(), QMargins(16, 16, 16, 16));
        QCOMPARE(main_layout->spacing(), 12);
        // The nine items are title, subtitle, three group boxes, the button row, status label,
        // progress bar and log, at indexes 0 to 8.
        QCOMPARE(main_layout->count(), 9);

        auto *title = qobject_cast<QLabel *>(main_layout->itemAt(0)->widget());
        auto *subtitle = qobject_cast<QLabel *>(main_layout->itemAt(1)->widget());
        QCOMPARE(title->text(), QStringLiteral("ZELKOR Polyglot Book Creator"));
        QCOMPARE(title->objectName(), QStringLiteral("titleLabel"));
        QCOMPARE(subtitle->text(), QStringLiteral("Visual frontend for ZELKOR-Book-Builder.exe"));
        QCOMPARE(subtitle->objectName(), QStringLiteral("subtitleLabel"));

        const QStringList group_titles = {"Backend", "Inputs", "Options"};
        QList<QGroupBox *> groups;
        for (int i = 0; i < 3; ++i) {
            auto *group = qobject_cast<QGroupBox *>(main_layout->itemAt(2 + i)->widget());
            QVERIFY(group);
            QCOMPARE(group->title(), group_titles[i]);
            QCOMPARE(group->parent(), root);
            groups << group;
        }

        auto *controls = qobject_cast<QHBoxLayout *>(main_layout->itemAt(5)->layout());
        QVERIFY(controls);
        QCOMPARE(controls->itemAt(0)->widget(), w.create_btn);
        // The spacer takes all the spare width of the row, which keeps the create button at the
        // left at its own size.
        QVERIFY(controls->itemAt(1)->spacerItem());
        QCOMPARE(controls->stretch(1), 1);
        QCOMPARE(main_layout->itemAt(6)->widget(), w.status_label);
        QCOMPARE(main_layout->itemAt(7)->widget(), w.progress);
        QCOMPARE(main_layout->itemAt(8)->widget(), w.log_output);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(main_layout->stretch(i), i == 8 ? 1 : 0);

        // Grid cells: widget, row, column, row span, column span.
        struct Cell { QWidget *widget; int row, column, row_span, column_span; };
        // Checks one group box whose labels fill column 0 from row 0 down. The macros return only
        // from the lambda: a failure is recorded for the test, but the code after the call still
        // runs.
        auto check_grid = [](QGroupBox *group, const QList<Cell> &cells, const QStringList &labels) {
            auto *grid = qobject_cast<QGridLayout *>(group->layout());
            QVERIFY(grid);
            QCOMPARE(grid->horizontalSpacing(), 8);
            QCOMPARE(grid->verticalSpacing(), 8);
            // Rules out extra items. The Backend grid must hold 3 cells plus 1 label, so 4; the
            // Inputs grid 5 plus 2, so 7.
            QCOMPARE(grid->count(), cells.size() + labels.size());
            for (const Cell &cell : cells) {
                int index = grid->indexOf(cell.widget), row, column, rows, columns;
                QVERIFY(index >= 0);
                grid->getItemPosition(index, &row, &column, &rows, &columns);
                // Comparing the four numbers as one list checks position and span in a single
                // step.
                QCOMPARE(QList<int>({row, column, rows, columns}),
                         QList<int>({cell.row, cell.column, cell.row_span, cell.column_span}));
                QCOMPARE(cell.widget->parent(), group);
            }
            for (int row = 0; row < labels.size(); ++row) {
                auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
                QCOMPARE(label->text(), labels[row]);
                QCOMPARE(label->parent(), group);
            }
        };
        check_grid(groups[0], {{w.builder_exe_input, 0, 1, 1, 1}, {w.locate_builder_btn, 0, 2, 1, 1},
                               {w.builder_status_label, 1, 0, 1, 3}},
                   {"Builder EXE"});
        // The output field spans columns 1 and 2, which puts its button in column 3, below the
        // folder button of the row above.
        check_grid(groups[1], {{w.pgn_input, 0, 1, 1, 1}, {w.browse_file_btn, 0, 2, 1, 1},
                               {w.browse_folder_btn, 0, 3, 1, 1}, {w.output_input, 1, 1, 1, 2},
                               {w.browse_output_btn, 1, 3, 1, 1}},
                   {"Input PGN", "Output BIN"});

        auto *form = qobject_cast<QFormLayout *>(groups[2]->layout());
        QVERIFY(form);
        QCOMPARE(form->rowCount(), 4);
        const QStringList row_labels = {"Max ply", "Min count", "Normalize", "Side"};
        for (int row = 0; row < 4; ++row) {
            auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            QCOMPARE(label->text(), row_labels[row]);
        }
        QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget(), w.max_ply_spin);
        QCOMPARE(form->itemAt(1, QFormLayout::FieldRole)->widget(), w.min_count_spin);
        QCOMPARE(form->itemAt(2, QFormLayout::FieldRole)->widget(), w.normalize_combo);
        QWidget *side_widget = form->itemAt(3, QFormLayout::FieldRole)->widget();
        QCOMPARE(side_widget->parent(), groups[2]);
        auto *side_layout = qobject_cast<QHBoxLayout *>(side_widget->layout());
        QCOMPARE(side_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(side_layout->spacing(), 12);
        QCOMPARE(side_layout->itemAt(0)->widget(), w.any_side_radio);
        QCOMPARE(side_layout->itemAt(1)->widget(), w.white_side_radio);
        QCOMPARE(side_layout->itemAt(2)->widget(), w.black_side_radio);
        // Index 3 is the stretch after the three radio buttons, which keeps them together at the
        // left.
        QCOMPARE(side_layout->stretch(3), 1);
        for (QRadioButton *radio : {w.any_side_radio, w.white_side_radio, w.black_side_radio})
            QCOMPARE(radio->parent(), side_widget);

        // Texts, placeholders and defaults.
        QVERIFY(w.builder_exe_input->isReadOnly());
        QCOMPARE(w.builder_exe_input->placeholderText(), QStringLiteral("Builder EXE will be resolved automatically"));
        QCOMPARE(w.locate_builder_btn->text(), QStringLiteral("Locate Builder EXE..."));
        QVERIFY(!w.pgn_input->isReadOnly());
        QCOMPARE(w.pgn_input->text(), QString());
        QCOMPARE(w.pgn_input->placeholderText(), QStringLiteral("Select PGN file or folder"));
        QCOMPARE(w.output_input->placeholderText(), QStringLiteral("Output .bin path"));
        // The default uses the platform's separator, so the expected text is output\opening.bin on
        // Windows and output/opening.bin elsewhere.
        QCOMPARE(w.output_input->text(), QStringLiteral("output") + QDir::separator() + QStringLiteral("opening.bin"));
        QCOMPARE(w.browse_file_btn->text(), QStringLiteral("PGN File"));
        QCOMPARE(w.browse_folder_btn->text(), QStringLiteral("PGN Folder"));
        QCOMPARE(w.browse_output_btn->text(), QStringLiteral("Output BIN"));
        // The order is value, minimum, maximum, step: the maximum ply starts at 16 and runs from 1
        // to 1000 in steps of 1.
        QCOMPARE(QList<int>({w.max_ply_spin->value(), w.max_ply_spin->minimum(), w.max_ply_spin->maximum(),
                             w.max_ply_spin->singleStep()}),
                 QList<int>({16, 1, 1000, 1}));
        QCOMPARE(QList<int>({w.min_count_spin->value(), w.min_count_spin->minimum(), w.min_count_spin->maximum(),
                             w.min_count_spin->singleStep()}),
                 QList<int>({2, 1, 100000, 1}));
        QVERIFY(w.max_ply_spin->prefix().isEmpty() && w.max_ply_spin->suffix().isEmpty());
        QVERIFY(!w.normalize_combo->isEditable());
        QStringList items;
        for (int i = 0; i < w.normalize_combo->count(); ++i)
            items << w.normalize_combo->itemText(i);
        QCOMPARE(items, QStringList({"cap", "linear65535", "none"}));
        QCOMPARE(w.normalize_combo->currentText(), QStringLiteral("cap"));
        QCOMPARE(w.any_side_radio->text(), QStringLiteral("Both"));
        QCOMPARE(w.white_side_radio->text(), QStringLiteral("Only White"));
        QCOMPARE(w.black_side_radio->text(), QStringLiteral("Only Black"));
        QVERIFY(w.any_side_radio->isChecked() && !w.white_side_radio->isChecked() && !w.black_side_radio->isChecked());
        // A button group is not a widget and sits in no layout, so its parent has to be set
        // explicitly for the window to own it.
        QCOMPARE(w.side_group->parent(), &w);
        QVERIFY(w.side_group->exclusive());
        QCOMPARE(w.side_group->buttons(),
                 QList<QAbstractButton *>({w.any_side_radio, w.white_side_radio, w.black_side_radio}));
        // Clicking one button must clear the default choice, which shows that the exclusive group
        // works and is not merely configured.
        w.black_side_radio->click();
        QVERIFY(!w.any_side_radio->isChecked() && w.black_side_radio->isChecked());
        QCOMPARE(w.create_btn->text(), QStringLiteral("Create Book"));
        QCOMPARE(w.create_btn->objectName(), QStringLiteral("createButton"));
        QCOMPARE(w.create_btn->minimumHeight(), 40);
        QCOMPARE(w.status_label->text(), QStringLiteral("Ready"));
        QVERIFY(!w.progress->isTextVisible());
        // At rest the range is 0 to 1 with the value at 1, so the bar is drawn full. The running
        // state uses the range 0 to 0 instead.
        QCOMPARE(QList<int>({w.progress->minimum(), w.progress->maximum(), w.progress->value()}),
                 QList<int>({0, 1, 1}));
        QVERIFY(w.log_output->isReadOnly());
        QCOMPARE(w.log_output->placeholderText(), QStringLiteral("Process output will appear here."));
        QCOMPARE(w.log_output->minimumHeight(), 260);
        // The casts give the list a single element type; the pointers have different classes, and
        // a range-for over a braced list cannot deduce a common one.
        for (QObject *labelled : {static_cast<QObject *>(w.create_btn), static_cast<QObject *>(w.status_label),
                                  static_cast<QObject *>(w.progress), static_cast<QObject *>(w.log_output)})
            QCOMPARE(labelled->parent(), root);
    }

    void only_the_log_grows_with_the_window()
    {
        BookCreatorWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Start above the layout's minimum height, which depends on the platform's fonts.
        w.resize(1000, 1200);
        // A resize may reach the window only after events are processed, so the check retries
        // until the height arrives. The starting geometry is read only after that.
        QTRY_COMPARE(w.height(), 1200);
        const QRect status_before = w.status_label->geometry();
        const int log_before = w.log_output->height();
        w.resize(1000, 1400);
        // The log has the main layout's only stretch, so going from 1200 to 1400 must give it all
        // 200 extra pixels. Waiting for this also means the layout is up to date when the status
        // label is compared.
        QTRY_COMPARE(w.log_output->height(), log_before + 200);
        QCOMPARE(w.status_label->geometry(), status_before);
    }

    // Calls _set_running twice in each direction, since a repeated call must leave the same state
    // as the first.
    void run_state_switch()
    {
        BookCreatorWindow w;
        // Collected once, before any switching, and includes nested children such as the line edit
        // inside a spin box.
        const QList<QWidget *> all = w.findChildren<QWidget *>();
        const auto disabled = [&] {
            QSet<QWidget *> result;
            for (QWidget *widget : all)
                if (!widget->isEnabled())
                    result.insert(widget);
            return result;
        };
        // The complete set that must be disabled during a run. Because it is compared for
        // equality, a widget disabled in addition fails the test just as a forgotten one does.
        const QSet<QWidget *> switched = {w.pgn_input, w.output_input, w.browse_file_btn, w.browse_folder_btn,
                                          w.browse_output_btn, w.max_ply_spin, w.min_count_spin,
                                          w.normalize_combo, w.any_side_radio, w.white_side_radio,
                                          w.black_side_radio, w.locate_builder_btn, w.create_btn};
        QVERIFY(disabled().isEmpty());

        for (int repeat = 0; repeat < 2; ++repeat) {
            w._set_running(true);
            // Children of a disabled spin box or combo box follow it; count only the widgets we own.
            QSet<QWidget *> now_disabled;
            // Keeps a disabled widget only if its parent is still enabled, so the line edit of a
            // disabled spin box is left out. Disabling a whole group box would put the box in the
            // set in place of its children, and the comparison would fail.
            for (QWidget *widget : disabled())
                if (!widget->parentWidget() || widget->parentWidget()->isEnabled())
                    now_disabled.insert(widget);
            QCOMPARE(now_disabled, switched);
            QVERIFY(w.builder_exe_input->isEnabled() && w.log_output->isEnabled());
            // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage.
            QCOMPARE(QList<int>({w.progress->minimum(), w.progress->maximum()}), QList<int>({0, 0}));
            QCOMPARE(w.status_label->text(), QStringLiteral("Book is being created..."));
        }

        // Stopping must not overwrite the status text, so a result message is set first and has to
        // survive both calls.
        w.status_label->setText(QStringLiteral("Failed with exit code 1."));
        for (int repeat = 0; repeat < 2; ++repeat) {
            w._set_running(false);
            QVERIFY(disabled().isEmpty());
            QCOMPARE(QList<int>({w.progress->minimum(), w.progress->maximum(), w.progress->value()}),
                     QList<int>({0, 1, 1}));
            QCOMPARE(w.status_label->text(), QStringLiteral("Failed with exit code 1."));
        }
        // The user's choices must come through a run unchanged; here they are still the defaults.
        QVERIFY(w.any_side_radio->isChecked());
        QCOMPARE(w.max_ply_spin->value(), 16);
    }

    void pgn_pickers()
    {
        BookCreatorWindow w;
        QTemporaryDir dir;
        const QString file = dir.filePath("games.pgn");
        // The picker runs in ExistingFile mode, which accepts only a name that exists, so an empty
        // file is created first. The temporary QFile closes it at the end of the statement.
        QFile(file).open(QIODevice::WriteOnly);

        // A known text in the field shows that cancelling the dialog leaves it alone, rather than
        // clearing it.
        w.pgn_input->setText("typed by hand");
        with_file_dialog([&] { w.browse_file_btn->click(); }, [](QFileDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Select PGN file"));
            QCOMPARE(d->nameFilters(), QStringList({"PGN files (*.pgn)", "All files (*)"}));
            QCOMPARE(d->selectedNameFilter(), QStringLiteral("PGN files (*.pgn)"));
            QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
            d->reject();
        });
        QCOMPARE(w.pgn_input->text(), QStringLiteral("typed by hand"));

        with_file_dialog([&] { w.browse_file_btn->click(); }, [&](QFileDialog *d) {
            choose_path(d, file);
        });
        QCOMPARE(w.pgn_input->text(), file);

        with_file_dialog([&] { w.browse_folder_btn->click(); }, [&](QFileDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Select PGN folder"));
            QCOMPARE(d->fileMode(), QFileDialog::Directory);
            QVERIFY(d->testOption(QFileDialog::ShowDirsOnly));
            choose_path(d, dir.path());
        });
        QCOMPARE(w.pgn_input->text(), dir.path());

        // The field now holds the folder picked before, and cancelling a second dialog must keep
        // it.
        with_file_dialog([&] { w.browse_folder_btn->click(); }, [](QFileDialog *d) { d->reject(); });
        QCOMPARE(w.pgn_input->text(), dir.path());
    }

    void output_picker_data()
    {
        // The first column is the text in the output field, the second the name the save dialog
        // should then offer. For output/opening.bin only the last part, opening.bin, appears in
        // the name field.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("start_file");
        QTest::newRow("default path") << QString("output/opening.bin") << QString("opening.bin");
        QTest::newRow("empty field starts at the default") << QString() << QString("opening.bin");
#ifdef Q_OS_WIN
        // Windows drops blanks at the end of a path, so blanks alone name the working folder itself.
        QTest::newRow("blanks are passed on") << QString("  ") << QDir::current().dirName();
#else
        // Only a truly empty field falls back to the default. Two blanks must arrive as two
        // blanks; trimming the text first would offer opening.bin and fail this row.
        QTest::newRow("blanks are passed on") << QString("  ") << QString("  ");
#endif
    }

    // Runs once for each data row: the first dialog is inspected and cancelled, the second accepts
    // a path.
    void output_picker()
    {
        QFETCH(QString, field);
        QFETCH(QString, start_file);
        BookCreatorWindow w;
        QTemporaryDir dir;
        w.output_input->setText(field);

        with_file_dialog([&] { w.browse_output_btn->click(); }, [&](QFileDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Select output Polyglot book"));
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
            QCOMPARE(d->nameFilters(), QStringList({"Polyglot book (*.bin)", "All files (*)"}));
            QCOMPARE(d->selectedNameFilter(), QStringLiteral("Polyglot book (*.bin)"));
            const auto *name_edit = d->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name_edit);
            QCOMPARE(name_edit->text(), start_file);
            d->reject();
        });
        QCOMPARE(w.output_input->text(), field);

        // The name has no extension on purpose: the field must receive exactly this path, with no
        // .bin added. The file need not exist, since this is a save dialog.
        const QString picked = dir.filePath("book");
        with_file_dialog([&] { w.browse_output_btn->click(); }, [&](QFileDialog *d) {
            choose_path(d, picked);
        });
        QCOMPARE(w.output_input->text(), picked);
    }

    void style_sheet_look()
    {
        BookCreatorWindow w;
        w.show();
        // Colours and sizes are read only once the window is shown, when the style sheet has been
        // applied and the layout has given the button its final height.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Three pixels from the left edge at half height lies inside the button's background, away
        // from its centred text.
        const QPoint button_inside(3, w.create_btn->height() / 2);
        QCOMPARE(pixel_colour(w.create_btn, button_inside), QColor("#1f6feb"));
        // The point (4, 4) falls in the 16-pixel margin of the main layout, where no child covers
        // the window's background.
        QCOMPARE(pixel_colour(&w, QPoint(4, 4)), QColor("#f4f7fb"));
        QCOMPARE(w.create_btn->palette().color(QPalette::ButtonText), QColor("white"));
        const QFont title_font = w.centralWidget()->findChild<QLabel *>("titleLabel")->font();
        QCOMPARE(title_font.pixelSize(), 24);
        QCOMPARE(title_font.weight(), QFont::Bold);

        // Running disables the button, so its disabled colour must show; stopping has to bring the
        // normal one back.
        w._set_running(true);
        QCOMPARE(pixel_colour(w.create_btn, button_inside), QColor("#9ab6df"));
        w._set_running(false);
        QCOMPARE(pixel_colour(w.create_btn, button_inside), QColor("#1f6feb"));
        // This must follow _set_running(false), which sets the value to the maximum. The bar is
        // then full and shows no text, so its centre pixel has the colour of the filled part.
        QCOMPARE(pixel_colour(w.progress, QPoint(w.progress->width() / 2, w.progress->height() / 2)),
                 QColor("#1f6feb"));
    }
};

// Generates main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
