/*
 * Writes a whole file through QSaveFile, so the target keeps its old content until commit()
 * renames the finished temporary file over it.
 */
#include "platform/AtomicFile.h"

#include <QSaveFile>

namespace AtomicFile {

bool write(const QString& path, const QByteArray& data, QString* errorDescription) {
    QSaveFile file(path);
    const bool ok =
        file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    if (!ok && errorDescription)
        *errorDescription = QStringLiteral("无法写入文件 “%1”: %2").arg(path, file.errorString());
    return ok;
}

} // namespace AtomicFile
