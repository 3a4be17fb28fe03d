// Bytes made fit for a line of UTF-8: move tokens show every byte outside printable ASCII as \xNN, names keep
// their UTF-8 characters but never a byte that would split a line or is no character.
#include "input/printable.h"

#include <QtTest>

using namespace zbook;

class TestPrintable : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the input, then what printable_name() and printable() must return for it; Qt
    // Test runs names_and_tokens() once per row because of the _data suffix.
    void names_and_tokens_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("ASCII") << QByteArray("games/a b.pgn") << QByteArray("games/a b.pgn")
                               << QByteArray("games/a b.pgn");
        // The only row where the two results differ. The literal is split after \xA4 because a hex
        // escape takes in every hex digit after it, and the f of "fer" is one.
        QTest::newRow("UTF-8 of two, three and four bytes")
            << QByteArray("Sch\xC3\xA4" "fer \xE2\x99\x9E \xF0\x9F\x98\x80") << QByteArray("Sch\xC3\xA4" "fer \xE2\x99\x9E \xF0\x9F\x98\x80")
            << QByteArray("Sch\\xC3\\xA4fer \\xE2\\x99\\x9E \\xF0\\x9F\\x98\\x80");
        QTest::newRow("a newline and a tab") << QByteArray("a\nb\tc\r") << QByteArray("a\\x0Ab\\x09c\\x0D")
                                             << QByteArray("a\\x0Ab\\x09c\\x0D");
        // The length 5 keeps the NUL and the c, which a length found by searching for the NUL
        // would drop.
        QTest::newRow("DEL and NUL") << QByteArray("a\x7F" "b\0c", 5) << QByteArray("a\\x7Fb\\x00c")
                                     << QByteArray("a\\x7Fb\\x00c");
        QTest::newRow("Latin-1") << QByteArray("J\xF6rg.pgn") << QByteArray("J\\xF6rg.pgn") << QByteArray("J\\xF6rg.pgn");
        // E2 opens a character of three bytes, but only two are there.
        QTest::newRow("a cut character") << QByteArray("a\xE2\x99") << QByteArray("a\\xE2\\x99")
                                         << QByteArray("a\\xE2\\x99");
        QTest::newRow("a lone continuation byte") << QByteArray("\x80" "a") << QByteArray("\\x80a") << QByteArray("\\x80a");
        // Decoded loosely, C0 AF gives 2F, the slash, which UTF-8 allows only as one byte.
        QTest::newRow("an overlong slash") << QByteArray("\xC0\xAF") << QByteArray("\\xC0\\xAF") << QByteArray("\\xC0\\xAF");
        // These bytes would decode to U+D800.
        QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("\\xED\\xA0\\x80")
                                     << QByteArray("\\xED\\xA0\\x80");
        // These would decode to U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QByteArray("\\xF4\\x90\\x80\\x80")
                                       << QByteArray("\\xF4\\x90\\x80\\x80");
        // U+0085 and U+2028 are valid UTF-8, yet names escape them too, since they break a line.
        QTest::newRow("line breaks of Unicode") << QByteArray("a\xC2\x85" "b\xE2\x80\xA8" "c")
                                                << QByteArray("a\\xC2\\x85b\\xE2\\x80\\xA8c")
                                                << QByteArray("a\\xC2\\x85b\\xE2\\x80\\xA8c");
    }

    void names_and_tokens()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, token);
        QCOMPARE(QByteArray::fromStdString(printable_name(bytes.toStdString())), name);
        QCOMPARE(QByteArray::fromStdString(printable(bytes.toStdString())), token);
    }
};

QTEST_GUILESS_MAIN(TestPrintable)
#include "test_printable.moc"
