#pragma once

#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "utf8_decoder.h"

#include <optional>
#include <utility>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

inline const QString BUILDER_EXE_NAME = QStringLiteral("ZELKOR-Book-Builder.exe");
inline const QString SETTINGS_ORG = QStringLiteral("ZELKOR");
inline const QString SETTINGS_APP = QStringLiteral("BookCreatorGUI");
inline const QString SETTINGS_KEY_BUILDER_EXE = QStringLiteral("builder_exe_path");

// Thrown when an input check fails; the message is complete and meant for the user.
struct ValidationError {
    QString message;
};

// Thrown when the output file's folder cannot be created: the folder in native path text and the
// system's reason. Not a validation error.
struct OutputFolderError {
    QString folder;
    QString reason;
};

// Creates the application from the process arguments, shows the window and runs the event loop.
int run(int &argc, char **argv);

class BookCreatorWindow : public QMainWindow {
    Q_OBJECT

public:
    BookCreatorWindow();
    ~BookCreatorWindow() override;

    QSettings settings;
    QProcess *process = nullptr;
    std::optional<QString> _active_output_path;
    // One per channel, so a character split between two reads of a channel still shows whole.
    Utf8StreamDecoder _stdout_decoder;
    Utf8StreamDecoder _stderr_decoder;

    QLineEdit *builder_exe_input = nullptr;
    QPushButton *locate_builder_btn = nullptr;
    QLabel *builder_status_label = nullptr;
    QLineEdit *pgn_input = nullptr;
    QLineEdit *output_input = nullptr;
    QPushButton *browse_file_btn = nullptr;
    QPushButton *browse_folder_btn = nullptr;
    QPushButton *browse_output_btn = nullptr;
    QSpinBox *max_ply_spin = nullptr;
    QSpinBox *min_count_spin = nullptr;
    QComboBox *normalize_combo = nullptr;
    QRadioButton *any_side_radio = nullptr;
    QRadioButton *white_side_radio = nullptr;
    QRadioButton *black_side_radio = nullptr;
    QButtonGroup *side_group = nullptr;
    QPushButton *create_btn = nullptr;
    QLabel *status_label = nullptr;
    QProgressBar *progress = nullptr;
    QPlainTextEdit *log_output = nullptr;

    // Window shell (window.cpp, layout.cpp)
    void _build_ui();
    void _wire_events();
    void _set_running(bool running);
    void _select_pgn_file();
    void _select_pgn_folder();
    void _select_output_file();

    // Builder location (backend.cpp)
    QString _runtime_base_dir() const;
    std::optional<QString> _stored_builder_path() const;
    std::optional<QString> _discover_builder_exe() const;
    void _refresh_builder_path_ui();
    void _pick_builder_exe();

    // Input checks and the builder's command line (command.cpp)
    std::pair<QString, QStringList> _build_command();
    std::pair<QString, QString> _validate_inputs();

    // Build run, live log and result check (build_run.cpp)
    void _on_create_clicked();
    void _read_stdout();
    void _read_stderr();
    void _append_output(const QString &text);
    void _on_process_finished(int exit_code, QProcess::ExitStatus _exit_status);
    void _on_process_error(QProcess::ProcessError _error);
};
