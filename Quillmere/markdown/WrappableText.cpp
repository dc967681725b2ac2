#include "markdown/WrappableText.h"

#include <algorithm>

#include <QTextBoundaryFinder>

namespace {

constexpr QChar kZeroWidthSpace(0x200B);

// Whether a space may go before position `at` without splitting what is
// drawn as one character (a surrogate pair, a mark, a joined emoji).
bool isClusterStart(const QString& text, qsizetype at) {
    const QChar here = text.at(at);
    const QChar before = text.at(at - 1);
    if (here.isLowSurrogate() || here.isMark() || before.isHighSurrogate())
        return false;
    const char16_t code = here.unicode();
    const bool joins = code == 0x200D || (code >= 0xFE00 && code <= 0xFE0F);
    return !joins && before.unicode() != 0x200D;
}

} // namespace

WrappableText WrappableText::of(const QString& text) {
    WrappableText result;
    result.m_text = text;
    result.m_shown = text;
    if (text.size() <= kLongRun)
        return result;
    // Runs between two break opportunities, the start and the end of the text included.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    qsizetype runStart = 0;
    while (runStart < text.size()) {
        qsizetype runEnd = finder.toNextBoundary();
        if (runEnd < 0)
            runEnd = text.size();
        if (runEnd - runStart > kLongRun) {
            qsizetype last = runStart;
            for (qsizetype at = runStart + kStep; at < runEnd; ++at) {
                if (at - last >= kStep && isClusterStart(text, at)) {
                    result.m_breaks.append(int(at));
                    last = at;
                }
            }
        }
        runStart = runEnd;
    }
    if (result.m_breaks.isEmpty())
        return result;
    QString shown;
    shown.reserve(text.size() + result.m_breaks.size());
    qsizetype from = 0;
    for (const int at : result.m_breaks) {
        shown.append(QStringView(text).mid(from, at - from));
        shown.append(kZeroWidthSpace);
        from = at;
    }
    shown.append(QStringView(text).mid(from));
    result.m_shown = std::move(shown);
    return result;
}

WrappableText WrappableText::left(qsizetype shownLength) const {
    WrappableText result;
    result.m_text = m_text.left(textPosition(int(shownLength)));
    result.m_shown = m_shown.left(shownLength);
    // The i-th space is shown at m_breaks[i] + i.
    for (qsizetype i = 0; i < m_breaks.size() && m_breaks[i] + i < shownLength; ++i)
        result.m_breaks.append(m_breaks[i]);
    return result;
}

int WrappableText::shownPosition(int index) const {
    const auto breaksUpTo = std::upper_bound(m_breaks.cbegin(), m_breaks.cend(), index);
    return index + int(breaksUpTo - m_breaks.cbegin());
}

int WrappableText::textPosition(int shownIndex) const {
    // The i-th space (from 0) is shown at m_breaks[i] + i.
    int low = 0;
    int high = int(m_breaks.size());
    while (low < high) {
        const int middle = (low + high) / 2;
        if (m_breaks[middle] + middle < shownIndex)
            low = middle + 1;
        else
            high = middle;
    }
    return shownIndex - low;
}
