#include "platform/PlainTextMirror.h"

#include <algorithm>

namespace {

constexpr QChar kParagraphBreak(0x2029);
// What Qt's editors insert for Shift+Return.
constexpr QChar kLineSeparator(0x2028);

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == kParagraphBreak;
}

} // namespace

QString PlainTextMirror::documentForm(const QString& text) {
    QString raw;
    raw.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i; // CR LF is one break
        raw.append(isLineBreak(c) ? kParagraphBreak : c);
    }
    return raw;
}

void PlainTextMirror::reset(const QString& text) {
    m_text = text;
    m_raw = documentForm(text);
}

qsizetype PlainTextMirror::textIndex(qsizetype rawIndex) const {
    qsizetype index = 0;
    for (qsizetype raw = 0; raw < rawIndex && index < m_text.size(); ++raw) {
        if (m_text.at(index) == QLatin1Char('\r') && index + 1 < m_text.size() &&
            m_text.at(index + 1) == QLatin1Char('\n'))
            ++index;
        ++index;
    }
    return index;
}

void PlainTextMirror::documentChanged(const QString& rawDocumentText, qsizetype editStart) {
    if (rawDocumentText == m_raw)
        return;
    // The edit is the stretch between the common beginning and the common
    // end, which begins no later than where the document says it did.
    const qsizetype shorter = std::min(m_raw.size(), rawDocumentText.size());
    const qsizetype prefixLimit = editStart >= 0 ? std::min(shorter, editStart) : shorter;
    qsizetype prefix = 0;
    while (prefix < prefixLimit && m_raw.at(prefix) == rawDocumentText.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && m_raw.at(m_raw.size() - 1 - suffix) ==
                                            rawDocumentText.at(rawDocumentText.size() - 1 - suffix))
        ++suffix;

    QString inserted = rawDocumentText.mid(prefix, rawDocumentText.size() - suffix - prefix);
    // Every line break the user types or pastes is a line feed, Shift+Return
    // included: Markdown and the exports know no other.
    inserted.replace(kParagraphBreak, QLatin1Char('\n'));
    inserted.replace(kLineSeparator, QLatin1Char('\n'));
    const qsizetype from = textIndex(prefix);
    const qsizetype to = textIndex(m_raw.size() - suffix);
    m_text = m_text.left(from) + inserted + m_text.mid(to);
    m_raw = rawDocumentText;
}
