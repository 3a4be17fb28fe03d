#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Decodes UTF-8 that arrives in pieces. Ill-formed input never fails: each maximal subpart of an
// ill-formed sequence becomes one U+FFFD, as the Unicode Standard recommends, and a byte-order mark
// stays in the text as U+FEFF. A sequence cut off at the end of a piece is held back until the next
// piece completes it, so a character split between two reads still comes out whole.
class Utf8StreamDecoder {
public:
    QString decode(QByteArrayView bytes);
    // Ends the stream: a sequence still held back can no longer complete and becomes one U+FFFD.
    QString finish();

private:
    QByteArray held_back;
};

// The whole input in one piece.
QString decode_utf8(QByteArrayView bytes);
