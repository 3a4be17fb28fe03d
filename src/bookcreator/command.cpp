// Input checks, the output folder and the builder's command line.
#include "app.h"
#include "file_checks.h"
#include "native_path.h"
#include "pgn_search.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path file_system_path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Makes the output file's folder and every missing folder above it, highest first, working from
// the text alone: links are not resolved and ".." is not folded.
void create_output_folder(const QString &output_path)
{
    const QString folder = native_parent_path(output_path);
    // The system would read a path only up to a null character and create some other folder.
    if (folder.contains(QChar(u'\0')))
        throw OutputFolderError{folder, QStringLiteral("The path contains a null character.")};
    for (const QString &level : native_path_levels(folder)) {
        if (is_folder(level))
            continue;
        std::error_code error;
        std::filesystem::create_directory(file_system_path(level), error);
        // Someone else may have made it meanwhile; a folder standing there is all that counts.
        if (error && !is_folder(level))
            throw OutputFolderError{folder, QString::fromLocal8Bit(error.message())};
    }
}

} // namespace

std::pair<QString, QStringList> BookCreatorWindow::_build_command()
{
    // The empty field forms ".", which exists; the input checks report a missing builder instead.
    const QString builder_path = native_path_text(builder_exe_input->text().trimmed());
    if (!path_exists(builder_path))
        throw ValidationError{QStringLiteral("Selected builder EXE does not exist. Please locate it again.")};

    const auto [pgn_path, output_path] = _validate_inputs();

    QStringList arguments = {
        QStringLiteral("--pgn"),       pgn_path,
        QStringLiteral("--output"),    output_path,
        QStringLiteral("--max-ply"),   QString::number(max_ply_spin->value()),
        QStringLiteral("--min-count"), QString::number(min_count_spin->value()),
        QStringLiteral("--normalize"), normalize_combo->currentText(),
    };
    if (white_side_radio->isChecked())
        arguments << QStringLiteral("--only-white");
    else if (black_side_radio->isChecked())
        arguments << QStringLiteral("--only-black");
    return {builder_path, arguments};
}

std::pair<QString, QString> BookCreatorWindow::_validate_inputs()
{
    const QString pgn_text = pgn_input->text().trimmed();
    const QString output_text = output_input->text().trimmed();
    if (pgn_text.isEmpty())
        throw ValidationError{QStringLiteral("Please select a PGN file or folder.")};
    if (output_text.isEmpty())
        throw ValidationError{QStringLiteral("Please select an output .bin path.")};
    if (builder_exe_input->text().trimmed().isEmpty())
        throw ValidationError{QStringLiteral("Builder EXE not found. Click 'Locate Builder EXE...' and select it.")};

    const QString pgn_path = native_path_text(pgn_text);
    if (!path_exists(pgn_path))
        throw ValidationError{QStringLiteral("Input path does not exist: ") + pgn_path};
    if (is_folder(pgn_path)) {
        if (!folder_holds_pgn(pgn_path))
            throw ValidationError{QStringLiteral("No .pgn files found inside folder: ") + pgn_path};
    } else if (!is_regular_file(pgn_path)) {
        throw ValidationError{QStringLiteral("Input is neither file nor folder: ") + pgn_path};
    }

    const QString output_path = native_path_text(output_text);
    create_output_folder(output_path);
    return {pgn_path, output_path};
}
