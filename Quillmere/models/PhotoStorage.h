#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>

class ModelContext;
class PhotoWarmup;

// The journal's photos: a file per photo in Documents/Photos, which every
// screen reads, and a PhotoAsset record per photo in the store. The files are
// a cache of the records: missing ones are written back at start-up (warmup)
// or when a screen needs one (materializePhoto). Main thread only.
//
// Photo files are their owner's alone (0600, in owner-only folders).
//
// Photo names come from stored data, so a name is used as a path only when it
// is one plain file-name component (Paths::isPlainFileName); any other name
// counts as missing.
class PhotoStorage {
public:
    PhotoStorage() = delete;

    // Empty until the launch task sets it; while empty only files are touched.
    static ModelContext* modelContext();
    static void setModelContext(ModelContext* context);

    // Documents/Photos, created (with its parents, owner-only) on every read.
    static QString photosDirectory();
    // Whether `name` is one a photo saved here gets: "<UUID>.<extension>".
    static bool isPhotoFileName(const QString& name);
    // Removes the temporary files a photo write left in `directory` when the
    // app crashed before the rename, if made before `before`. Any thread.
    static int removeLeftovers(const QString& directory, const QDateTime& before);

    // Stores the bytes as a new photo "<UUID>.<fileExtension>"; returns its
    // name, or none when the file could not be written.
    static std::optional<QString> savePhoto(const QByteArray& data, const QString& fileExtension);
    static void deletePhoto(const QString& name);
    // Writes the first record of that name to `destinationPath`.
    static void materializePhoto(const QString& name, const QString& destinationPath);
    // Writes out the file of every record that has none, before returning.
    static void warmup();
    // The same in the background, in batches (see PhotoWarmup); the start
    // never waits for it. None when there is no context.
    static PhotoWarmup* startWarmup();

    // The on-demand pattern of every screen that shows a photo: the photo's
    // path, materialised from its record first when the file is missing; none
    // when there is still no file (or the name is not a plain file name).
    static std::optional<QString> localPhotoPath(const QString& name);

private:
    static QPointer<ModelContext> s_modelContext;
};
