#include "platform/ExportDirectory.h"

#include <QDir>
#include <QTemporaryDir>

#include "platform/Paths.h"

namespace ExportDirectory {

QString path() {
    // QTemporaryDir makes the folder with a random name and owner-only access,
    // so no other user can read the exports or plant files under their names.
    static QTemporaryDir folder(Paths::temporaryDirectory() +
                                QStringLiteral("/quillmere-export-XXXXXX"));
    return folder.path();
}

QString filePath(const QString& fileName) {
    if (!Paths::isPlainFileName(fileName))
        return {};
    return path() + QLatin1Char('/') + fileName;
}

} // namespace ExportDirectory
