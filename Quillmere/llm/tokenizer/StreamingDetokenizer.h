#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>

class Tokenizer;

// Turns generated token ids into text pieces as they come. A character whose
// UTF-8 bytes are split over several tokens (Chinese, emoji) is held back
// until its last byte arrives, so no piece ever carries a broken character
// and no byte is lost. Special tokens are not shown. The tokenizer must
// outlive this object.
class StreamingDetokenizer {
public:
    explicit StreamingDetokenizer(const Tokenizer& tokenizer);

    // The text that `id` completes (often empty while a character is open).
    QString push(int32_t id);
    // Whatever is still held back, at the end of the stream. Bytes that never
    // formed a character come out as U+FFFD; only they ever do.
    QString flush();

    // Decodes the complete characters at the front of `bytes` and removes
    // them; an unfinished character at the end stays. Invalid bytes become
    // one U+FFFD per maximal invalid sequence, as the Unicode standard
    // recommends.
    static QString takeCompleteText(QByteArray& bytes);

private:
    const Tokenizer& m_tokenizer;
    QByteArray m_pending;
};
