/*
 * Cuts buffered stream bytes into lines without copying them out. append() adds a chunk,
 * nextLine() is then called until it returns nothing, and takeRest() hands over what is left when
 * the stream ends. The offsets m_start and m_scanned move through the one buffer, with m_scanned
 * never behind m_start, so a long unfinished line is not searched again from its beginning.
 */
#include "ai/SseLineSplitter.h"

#include <algorithm>
#include <cstring>
#include <utility>

void SseLineSplitter::append(const QByteArray& chunk) {
    if (m_start >= m_buffer.size()) {
        // Everything read: share the chunk instead of copying it.
        m_buffer = chunk;
        m_start = 0;
        m_scanned = 0;
        return;
    }
    // Lines already handed out are cut off here, and both offsets shift by the same amount to keep
    // pointing at the same bytes.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(chunk);
}

// With "a\r" and then "\nb\n", the first chunk yields "a" and sets the flag; the LF opening the
// second is skipped here, so "b" follows without an empty line between.
void SseLineSplitter::skipLineFeedAfterCarriageReturn() {
    if (!m_pendingLineFeed || m_start >= m_buffer.size())
        return;
    m_pendingLineFeed = false;
    if (m_buffer.at(m_start) == '\n') {
        ++m_start;
        m_scanned = std::max(m_scanned, m_start);
    }
}

std::optional<QByteArrayView> SseLineSplitter::nextLine() {
    skipLineFeedAfterCarriageReturn();
    const char* data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    const qsizetype from = std::max(m_scanned, m_start);
    if (from >= size)
        return std::nullopt;

    const char* end = data + size;
    const char* lineFeed = static_cast<const char*>(std::memchr(data + from, '\n', size - from));
    // A CR counts only before the first LF: in "a\rb\n" the CR at 1 beats the LF at 3, giving "a"
    // and then "b".
    const char* searchEnd = lineFeed ? lineFeed : end;
    const char* carriageReturn =
        static_cast<const char*>(std::memchr(data + from, '\r', searchEnd - (data + from)));
    const char* ending = carriageReturn ? carriageReturn : lineFeed;
    if (!ending) {
        m_scanned = size;
        return std::nullopt;
    }

    const QByteArrayView line = withoutMark({data + m_start, ending - (data + m_start)});
    qsizetype next = (ending - data) + 1;
    if (*ending == '\r') {
        if (next < size) {
            if (data[next] == '\n')
                ++next;
        } else {
            m_pendingLineFeed = true;
        }
    }
    m_start = next;
    m_scanned = next;
    return line;
}

std::optional<QByteArrayView> SseLineSplitter::takeRest() {
    skipLineFeedAfterCarriageReturn();
    if (m_start >= m_buffer.size())
        return std::nullopt;
    const QByteArrayView rest =
        withoutMark({m_buffer.constData() + m_start, m_buffer.size() - m_start});
    m_start = m_buffer.size();
    m_scanned = m_start;
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

// The exchange clears the flag on the first call, so the same bytes at the start of a later line
// are kept as text.
QByteArrayView SseLineSplitter::withoutMark(QByteArrayView line) {
    if (!std::exchange(m_firstLine, false))
        return line;
    constexpr QByteArrayView mark("\xEF\xBB\xBF");
    return line.startsWith(mark) ? line.sliced(mark.size()) : line;
}
