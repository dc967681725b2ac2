/*
 * Reads a blob's whole file into memory; a null blob gives empty bytes without touching the disk.
 */
#include "store/ExternalBlob.h"

#include <QFile>

std::optional<QByteArray> ExternalBlob::read(QString* errorDescription) const {
    if (m_path.isEmpty())
        return QByteArray();
    QFile file(m_path);
    const auto failed = [&]() -> std::optional<QByteArray> {
        if (errorDescription)
            *errorDescription =
                QStringLiteral("无法读取文件 “%1”: %2").arg(m_path, file.errorString());
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return failed();
    // Taken before reading, so that a file cut short meanwhile counts as a failure, not as shorter
    // bytes.
    const qint64 expected = file.size();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != expected)
        return failed();
    return bytes;
}
