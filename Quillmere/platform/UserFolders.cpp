/*
 * Picks a starting folder for file dialogs by asking Qt for the standard locations and taking the
 * first that is a folder on disk.
 */
#include "platform/UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace UserFolders {

namespace {

QString existingOrHome(QStandardPaths::StandardLocation location) {
    for (const QString& folder : QStandardPaths::standardLocations(location)) {
        if (QFileInfo(folder).isDir())
            return folder;
    }
    // Reached also when Qt lists no location at all.
    return QDir::homePath();
}

} // namespace

QString pictures() {
    return existingOrHome(QStandardPaths::PicturesLocation);
}

QString documents() {
    return existingOrHome(QStandardPaths::DocumentsLocation);
}

} // namespace UserFolders
