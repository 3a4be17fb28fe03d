/*
 * Checks UTF-8 decoding both in one call, through decode_utf8, and in pieces, through
 * Utf8StreamDecoder. The results are compared as lists of hexadecimal code points, so that
 * replacement characters and invisible characters show up in failure messages. The whole-input
 * table fixes how many replacements ill-formed bytes give. The piecewise tests then take
 * decode_utf8 as their reference and cut the same bytes at every position, and a last test follows
 * what the stream decoder holds back between calls.
 */
#include "utf8_decoder.h"

#include <QtTest>

namespace {

// Code points as four or more hex digits, the way the Unicode Standard's tables write them.
QString code_points(const QString &text)
{
    QStringList written;
    // toUcs4 joins surrogate pairs, so F0908080 is written as 10000 and not as two halves. Padding
    // affects short values alone: 41 becomes 0041, while 10FFFF stays as it is.
    for (const char32_t code_point : text.toUcs4())
        written << QString::number(code_point, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return written.join(QLatin1Char(' '));
}

} // namespace

class TestUtf8Decoder : public QObject {
    Q_OBJECT

private slots:
    void whole_input_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ascii and NUL") << QByteArray::fromHex("41007F") << "0041 0000 007F";
        // The smallest and largest code point of each length, with D7FF and E000 on either side of
        // the surrogate range. fromHex skips the spaces.
        QTest::newRow("boundaries of each length")
            << QByteArray::fromHex("C280 DFBF E0A080 ED9FBF EE8080 EFBFBF F0908080 F48FBFBF")
            << "0080 07FF 0800 D7FF E000 FFFF 10000 10FFFF";
        QTest::newRow("byte-order mark is kept") << QByteArray::fromHex("EFBBBF61EFBBBF") << "FEFF 0061 FEFF";

        // The Unicode Standard's examples for U+FFFD substitution of maximal subparts.
        QTest::newRow("standard: mixed example")
            << QByteArray::fromHex("61F18080E180C262806380BF64")
            << "0061 FFFD FFFD FFFD 0062 FFFD 0063 FFFD FFFD 0064";
        // After E0 the next byte must be at least A0, and after F0 at least 90. Here 80 and 81
        // follow, so no lead byte gets a partner and each of the eight bytes is replaced
        // separately.
        QTest::newRow("standard: non-shortest forms")
            << QByteArray::fromHex("C0AFE080BFF0818241") << "FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD 0041";
        // ED may be followed by 80 to 9F only, since higher values would encode surrogates. ED A0
        // 80 therefore gives three replacements, not one.
        QTest::newRow("standard: surrogates")
            << QByteArray::fromHex("EDA080EDBFBFEDAF41") << "FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD 0041";
        QTest::newRow("standard: other ill-formed sequences")
            << QByteArray::fromHex("F4919293FF4180BF42") << "FFFD FFFD FFFD FFFD FFFD 0041 FFFD FFFD 0042";
        // E180, E2, F09192 and F1BF are each a valid beginning cut short, so nine bytes give four
        // replacements before the 41.
        QTest::newRow("standard: truncated sequences")
            << QByteArray::fromHex("E180E2F09192F1BF41") << "FFFD FFFD FFFD FFFD 0041";

        QTest::newRow("above U+10FFFF") << QByteArray::fromHex("F4908080 F5808080 FF")
                                        << "FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD";
        QTest::newRow("overlong two-byte forms") << QByteArray::fromHex("C080C1BF") << "FFFD FFFD FFFD FFFD";
        QTest::newRow("lone continuation bytes") << QByteArray::fromHex("80BF41") << "FFFD FFFD 0041";
        QTest::newRow("truncated at the end, one replacement each")
            << QByteArray::fromHex("41E282") << "0041 FFFD";
        QTest::newRow("truncated four-byte at the end") << QByteArray::fromHex("F09F98") << "FFFD";
        // The byte that breaks a sequence is not swallowed: C2 is replaced, and C3 then starts a
        // new character with A9.
        QTest::newRow("lead byte followed by a lead byte") << QByteArray::fromHex("C2C3A9") << "FFFD 00E9";
    }

    void whole_input()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(code_points(decode_utf8(bytes)), expected);
    }

    // However the bytes are cut into pieces, the text is the same as decoding them whole.
    void pieces_give_the_whole_text_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("valid characters of every length")
            << QByteArray::fromHex("61C3A9E29C93F09F9880EFBBBF62");
        QTest::newRow("standard's mixed example") << QByteArray::fromHex("61F18080E180C262806380BF64");
        QTest::newRow("ill-formed tails") << QByteArray::fromHex("E180E2F09192F1BF41EDA080F4908080");
    }

    void pieces_give_the_whole_text()
    {
        QFETCH(QByteArray, bytes);
        const QString whole = decode_utf8(bytes);

        // The cut runs from 0 up to and including the size, so the first or the second piece is
        // empty at the ends.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            Utf8StreamDecoder decoder;
            QString text = decoder.decode(bytes.first(cut));
            text += decoder.decode(bytes.sliced(cut));
            // Without this, an input that ends in an unfinished sequence would lack its last
            // replacement.
            text += decoder.finish();
            QVERIFY2(text == whole, qPrintable(QString("cut at %1: %2").arg(cut).arg(code_points(text))));
        }

        // Here a four-byte character is spread over four calls, which a single cut cannot test.
        Utf8StreamDecoder byte_by_byte;
        QString text;
        for (const char byte : bytes)
            text += byte_by_byte.decode(QByteArrayView(&byte, 1));
        text += byte_by_byte.finish();
        QCOMPARE(code_points(text), code_points(whole));
    }

    void held_back_bytes()
    {
        // One decoder serves the whole test, so the order matters: each step relies on the one
        // before it having left nothing held back.
        Utf8StreamDecoder decoder;
        QCOMPARE(decoder.decode(QByteArray::fromHex("41E282")), QStringLiteral("A"));
        QCOMPARE(code_points(decoder.decode(QByteArray::fromHex("AC"))), QStringLiteral("20AC"));

        // A held-back beginning that the next piece does not continue is one replacement, and the
        // next piece's own bytes are decoded afresh.
        QCOMPARE(decoder.decode(QByteArray::fromHex("F09F")), QString());
        QCOMPARE(code_points(decoder.decode(QByteArray::fromHex("41"))), QStringLiteral("FFFD 0041"));

        // At the end, whatever is still held back becomes one replacement, once.
        QCOMPARE(decoder.decode(QByteArray::fromHex("E282")), QString());
        QCOMPARE(code_points(decoder.finish()), QStringLiteral("FFFD"));
        QCOMPARE(decoder.finish(), QString());
        // A lone continuation byte shows that finish cleared the state. Had E282 still been held,
        // AC would have completed it to 20AC.
        QCOMPARE(code_points(decoder.decode(QByteArray::fromHex("AC"))), QStringLiteral("FFFD"));
    }
};

QTEST_APPLESS_MAIN(TestUtf8Decoder)
#include "test_utf8_decoder.moc"
