#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Files the app writes (photos, blobs, exports) go through here, so a crash
// or a full disk never leaves a truncated file that later looks complete.
namespace AtomicFile {

// Who may read a new file: as the umask says (a replaced file keeps its
// permissions), or its owner alone (0600), for the journal's own files.
enum class Access { Usual, OwnerOnly };

// Writes `data` to `path` through a temporary file, flushed to the disk, and
// a rename. Every step is checked: on failure (a short write on a full disk
// included) no temporary file is left and the function returns false with the
// reason in `errorDescription` (when given). The target is unchanged, unless
// only the last step failed: flushing the folder so that the rename is durable.
bool write(const QString& path, const QByteArray& data, QString* errorDescription = nullptr,
           Access access = Access::Usual);

struct Item {
    QString path;
    QByteArray data;
};

// Writes several files of one folder as write() does, with one flush of the
// disk for all of them instead of one per file. Returns, per item in order,
// an empty string for a file written or the reason it was not.
QList<QString> writeMany(const QList<Item>& items, Access access = Access::Usual);

// The file a temporary file of write() was for ("a.jpg" for
// "a.jpg.tmp3fa9c2e1"); empty when `fileName` is not one. A crash between
// the write and the rename leaves such a file behind.
QString temporaryFileTarget(const QString& fileName);

} // namespace AtomicFile
