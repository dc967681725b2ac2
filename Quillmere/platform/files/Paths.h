#pragma once

#include <QString>

// The app's folders. Documents is private to the app (not the user's own
// Documents folder): photos live in its "Photos" sub-folder.
namespace Paths {

QString applicationSupportDirectory(); // <AppDataLocation>, holds the store
QString documentsDirectory();          // <AppDataLocation>/Documents
QString cachesDirectory();             // <CacheLocation>
QString temporaryDirectory();          // QDir::tempPath()

// The store file the app opens at start-up.
QString defaultStorePath();

// Whether `name` is one plain file-name component, safe to append to a
// folder: not empty, not "." or "..", no slash, backslash or NUL.
bool isPlainFileName(const QString& name);

} // namespace Paths
