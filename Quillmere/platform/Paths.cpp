/*
 * Derives the app's folders from Qt's standard locations. The documents folder and the default
 * store both sit under the application data folder, and these functions only build paths: none of
 * them creates a directory.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace Paths {

QString applicationSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString documentsDirectory() {
    return applicationSupportDirectory() + QStringLiteral("/Documents");
}

QString cachesDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString temporaryDirectory() {
    return QDir::tempPath();
}

QString defaultStorePath() {
    return applicationSupportDirectory() + QStringLiteral("/default.store");
}

} // namespace Paths
