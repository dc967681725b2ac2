/*
 * Opens a model folder's weight files and merges their tensors into one lookup by name. open()
 * takes the file list from the index if there is one, otherwise from a directory scan, then opens
 * each file and records its tensors. It is all or nothing: the first failure sets the error text
 * and returns null, and the files opened so far are released with the partial object.
 */
#include "llm/gguf/SourceWeights.h"

#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

const QString kIndexName = QStringLiteral("model.safetensors.index.json");

// The shard names an index lists, each a plain file name in the folder.
std::optional<QStringList> indexedFiles(const QDir& dir, QString* error) {
    QFile index(dir.filePath(kIndexName));
    if (!index.open(QIODevice::ReadOnly) || index.size() > 64 * 1024 * 1024) {
        *error = QStringLiteral("无法读取 %1").arg(kIndexName);
        return std::nullopt;
    }
    // Malformed JSON or a missing map turns into an empty object here, and is caught below as an
    // empty set of names.
    const QJsonObject map = QJsonDocument::fromJson(index.readAll())
                                .object()
                                .value(QStringLiteral("weight_map"))
                                .toObject();
    QSet<QString> names;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString name = it.value().toString();
        // A value that is not a string converts to an empty name and is refused too. Barring
        // slashes and leading dots keeps names such as "../x" from leading out of the folder.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) ||
            name.startsWith(QLatin1Char('.'))) {
            *error = QStringLiteral("%1 无效").arg(kIndexName);
            return std::nullopt;
        }
        // Many tensors share a shard, so the set keeps each file name once.
        names.insert(name);
    }
    if (names.isEmpty()) {
        *error = QStringLiteral("%1 无效").arg(kIndexName);
        return std::nullopt;
    }
    QStringList files = names.values();
    // A QSet has no fixed order; sorting makes the order of opening the same on every run.
    files.sort();
    return files;
}

} // namespace

std::unique_ptr<SourceWeights> SourceWeights::open(const QString& directory,
                                                   QString* errorDescription) {
    QString scratch;
    // Lets the code below write errors without checking whether the caller passed null.
    QString* error = errorDescription ? errorDescription : &scratch;
    const QDir dir(directory);
    QStringList files;
    // An index that exists is binding: if it is unusable, open() fails instead of falling back to
    // the scan.
    if (dir.exists(kIndexName)) {
        const auto listed = indexedFiles(dir, error);
        if (!listed)
            return nullptr;
        files = *listed;
    } else {
        files = dir.entryList({QStringLiteral("*.safetensors")}, QDir::Files, QDir::Name);
    }
    if (files.isEmpty()) {
        *error = QStringLiteral("模型文件夹中没有 .safetensors 权重");
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<SourceWeights> weights(new SourceWeights);
    for (const QString& name : files) {
        auto file = SafeTensorsFile::open(dir.filePath(name), error);
        if (!file)
            return nullptr;
        for (const QString& tensor : file->names()) {
            if (weights->m_index.contains(tensor)) {
                *error = QStringLiteral("张量 %1 出现在多个文件中").arg(tensor);
                return nullptr;
            }
            // The index stores a bare pointer obtained from the file, so the file must be kept as
            // long as the index; moving its unique_ptr below leaves the object where it is.
            weights->m_index.insert(tensor, file->find(tensor));
        }
        weights->m_files.push_back(std::move(file));
    }
    return weights;
}

QStringList SourceWeights::filePaths() const {
    QStringList paths;
    for (const auto& file : m_files)
        paths << file->path();
    return paths;
}

int64_t SourceWeights::totalBytes() const {
    int64_t total = 0;
    for (const auto& file : m_files)
        total += file->fileSize();
    return total;
}
