/*
 * Builds one printable command line: the program and each argument are quoted separately, then
 * joined with single spaces, so spaces inside an argument stay within its quotes.
 */
#include "command_line.h"

namespace {

QString quoted_element(const QString &element)
{
    const bool enclosed = element.isEmpty() || element.contains(QLatin1Char(' ')) || element.contains(QLatin1Char('\t'));
    QString written;
    if (enclosed)
        written += QLatin1Char('"');
    // Backslashes only need escaping where a quote follows them, so count a run until we know.
    qsizetype backslashes = 0;
    for (const QChar ch : element) {
        if (ch == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // The run is doubled and one more backslash escapes the quote, so one backslash before a
        // quote becomes three.
        if (ch == QLatin1Char('"'))
            written += QString(2 * backslashes + 1, QLatin1Char('\\')) + QLatin1Char('"');
        else
            written += QString(backslashes, QLatin1Char('\\')) + ch;
        backslashes = 0;
    }
    written += QString(enclosed ? 2 * backslashes : backslashes, QLatin1Char('\\'));
    if (enclosed)
        written += QLatin1Char('"');
    return written;
}

} // namespace

QString command_for_log(const QString &program, const QStringList &arguments)
{
    QStringList written{quoted_element(program)};
    for (const QString &argument : arguments)
        written << quoted_element(argument);
    return written.join(QLatin1Char(' '));
}
