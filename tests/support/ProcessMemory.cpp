/*
 * Finds one field in the kernel's status text and converts its kB figure to bytes.
 */
#include "ProcessMemory.h"

#include <QByteArray>
#include <QFile>

qint64 ProcessMemory::statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon stops a field from matching a longer name that begins alike.
    const QByteArray heading = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(heading)) // "VmRSS:     12345 kB"
            return line.mid(heading.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
