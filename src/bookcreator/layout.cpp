// The window's widgets, their layout and look, and the three path pickers.
#include "app.h"
#include "native_path.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The #name selectors match the object names set in _build_ui, so changing a name in one place
// only drops that widget's style without any error. The :disabled rule shows on the create button
// while _set_running(true) is in force.
const QString STYLE_SHEET = QStringLiteral(R"(
QMainWindow {
    background: #f4f7fb;
}
QGroupBox {
    border: 1px solid #ccd6e4;
    border-radius: 10px;
    margin-top: 10px;
    font-weight: 600;
    background: white;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 6px;
}
QLabel#titleLabel {
    font-size: 24px;
    font-weight: 700;
    color: #1a3557;
}
QLabel#subtitleLabel {
    color: #4a607a;
    margin-bottom: 4px;
}
QPushButton#createButton {
    background: #1f6feb;
    color: white;
    border: none;
    border-radius: 8px;
    padding: 8px 16px;
    font-weight: 600;
}
QPushButton#createButton:disabled {
    background: #9ab6df;
}
QLineEdit, QComboBox, QSpinBox, QPlainTextEdit {
    border: 1px solid #c7d3e3;
    border-radius: 8px;
    padding: 6px;
    background: white;
}
QProgressBar {
    border: 1px solid #c7d3e3;
    border-radius: 6px;
    background: #eef3fa;
}
QProgressBar::chunk {
    background-color: #1f6feb;
}
)");

// The path is relative, so it resolves against the working directory. On Windows native_path_text
// turns it into output\opening.bin.
QString default_output_path()
{
    return native_path_text(QStringLiteral("output/opening.bin"));
}

} // namespace

