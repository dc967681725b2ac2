#pragma once

#include <QByteArray>
#include <optional>

// Photo bytes that say which save made them and how long they are, so a
// file found after a crash can be checked whole without knowing its name.
namespace CrashPayload {

inline QByteArray make(int index) {
    // 64-bit: the child's save indices go into the millions.
    const int size = 8 * 1024 + int((qint64(index) * 7919) % (32 * 1024));
    QByteArray bytes = "PHOTO " + QByteArray::number(index) + ' ' + QByteArray::number(size) + '\n';
    quint32 state = quint32(index) * 2654435761u + 1;
    bytes.reserve(size);
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        bytes.append(char(state >> 24));
    }
    return bytes;
}

// The save that made these bytes, when they are one of its payloads whole.
inline std::optional<int> check(const QByteArray& bytes) {
    const qsizetype lineEnd = bytes.indexOf('\n');
    const QList<QByteArray> header = bytes.left(lineEnd).split(' ');
    if (lineEnd < 0 || header.size() != 3 || header[0] != "PHOTO")
        return std::nullopt;
    bool ok = false;
    const int index = header[1].toInt(&ok);
    if (!ok || make(index) != bytes)
        return std::nullopt;
    return index;
}

} // namespace CrashPayload
