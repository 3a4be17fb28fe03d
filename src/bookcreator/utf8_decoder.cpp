#include "utf8_decoder.h"

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

struct LeadByte {
    int continuation_bytes;
    unsigned char second_min, second_max; // narrower than 80..BF after E0, ED, F0 and F4
};

// The well-formed byte sequences of the Unicode Standard, by their first byte. Bytes that can never
// begin a character (80..C1, F5..FF) have no entry.
bool lead_byte(unsigned char byte, LeadByte &lead)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        lead = {1, 0x80, 0xBF};
    else if (byte == 0xE0)
        lead = {2, 0xA0, 0xBF};
    else if (byte == 0xED)
        lead = {2, 0x80, 0x9F};
    else if (byte >= 0xE1 && byte <= 0xEF)
        lead = {2, 0x80, 0xBF};
    else if (byte == 0xF0)
        lead = {3, 0x90, 0xBF};
    else if (byte == 0xF4)
        lead = {3, 0x80, 0x8F};
    else if (byte >= 0xF1 && byte <= 0xF3)
        lead = {3, 0x80, 0xBF};
    else
        return false;
    return true;
}

void append_code_point(QString &text, char32_t code_point)
{
    if (code_point < 0x10000) {
        text += QChar(char16_t(code_point));
    } else {
        text += QChar(QChar::highSurrogate(code_point));
        text += QChar(QChar::lowSurrogate(code_point));
    }
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    QByteArray joined;
    if (!held_back.isEmpty()) {
        joined = held_back;
        joined.append(bytes);
        bytes = joined;
        held_back.clear();
    }

    QString text;
    text.reserve(bytes.size());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while (at < size) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        if (first < 0x80) {
            text += QChar(char16_t(first));
            ++at;
            continue;
        }
        LeadByte lead;
        if (!lead_byte(first, lead)) {
            text += QChar(REPLACEMENT);
            ++at;
            continue;
        }
        char32_t code_point = first & (0x3F >> lead.continuation_bytes);
        qsizetype taken = 1;
        bool complete = true;
        for (; taken <= lead.continuation_bytes; ++taken) {
            if (at + taken == size) {
                complete = false;
                break;
            }
            const auto next = static_cast<unsigned char>(bytes[at + taken]);
            const unsigned char min = taken == 1 ? lead.second_min : 0x80;
            const unsigned char max = taken == 1 ? lead.second_max : 0xBF;
            if (next < min || next > max) {
                complete = false;
                break;
            }
            code_point = (code_point << 6) | (next & 0x3F);
        }
        if (complete) {
            append_code_point(text, code_point);
        } else if (at + taken == size) {
            // A valid beginning cut off by the end of this piece: the next piece may complete it.
            held_back = bytes.sliced(at).toByteArray();
        } else {
            // The maximal subpart ends before the offending byte, which starts afresh.
            text += QChar(REPLACEMENT);
        }
        at += taken;
    }
    return text;
}

QString Utf8StreamDecoder::finish()
{
    if (held_back.isEmpty())
        return {};
    held_back.clear();
    return QString(QChar(REPLACEMENT));
}

QString decode_utf8(QByteArrayView bytes)
{
    Utf8StreamDecoder decoder;
    QString text = decoder.decode(bytes);
    return text + decoder.finish();
}