// Creates the widgets that _wire_events, _set_running and _build_command reach through members, so
// it must run before any of them. Each widget has a Qt parent that deletes it, and nothing here
// needs an explicit delete.
void BookCreatorWindow::_build_ui()
{
    setWindowTitle(QStringLiteral("Polyglot Book Creator"));
    resize(1000, 760);

    // A QMainWindow shows its content through one central widget and has a layout of its own, so
    // the main layout goes on root and not on the window.
    auto *root = new QWidget(this);
    setCentralWidget(root);
    auto *main_layout = new QVBoxLayout(root);
    main_layout->setContentsMargins(16, 16, 16, 16);
    main_layout->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("ZELKOR Polyglot Book Creator"), root);
    title->setObjectName(QStringLiteral("titleLabel"));
    auto *subtitle = new QLabel(QStringLiteral("Visual frontend for ") + BUILDER_EXE_NAME, root);
    subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    main_layout->addWidget(title);
    main_layout->addWidget(subtitle);

    auto *backend_group = new QGroupBox(QStringLiteral("Backend"), root);
    auto *backend_layout = new QGridLayout(backend_group);
    backend_layout->setHorizontalSpacing(8);
    backend_layout->setVerticalSpacing(8);
    // The user cannot type here: the path is set from code only, and _build_command reads it back
    // from this field.
    builder_exe_input = new QLineEdit(backend_group);
    builder_exe_input->setReadOnly(true);
    builder_exe_input->setPlaceholderText(QStringLiteral("Builder EXE will be resolved automatically"));
    locate_builder_btn = new QPushButton(QStringLiteral("Locate Builder EXE..."), backend_group);
    builder_status_label = new QLabel(QStringLiteral("Checking backend executable..."), backend_group);
    backend_layout->addWidget(new QLabel(QStringLiteral("Builder EXE"), backend_group), 0, 0);
    backend_layout->addWidget(builder_exe_input, 0, 1);
    backend_layout->addWidget(locate_builder_btn, 0, 2);
    // Row 1, column 0, one row high and three columns wide, so the message runs beneath the label,
    // the field and the button.
    backend_layout->addWidget(builder_status_label, 1, 0, 1, 3);
    main_layout->addWidget(backend_group);

    auto *io_group = new QGroupBox(QStringLiteral("Inputs"), root);
    auto *io_layout = new QGridLayout(io_group);
    io_layout->setHorizontalSpacing(8);
    io_layout->setVerticalSpacing(8);
    pgn_input = new QLineEdit(io_group);
    pgn_input->setPlaceholderText(QStringLiteral("Select PGN file or folder"));
    output_input = new QLineEdit(io_group);
    output_input->setPlaceholderText(QStringLiteral("Output .bin path"));
    output_input->setText(default_output_path());
    browse_file_btn = new QPushButton(QStringLiteral("PGN File"), io_group);
    browse_folder_btn = new QPushButton(QStringLiteral("PGN Folder"), io_group);
    browse_output_btn = new QPushButton(QStringLiteral("Output BIN"), io_group);
    io_layout->addWidget(new QLabel(QStringLiteral("Input PGN"), io_group), 0, 0);
    io_layout->addWidget(pgn_input, 0, 1);
    io_layout->addWidget(browse_file_btn, 0, 2);
    io_layout->addWidget(browse_folder_btn, 0, 3);
    io_layout->addWidget(new QLabel(QStringLiteral("Output BIN"), io_group), 1, 0);
    // The field spans columns 1 and 2 because the row above has two browse buttons, which leaves
    // the output button in column 3 under the folder button.
    io_layout->addWidget(output_input, 1, 1, 1, 2);
    io_layout->addWidget(browse_output_btn, 1, 3);
    main_layout->addWidget(io_group);

    auto *opts_group = new QGroupBox(QStringLiteral("Options"), root);
    auto *opts_layout = new QFormLayout(opts_group);
    max_ply_spin = new QSpinBox(opts_group);
    // The range is set before the value because a spin box clamps to its current range, 0 to 99
    // when new. The bounds also keep the number at 1 or more, so _build_command passes it on
    // without a check.
    max_ply_spin->setRange(1, 1000);
    max_ply_spin->setValue(16);
    min_count_spin = new QSpinBox(opts_group);
    min_count_spin->setRange(1, 100000);
    min_count_spin->setValue(2);
    normalize_combo = new QComboBox(opts_group);
    // These texts are passed word for word as the value of --normalize, so they are part of the
    // builder's command line and not just labels. The first item added becomes the current one,
    // which makes cap the default.
    normalize_combo->addItems({QStringLiteral("cap"), QStringLiteral("linear65535"), QStringLiteral("none")});
    auto *side_widget = new QWidget(opts_group);
    auto *side_layout = new QHBoxLayout(side_widget);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_layout->setSpacing(12);
    any_side_radio = new QRadioButton(QStringLiteral("Both"), side_widget);
    any_side_radio->setChecked(true);
    white_side_radio = new QRadioButton(QStringLiteral("Only White"), side_widget);
    black_side_radio = new QRadioButton(QStringLiteral("Only Black"), side_widget);
    // The group keeps one button checked at a time, so choosing a side clears the other two.
    // _build_command therefore tests only the white and black buttons: when neither is checked, no
    // side option is passed.
    side_group = new QButtonGroup(this);
    side_group->addButton(any_side_radio);
    side_group->addButton(white_side_radio);
    side_group->addButton(black_side_radio);
    side_layout->addWidget(any_side_radio);
    side_layout->addWidget(white_side_radio);
    side_layout->addWidget(black_side_radio);
    // The stretch takes the spare width, which keeps the buttons together on the left.
    side_layout->addStretch(1);
    opts_layout->addRow(QStringLiteral("Max ply"), max_ply_spin);
    opts_layout->addRow(QStringLiteral("Min count"), min_count_spin);
    opts_layout->addRow(QStringLiteral("Normalize"), normalize_combo);
    opts_layout->addRow(QStringLiteral("Side"), side_widget);
    main_layout->addWidget(opts_group);

    // Created without a parent: addLayout below hands it to main_layout, which then owns it.
    auto *controls_layout = new QHBoxLayout();
    create_btn = new QPushButton(QStringLiteral("Create Book"), root);
    create_btn->setObjectName(QStringLiteral("createButton"));
    create_btn->setMinimumHeight(40);
    controls_layout->addWidget(create_btn);
    controls_layout->addStretch(1);
    main_layout->addLayout(controls_layout);

    status_label = new QLabel(QStringLiteral("Ready"), root);
    // It shows output paths, which must never be taken for markup.
    status_label->setTextFormat(Qt::PlainText);
    main_layout->addWidget(status_label);

    progress = new QProgressBar(root);
    progress->setTextVisible(false);
    // A range of 0 to 1 at value 0 draws a still, empty bar. A range of 0 to 0 would start the
    // busy animation that _set_running uses.
    progress->setRange(0, 1);
    progress->setValue(0);
    main_layout->addWidget(progress);

    log_output = new QPlainTextEdit(root);
    log_output->setReadOnly(true);
    log_output->setPlaceholderText(QStringLiteral("Process output will appear here."));
    log_output->setMinimumHeight(260);
    // The only row with a stretch factor, so extra window height goes to the log, which never
    // shrinks below its minimum of 260.
    main_layout->addWidget(log_output, 1);

    // A style sheet set on the window also applies to its child widgets, so this one call covers
    // them.
    setStyleSheet(STYLE_SHEET);
}

// The dialog blocks until it is closed and returns an empty string when cancelled, in which case
// the field keeps its text. The filter does not restrict the choice to .pgn, and _validate_inputs
// accepts any existing regular file.
void BookCreatorWindow::_select_pgn_file()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select PGN file"), QString(),
                                                      QStringLiteral("PGN files (*.pgn);;All files (*)"));
    if (!path.isEmpty())
        pgn_input->setText(path);
}

// Shares the input field with the file picker, so the later choice replaces the earlier one.
// _validate_inputs works out whether the path is a file or a folder.
void BookCreatorWindow::_select_pgn_folder()
{
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Select PGN folder"));
    if (!path.isEmpty())
        pgn_input->setText(path);
}

// The dialog only returns a name and creates nothing; missing folders are made by _validate_inputs
// when the command is built.
void BookCreatorWindow::_select_output_file()
{
    const QString current = output_input->text();
    // An emptied field would give the dialog no suggestion, so it starts from the default path
    // instead.
    const QString start = current.isEmpty() ? default_output_path() : current;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Select output Polyglot book"), start,
                                                      QStringLiteral("Polyglot book (*.bin);;All files (*)"));
    // Qt's dialogs return forward slashes on Windows too. The text is stored as it comes, and
    // native_path_text rewrites it when the command is built.
    if (!path.isEmpty())
        output_input->setText(path);
}
