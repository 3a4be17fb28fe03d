#pragma once
// For the tests that run the builder executable (ZBOOK_BUILDER_EXE): its run, the files it reads and writes,
// and Debian's polyglot, an outside reader of our books.
#include <QtTest>

struct Run {
    int exit_code = -1;
    QString out;
    QString err;
};

inline Run run_builder(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(ZBOOK_BUILDER_EXE), args);
    Run run;
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exit_code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr const char *NO_POLYGLOT = "Debian's polyglot is not installed (scripts/test.sh installs it)";

// Empty when polyglot is not installed (Debian puts it in /usr/games).
inline QString polyglot_program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("polyglot"));
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("polyglot"), {"/usr/games"}) : found;
}
