/*
 * Creates or removes a standard folder and moves the process into a temporary one; isValid() is
 * true only if all of that worked.
 */
#include "FileDialogStart.h"

#include <QDir>

FileDialogStart::FileDialogStart(QStandardPaths::StandardLocation location, bool folderExists)
    : m_folder(QStandardPaths::writableLocation(location)), m_folderExists(folderExists),
      m_before(QDir::currentPath()) {
    // Never the tester's own folder: the sandbox's home holds it.
    if (!m_folder.startsWith(QDir::homePath() + QLatin1Char('/')))
        return;
    // removeRecursively() also succeeds when the folder is already missing.
    const bool ready = folderExists ? QDir().mkpath(m_folder) : QDir(m_folder).removeRecursively();
    m_valid = ready && m_elsewhere.isValid() && QDir::setCurrent(m_elsewhere.path());
}

FileDialogStart::~FileDialogStart() {
    // Runs before the members are destroyed, so the process has left the temporary folder when
    // that is deleted.
    QDir::setCurrent(m_before);
}

QString FileDialogStart::expectedFolder() const {
    return m_folderExists ? m_folder : QDir::homePath();
}
