/*
 * Checks the single line of text that command_for_log() makes from a program and its arguments.
 * Each row gives both and the exact line expected, and one test function compares them. The rows
 * cover three rules that act together: which elements are enclosed in double quotes, how a quote
 * inside an element is escaped, and when backslashes are doubled. The program goes through the
 * same enclosing rule as the arguments.
 */
#include "command_line.h"

#include <QtTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void quoting_data();
    void quoting();
};

// Defined out of the class: moc misreads raw strings that hold a double quote.
void TestCommandLine::quoting_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default options: nothing enclosed, single spaces")
        << QString(R"(C:\tools\ZELKOR-Book-Builder.exe)")
        << QStringList{"--pgn", R"(C:\games\a.pgn)", "--output", R"(output\opening.bin)", "--max-ply", "16",
                       "--min-count", "2", "--normalize", "cap"}
        << QString(R"(C:\tools\ZELKOR-Book-Builder.exe --pgn C:\games\a.pgn --output output\opening.bin)"
                   R"( --max-ply 16 --min-count 2 --normalize cap)");
    // No separator is left behind the program when nothing follows it.
    QTest::newRow("no arguments") << QString("builder") << QStringList{} << QString("builder");
    QTest::newRow("program in a folder with a space is enclosed")
        << QString(R"(C:\Program Files\ZELKOR-Book-Builder.exe)") << QStringList{"--only-white"}
        << QString(R"("C:\Program Files\ZELKOR-Book-Builder.exe" --only-white)");

    // Which elements are enclosed.
    QTest::newRow("space") << QString("p") << QStringList{"a b"} << QString(R"(p "a b")");
    QTest::newRow("tab") << QString("p") << QStringList{"a\tb"} << QString("p \"a\tb\"");
    // An empty element is written as a pair of quotes, since otherwise it would vanish from the
    // line and the arguments after it would seem to move up.
    QTest::newRow("empty element") << QString("p") << QStringList{"", "x", ""} << QString(R"(p "" x "")");
    QTest::newRow("empty program") << QString() << QStringList{"x"} << QString(R"("" x)");
    // Only a space, a tab or emptiness leads to enclosing. Line feed, carriage return, vertical
    // tab and no-break space are copied as they are.
    QTest::newRow("other white space does not enclose")
        << QString("p") << QStringList{"a\nb", "a\rb", "a\vb", QString::fromUtf8("a\u00A0b")}
        << QString("p a\nb a\rb a\vb ") + QString::fromUtf8("a\u00A0b");
    QTest::newRow("other characters are copied")
        << QString("p") << QStringList{QString::fromUtf8("&|<>^%!'*?é♞")}
        << QString("p ") + QString::fromUtf8("&|<>^%!'*?é♞");

    // Double quotes and the backslashes before them.
    QTest::newRow("quote alone does not enclose") << QString("p") << QStringList{R"(a"b)"} << QString(R"(p a\"b)");
    QTest::newRow("only a quote") << QString("p") << QStringList{R"(")"} << QString(R"(p \")");
    // Backslashes directly before a quote are doubled and one more escapes the quote, so n become
    // 2n + 1: one gives three here, and two give five in the next row.
    QTest::newRow("one backslash before a quote") << QString("p") << QStringList{R"(a\"b)"} << QString(R"(p a\\\"b)");
    QTest::newRow("two backslashes before a quote")
        << QString("p") << QStringList{R"(a\\"b)"} << QString(R"(p a\\\\\"b)");
    // Both rules meet here: the quotes around hi gain one backslash each, while those around x
    // already have one and end up with three. The last quote added closes the element and is not
    // escaped.
    QTest::newRow("quotes in an enclosed element")
        << QString("p") << QStringList{R"(say "hi" \"x\")"} << QString(R"(p "say \"hi\" \\\"x\\\"")");
    QTest::newRow("quote and line feed, nothing enclosed")
        << QString("p") << QStringList{"a\"\nb"} << QString("p a\\\"\nb");

    // Backslashes before anything else, and at the end.
    QTest::newRow("backslashes before other characters are copied")
        << QString(R"(\\server\share\b.exe)") << QStringList{R"(a\\\b)"} << QString(R"(\\server\share\b.exe a\\\b)");
    // No closing quote follows, so the backslash stays single.
    QTest::newRow("trailing backslash, not enclosed") << QString("p") << QStringList{R"(C:\out\)"}
                                                      << QString(R"(p C:\out\)");
    // The closing quote comes right after the backslash, which would escape it if left single. One
    // becomes two here, and two become four in the next row.
    QTest::newRow("trailing backslash, enclosed")
        << QString("p") << QStringList{R"(C:\my out\)"} << QString(R"(p "C:\my out\\")");
    QTest::newRow("trailing backslashes, enclosed")
        << QString("p") << QStringList{R"(a b\\)"} << QString(R"(p "a b\\\\")");
    QTest::newRow("only backslashes") << QString("p") << QStringList{R"(\\)"} << QString(R"(p \\)");
    // Enclosing alone doubles nothing; a backslash must stand before a quote or at the end.
    QTest::newRow("backslashes inside an enclosed element stay single")
        << QString("p") << QStringList{R"(C:\a b\c)"} << QString(R"(p "C:\a b\c")");
}

void TestCommandLine::quoting()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(command_for_log(program, arguments), expected);
}

// Runs without any application object, so command_for_log() has to work without one.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
