#pragma once

#include <QByteArray>
#include <QString>

// Files the app writes (photos, blobs, exports) go through here, so a crash
// never leaves a truncated file that later looks complete.
namespace AtomicFile {

// Writes `data` to `path` through a temporary file and a rename. On failure
// returns false and puts the reason into `errorDescription` (when given).
bool write(const QString& path, const QByteArray& data, QString* errorDescription = nullptr);

} // namespace AtomicFile
