#pragma once

#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>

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

// Creates the application from the process arguments, shows the window and runs the event loop.
int run(int &argc, char **argv);

class BookCreatorWindow : public QMainWindow
{
    Q_OBJECT

public:
    BookCreatorWindow();
    ~BookCreatorWindow() override;

    QSettings settings;
    QProcess *process = nullptr;
    std::optional<QString> _active_output_path;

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
};
