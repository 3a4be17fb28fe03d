// Where the builder is looked for, the builder located by hand, and the Backend group.
#include "app.h"
#include "file_checks.h"
#include "native_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

QString BookCreatorWindow::_runtime_base_dir() const
{
    // The real folder of the executable, so a start through a link looks beside the real file.
    const QString executable = QCoreApplication::applicationFilePath();
    const QString resolved = QFileInfo(executable).canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? executable : resolved).absolutePath();
}

std::optional<QString> BookCreatorWindow::_stored_builder_path() const
{
    const QString stored = settings.value(SETTINGS_KEY_BUILDER_EXE, QString()).toString();
    // The empty text would mean the current folder, which always exists; it means nothing stored.
    if (stored.isEmpty() || !path_exists(stored))
        return std::nullopt;
    return stored;
}

std::optional<QString> BookCreatorWindow::_discover_builder_exe() const
{
    const QDir base(_runtime_base_dir());
    // Empty when the working folder has gone; its candidates are then left out.
    const QString cwd = QDir::currentPath();
    const QString in_dist = QStringLiteral("dist/") + BUILDER_EXE_NAME;
    QStringList candidates = {base.filePath(BUILDER_EXE_NAME)};
    if (!cwd.isEmpty())
        candidates << QDir(cwd).filePath(in_dist);
    candidates << base.filePath(in_dist);
    if (!cwd.isEmpty())
        candidates << QDir(cwd).filePath(BUILDER_EXE_NAME);

    for (const QString &candidate : candidates)
        if (path_exists(candidate))
            return candidate;
    return _stored_builder_path();
}

void BookCreatorWindow::_refresh_builder_path_ui()
{
    if (const std::optional<QString> builder = _discover_builder_exe()) {
        builder_exe_input->setText(native_path_text(*builder));
        builder_status_label->setText(QStringLiteral("Backend ready."));
    } else {
        builder_exe_input->clear();
        builder_status_label->setText(QStringLiteral("Builder EXE not found. Click 'Locate Builder EXE...' to select ")
                                      + BUILDER_EXE_NAME + u'.');
    }
}

void BookCreatorWindow::_pick_builder_exe()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Locate ") + BUILDER_EXE_NAME, QString(),
                                                        QStringLiteral("Executable (*.exe);;All files (*)"));
    if (chosen.isEmpty())
        return;
    if (QFileInfo(chosen).fileName().toLower() != BUILDER_EXE_NAME.toLower()) {
        QMessageBox::warning(this, QStringLiteral("Invalid file"),
                             QStringLiteral("Please select ") + BUILDER_EXE_NAME + u'.');
        return;
    }
    settings.setValue(SETTINGS_KEY_BUILDER_EXE, native_path_text(chosen));
    _refresh_builder_path_ui();
}
