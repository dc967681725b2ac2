/*
 * Keeps each photo as a file and, when a context is set, as a store record under the same name.
 * Saving writes the file before the record, and a lookup rebuilds a missing file from its record.
 * The context is shared static state, which each function that needs it tests for null first.
 */
#include "models/PhotoStorage.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include "models/PhotoAsset.h"
#include "models/PhotoWarmup.h"
#include "platform/Log.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

// A QPointer turns null when the context is destroyed, so late calls fall back to files alone.
QPointer<ModelContext> PhotoStorage::s_modelContext;

namespace {

// None means the fetch gave no result and an empty list means no record matched; callers here
// treat both as nothing to do.
std::optional<QList<PhotoAsset*>> assetsNamed(ModelContext* context, const QString& name) {
    FetchDescriptor<PhotoAsset> descriptor;
    descriptor.predicate = [name](const PhotoAsset& asset) { return asset.id() == name; };
    return context->fetch(descriptor);
}

} // namespace

ModelContext* PhotoStorage::modelContext() {
    return s_modelContext;
}

void PhotoStorage::setModelContext(ModelContext* context) {
    s_modelContext = context;
}

QString PhotoStorage::photosDirectory() {
    const QString path = Paths::documentsDirectory() + QStringLiteral("/Photos");
    QDir().mkpath(path);
    return path;
}

std::optional<QString> PhotoStorage::savePhoto(const QByteArray& data,
                                               const QString& fileExtension) {
    // For "jpg" this gives 36 upper-case UUID characters plus ".jpg", 40 in all.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QLatin1Char('.') + fileExtension;
    QString error;
    // The UUID part is always plain, so only the extension can fail this test, as "a/b" would by
    // adding a folder.
    if (!Paths::isPlainFileName(name)) {
        Log::printLine(
            QStringLiteral("保存本地照片失败: 无效的文件扩展名 “%1”").arg(fileExtension));
        return std::nullopt;
    }
    // The file comes first: if it can't be written, no record is inserted and the caller gets
    // none.
    if (!AtomicFile::write(photosDirectory() + QLatin1Char('/') + name, data, &error)) {
        Log::printLine(QStringLiteral("保存本地照片失败: ") + error);
        return std::nullopt;
    }
    // From here the photo exists as a file, so a failed store save is only logged and the name is
    // still returned.
    if (ModelContext* context = s_modelContext) {
        context->insert(std::make_unique<PhotoAsset>(name, data));
        if (!context->save())
            Log::printLine(QStringLiteral("保存 PhotoAsset 到 SQLite 失败: ") +
                           context->lastError());
    }
    return name;
}

void PhotoStorage::deletePhoto(const QString& name) {
    if (Paths::isPlainFileName(name)) {
        QFile file(photosDirectory() + QLatin1Char('/') + name);
        if (file.exists() && !file.remove())
            Log::printLine(
                QStringLiteral("删除本地照片失败 [%1]: %2").arg(name, file.errorString()));
    }
    // The record has to go as well as the file, or the next lookup or warmup would write the photo
    // back. This also runs when the file was absent or couldn't be removed.
    ModelContext* context = s_modelContext;
    if (!context)
        return;
    const std::optional<QList<PhotoAsset*>> assets = assetsNamed(context, name);
    if (!assets || assets->isEmpty())
        return;
    context->remove(assets->first());
    context->save();
}

void PhotoStorage::materializePhoto(const QString& name, const QString& destinationPath) {
    ModelContext* context = s_modelContext;
    if (!context || !Paths::isPlainFileName(name))
        return;
    const std::optional<QList<PhotoAsset*>> assets = assetsNamed(context, name);
    if (!assets || assets->isEmpty())
        return;
    QString error;
    const std::optional<QByteArray> bytes = assets->first()->readData(&error);
    // Reading and writing share one error string: if the read fails the write is skipped, so the
    // log shows the reason for whichever step failed.
    if (!bytes || !AtomicFile::write(destinationPath, *bytes, &error))
        Log::printLine(QStringLiteral("按需材料化 PhotoAsset 失败 [%1]: %2").arg(name, error));
}

void PhotoStorage::warmup() {
    if (ModelContext* context = s_modelContext)
        PhotoWarmup::runNow(context, photosDirectory());
}

// The context owns the returned object, which also deletes itself when done, so callers must not
// delete it or keep a bare pointer past its finished signal.
PhotoWarmup* PhotoStorage::startWarmup() {
    ModelContext* context = s_modelContext;
    return context ? PhotoWarmup::start(context, photosDirectory()) : nullptr;
}

std::optional<QString> PhotoStorage::localPhotoPath(const QString& name) {
    if (!Paths::isPlainFileName(name))
        return std::nullopt;
    const QString path = photosDirectory() + QLatin1Char('/') + name;
    if (!QFile::exists(path))
        materializePhoto(name, path);
    // materializePhoto() returns nothing, so looking for the file again is how its failure is
    // noticed.
    if (!QFile::exists(path))
        return std::nullopt;
    return path;
}
