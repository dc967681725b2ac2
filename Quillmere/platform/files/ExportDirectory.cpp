#include "platform/files/ExportDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/files/Paths.h"

namespace ExportDirectory {

QString path() {
    const QString folder = Paths::cachesDirectory() + QStringLiteral("/Exports");
    // Only a real folder of ours: a link put in its place is not followed.
    const QFileInfo info(folder);
    if (info.isSymLink())
        QFile::remove(folder);
    if (!info.isDir() || info.isSymLink())
        QDir().mkpath(folder);
    // Owner-only, so no other user can read the exports or plant files under
    // their names.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

QString filePath(const QString& fileName) {
    if (!Paths::isPlainFileName(fileName))
        return {};
    return path() + QLatin1Char('/') + fileName;
}

} // namespace ExportDirectory
