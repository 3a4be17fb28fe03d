// Entry, window lifecycle, signal wiring and the idle/running switch.
#include "app.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

// QApplication keeps the reference to argc and may change it, so argc must outlive app.
int run(int &argc, char **argv)
{
    // Declared before the window so that it is destroyed after it: widgets need a living
    // QApplication.
    QApplication app(argc, argv);
    BookCreatorWindow window;
    window.show();
    return app.exec();
}

// The order matters: the widgets must exist before they are connected, filled or enabled.
BookCreatorWindow::BookCreatorWindow()
    : QMainWindow(nullptr),
      settings(SETTINGS_ORG, SETTINGS_APP),
      process(new QProcess(this))
{
    _build_ui();
    _wire_events();
    _refresh_builder_path_ui();
    _set_running(false);
}

BookCreatorWindow::~BookCreatorWindow()
{
    // A builder still running is killed with the window; none of our handlers may see that end.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // The wait, 30 seconds at most by default, lets the killed process end before its QProcess
        // is destroyed.
        process->waitForFinished();
    }
}

void BookCreatorWindow::_wire_events()
{
    connect(browse_file_btn, &QPushButton::clicked, this, &BookCreatorWindow::_select_pgn_file);
    connect(browse_folder_btn, &QPushButton::clicked, this, &BookCreatorWindow::_select_pgn_folder);
    connect(browse_output_btn, &QPushButton::clicked, this, &BookCreatorWindow::_select_output_file);
    connect(locate_builder_btn, &QPushButton::clicked, this, &BookCreatorWindow::_pick_builder_exe);
    connect(create_btn, &QPushButton::clicked, this, &BookCreatorWindow::_on_create_clicked);
    connect(process, &QProcess::readyReadStandardOutput, this, &BookCreatorWindow::_read_stdout);
    connect(process, &QProcess::readyReadStandardError, this, &BookCreatorWindow::_read_stderr);
    // A crash emits both finished and errorOccurred, but a failed start emits only errorOccurred,
    // so both are connected.
    connect(process, &QProcess::finished, this, &BookCreatorWindow::_on_process_finished);
    connect(process, &QProcess::errorOccurred, this, &BookCreatorWindow::_on_process_error);
}

void BookCreatorWindow::_set_running(bool running)
{
    const bool enabled = !running;
    const QList<QWidget *> inputs = {pgn_input, output_input, browse_file_btn, browse_folder_btn,
                                     browse_output_btn, max_ply_spin, min_count_spin, normalize_combo,
                                     any_side_radio, white_side_radio, black_side_radio, locate_builder_btn};
    for (QWidget *control : inputs)
        control->setEnabled(enabled);
    create_btn->setEnabled(enabled);

    if (running) {
        // With minimum and maximum both 0, Qt shows a busy animation instead of a share done.
        progress->setRange(0, 0);
        status_label->setText(QStringLiteral("Book is being created..."));
    } else {
        // Ends the animation and leaves the bar full, at 1 of 1. The status text is left alone, so
        // a result message already set there survives.
        progress->setRange(0, 1);
        progress->setValue(1);
    }
}
