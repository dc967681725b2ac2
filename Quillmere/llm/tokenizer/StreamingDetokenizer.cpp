#include "llm/tokenizer/StreamingDetokenizer.h"

#include "llm/tokenizer/Tokenizer.h"

namespace {

// Length of the well-formed sequence starting at `data[i]`: > 0 when complete,
// 0 when it is a valid but unfinished prefix that runs into the end, and -n
// for an invalid maximal sequence of n bytes (Unicode Table 3-7).
int sequenceAt(const uint8_t* data, qsizetype size, qsizetype i) {
    const uint8_t lead = data[i];
    if (lead < 0x80)
        return 1;
    int length = 0;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + k >= size)
            return 0;
        const uint8_t byte = data[i + k];
        const bool ok = k == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
        if (!ok)
            return -k;
    }
    return length;
}

// The bytes as text, a leading U+FEFF included (QString::fromUtf8 drops it).
QString decodeExactly(const char* bytes, qsizetype size) {
    QString text;
    while (size >= 3 && QByteArrayView(bytes, 3) == "\xEF\xBB\xBF") {
        text += QChar(0xFEFF);
        bytes += 3;
        size -= 3;
    }
    return text + QString::fromUtf8(bytes, size);
}

} // namespace

StreamingDetokenizer::StreamingDetokenizer(const Tokenizer& tokenizer) : m_tokenizer(tokenizer) {}

QString StreamingDetokenizer::takeCompleteText(QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString text;
    qsizetype runStart = 0; // start of the current run of valid bytes
    qsizetype i = 0;
    while (i < size) {
        const int length = sequenceAt(data, size, i);
        if (length > 0) {
            i += length;
            continue;
        }
        if (length == 0)
            break; // unfinished character: keep it for the next token
        text += decodeExactly(bytes.constData() + runStart, i - runStart);
        text += QChar::ReplacementCharacter;
        i += -length;
        runStart = i;
    }
    text += decodeExactly(bytes.constData() + runStart, i - runStart);
    bytes.remove(0, i);
    return text;
}

QString StreamingDetokenizer::push(int32_t id) {
    if (m_tokenizer.isSpecial(id))
        return {};
    m_pending += m_tokenizer.tokenBytes(id);
    return takeCompleteText(m_pending);
}

QString StreamingDetokenizer::flush() {
    QString text = takeCompleteText(m_pending);
    if (!m_pending.isEmpty()) {
        // The stream ended inside a character.
        text += QChar::ReplacementCharacter;
        m_pending.clear();
    }
    return text;
}
