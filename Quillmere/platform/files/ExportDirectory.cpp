#include "platform/files/ExportDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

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

int removeRenderLeftovers(const QDateTime& before) {
    static const QString prefix = QStringLiteral(".render-");
    int removed = 0;
    const QFileInfoList folders = QDir(path()).entryInfoList(
        {prefix + QLatin1Char('*')},
        QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        const QString uuid = folder.fileName().mid(prefix.size());
        if (QUuid::fromString(uuid).isNull() ||
            uuid != QUuid::fromString(uuid).toString(QUuid::WithoutBraces))
            continue;
        if (folder.lastModified() < before && QDir(folder.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace ExportDirectory
