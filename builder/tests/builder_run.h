#pragma once
// For the tests that run the builder executable: its run, the files it reads and writes, and Debian's polyglot,
// an outside reader of our books.
#include <QtTest>

#include <algorithm>
#include <map>
#include <vector>

// The builder under test is the one built beside the tests (ZBOOK_BUILDER_EXE) unless ZBOOK_BUILDER_COMMAND holds a
// command line that starts another: the Windows builder under Wine (scripts/windows.sh), as in
// `wine64 build-windows/bin/ZELKOR-Book-Builder.exe`. The same tests then check it with the same expected bytes, and
// what only Windows does.
inline bool windows_builder()
{
    return !qEnvironmentVariableIsEmpty("ZBOOK_BUILDER_COMMAND");
}

// The Windows builder takes no POSIX signals.
constexpr const char *NO_SIGNALS_THERE =
    "the builder of ZBOOK_BUILDER_COMMAND (the Windows one, under Wine) takes no POSIX signals";

// The program under test is the one built beside the tests unless the environment variable holds a command line
// that starts another.
inline void start_program(QProcess &process, const char *variable, const QString &built, const QStringList &args)
{
    QStringList command = qEnvironmentVariableIsEmpty(variable) ? QStringList{built}
                                                                : QProcess::splitCommand(qEnvironmentVariable(variable));
    const QString program = command.takeFirst();
    process.start(program, command + args);
}

inline void start_builder(QProcess &process, const QStringList &args)
{
    start_program(process, "ZBOOK_BUILDER_COMMAND", QStringLiteral(ZBOOK_BUILDER_EXE), args);
}

struct Run {
    int exit_code = -1;
    QString out;
    QString err;
};

// A started program's run, once it ends; a crash or a hang leaves exit_code at -1.
inline Run finish_run(QProcess &process)
{
    Run run;
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exit_code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The builder prints something in every run (its settings, its usage, or an error), so a run under
// ZBOOK_BUILDER_COMMAND that printed nothing never got as far as the builder (Wine's own messages are off): it is
// started once more. Once in about ten runs of the Windows tests, a case that exits 1 came back with an empty
// standard error.
inline Run run_builder(const QStringList &args)
{
    for (int attempt = 1;; ++attempt) {
        QProcess process;
        start_builder(process, args);
        Run run = finish_run(process);
        if (!windows_builder() || attempt == 2 || !run.out.isEmpty() || !run.err.isEmpty())
            return run;
        qWarning("the builder of ZBOOK_BUILDER_COMMAND printed nothing: started once more");
    }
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

// What a build tells of its input, without the lines that name its options or time it.
inline QString told_of_input(const QString &out)
{
    QStringList lines = out.split('\n').mid(1);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) {
                                   return line.startsWith("Progress: ") || line.startsWith("Elapsed: ");
                               }),
                lines.end());
    return lines.join('\n');
}

constexpr const char *NO_POLYGLOT = "Debian's polyglot is not installed (scripts/test.sh installs it)";

// Empty when polyglot is not installed (Debian puts it in /usr/games).
inline QString polyglot_program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("polyglot"));
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("polyglot"), {"/usr/games"}) : found;
}

struct BookMove {
    quint16 move;
    quint16 weight;
};

// A book's entries by key, in the file's order, read here byte by byte.
inline std::map<quint64, std::vector<BookMove>> book_by_key(const QByteArray &book)
{
    std::map<quint64, std::vector<BookMove>> moves;
    const auto field = [&](int at, int bytes) {
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | quint8(book[at + i]);
        return value;
    };
    for (int at = 0; at + 16 <= book.size(); at += 16)
        moves[field(at, 8)].push_back({quint16(field(at + 8, 2)), quint16(field(at + 10, 2))});
    return moves;
}
