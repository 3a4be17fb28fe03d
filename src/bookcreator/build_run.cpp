// "Create Book": starting the builder, its live output in the log, and the judgement of its run.
#include "app.h"
#include "command_line.h"
#include "file_checks.h"
#include "native_path.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <tuple>

namespace {

// QFileInfo reports size 0 also when the size cannot be read; such an output counts as empty.
bool output_has_content(const QString &path)
{
    return path_exists(path) && QFileInfo(path).size() > 0;
}

// A warning box whose text shows literally: Qt would render a message that ends in a path such as
// "<b>games" as markup.
void warn_in_plain_text(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void BookCreatorWindow::_on_create_clicked()
{
    _refresh_builder_path_ui();

    // Qt can report an error while the builder goes on running, and that error unlocks the window.
    if (process->state() != QProcess::NotRunning) {
        status_label->setText(QStringLiteral("Builder still running."));
        QMessageBox::warning(this, QStringLiteral("Builder still running"),
                             QStringLiteral("The previous builder process has not ended yet."));
        return;
    }

    QString program;
    QStringList arguments;
    try {
        std::tie(program, arguments) = _build_command();
    } catch (const ValidationError &error) {
        status_label->setText(QStringLiteral("Validation error."));
        warn_in_plain_text(this, QStringLiteral("Invalid input"), error.message);
        return;
    } catch (const OutputFolderError &error) {
        status_label->setText(QStringLiteral("Could not create output folder."));
        QMessageBox::critical(this, QStringLiteral("Output folder"),
                              QStringLiteral("Could not create the output folder:\n") + error.folder + u'\n'
                                  + error.reason);
        return;
    }

    _active_output_path = native_path_text(output_input->text().trimmed());
    const QString program_path = native_path_text(program);
    log_output->clear();
    log_output->appendPlainText(QStringLiteral("Running command:\n") + command_for_log(program_path, arguments)
                                + u'\n');
    // Before the start: a start failure is reported inside start(), and its switch to idle must come last.
    _set_running(true);
    process->setProgram(program_path);
    process->setArguments(arguments);
    process->start();
}

void BookCreatorWindow::_read_stdout()
{
    _append_output(_stdout_decoder.decode(process->readAllStandardOutput()));
}

void BookCreatorWindow::_read_stderr()
{
    _append_output(_stderr_decoder.decode(process->readAllStandardError()));
}

void BookCreatorWindow::_append_output(const QString &text)
{
    if (text.isEmpty())
        return;
    QTextCursor cursor = log_output->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    log_output->setTextCursor(cursor);
    log_output->ensureCursorVisible();
}

void BookCreatorWindow::_on_process_finished(int exit_code, QProcess::ExitStatus)
{
    _set_running(false);
    // Qt reads both channels to their end before it signals the finish: what is held back stays cut off.
    _append_output(_stdout_decoder.finish());
    _append_output(_stderr_decoder.finish());

    if (exit_code != 0) {
        const QString code = QString::number(exit_code);
        status_label->setText(QStringLiteral("Failed with exit code ") + code + u'.');
        QMessageBox::critical(this, QStringLiteral("Build failed"),
                              QStringLiteral("Builder process failed with exit code ") + code
                                  + QStringLiteral(". Check log output for details."));
        return;
    }
    if (!_active_output_path || !output_has_content(*_active_output_path)) {
        status_label->setText(QStringLiteral("Build completed but output file is missing or empty."));
        QMessageBox::critical(this, QStringLiteral("Invalid output"),
                              QStringLiteral("Build finished, but output .bin was not generated or is empty."));
        return;
    }
    status_label->setText(QStringLiteral("Success: ") + *_active_output_path);
    QMessageBox::information(this, QStringLiteral("Success"),
                             QStringLiteral("Book created successfully:\n") + *_active_output_path);
}

void BookCreatorWindow::_on_process_error(QProcess::ProcessError)
{
    _set_running(false);
    status_label->setText(QStringLiteral("Process error. See log for details."));
    QMessageBox::critical(this, QStringLiteral("Process error"),
                          QStringLiteral("Could not execute builder process. Check log output."));
}
