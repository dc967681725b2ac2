/*
 * Builds the app's paths as strings from the locations Qt reports; nothing here creates a folder.
 */
#include "platform/files/Paths.h"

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

// Just the exact names "." and ".." are refused, so "..a" passes. The backslash is refused too,
// although Linux allows it in a file name.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

} // namespace Paths
