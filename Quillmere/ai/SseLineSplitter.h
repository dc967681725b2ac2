#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>

// Splits a byte stream that arrives in arbitrary chunks into whole lines.
// A line ends at LF, CR LF or CR (a CR LF split between two chunks is still
// one ending). Lines stay bytes: text is decoded only once a line is whole, so
// a character split between chunks comes out intact. A byte order mark that
// begins the stream is not part of its first line.
class SseLineSplitter {
public:
    void append(const QByteArray& chunk);

    // The next whole line without its ending. The view stays valid until the
    // next append().
    std::optional<QByteArrayView> nextLine();

    // Bytes of the line not yet whole.
    qsizetype pendingSize() const { return m_buffer.size() - m_start; }

    // At the end of the stream: the unterminated rest, if any, is the last line.
    std::optional<QByteArrayView> takeRest();

private:
    void skipLineFeedAfterCarriageReturn();
    // The first line loses a byte order mark.
    QByteArrayView withoutMark(QByteArrayView line);

    QByteArray m_buffer;
    qsizetype m_start = 0;          // first byte of the current line
    qsizetype m_scanned = 0;        // bytes before this hold no line ending of the current line
    bool m_pendingLineFeed = false; // the last line ended in CR at the end of a chunk
    bool m_firstLine = true;
};
