/*
 * Gathers the tensors of a model folder into one name lookup. open() picks the weight files and
 * passes each to addFile(), which opens it and enters its tensors in the shared index; a name may
 * occur only once across all files. The index holds pointers obtained from the opened files, and
 * the store keeps those files for as long as it lives. A failure at any file gives up the whole
 * store, so callers get either a complete one or nullptr with a reason.
 */
#include "llm/WeightStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>

namespace {

const QString kIndexName = QStringLiteral("model.safetensors.index.json");

// A shard must be a plain file in the model folder: the index is outside input.
bool isPlainShardName(const QString& name) {
    // The name is later joined to the folder path, so separators are refused: "sub/a.safetensors"
    // fails although its ending is right, while "a.safetensors" passes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) && name.endsWith(QLatin1String(".safetensors"));
}

} // namespace

// Needs a non-null error. After false the index may already hold names from the file being
// dropped, so the store must be discarded, as open() does.
bool WeightStore::addFile(const QString& path, QString* error) {
    auto file = SafeTensorsFile::open(path, error);
    if (!file)
        return false;
    for (const QString& name : file->names()) {
        if (m_index.contains(name)) {
            *error = QStringLiteral("张量 \"%1\" 出现在多个权重文件中").arg(name);
            return false;
        }
        m_index.insert(name, file->find(name));
    }
    // Comes after the loop because the move empties `file`. The vector holds pointers, so its
    // growth does not move the file objects themselves.
    m_files.push_back(std::move(file));
    return true;
}

std::unique_ptr<WeightStore> WeightStore::open(const QString& directory,
                                               QString* errorDescription) {
    QString scratch;
    // The code below writes through error without testing it, so a caller's null is replaced by a
    // local string.
    QString* error = errorDescription ? errorDescription : &scratch;
    const QDir dir(directory);
    std::unique_ptr<WeightStore> store(new WeightStore);

    // An index that exists is binding: if it is unreadable or invalid, loading fails rather than
    // falling back to the other layouts below.
    if (dir.exists(kIndexName)) {
        QFile indexFile(dir.filePath(kIndexName));
        if (!indexFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("无法读取 %1: %2").arg(kIndexName, indexFile.errorString());
            return nullptr;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(indexFile.readAll(), &parseError);
        const QJsonValue weightMap = document.object().value(QStringLiteral("weight_map"));
        // A failed parse yields an empty document, whose missing weight_map reads as undefined, so
        // both conditions can be tested after the lookup.
        if (parseError.error != QJsonParseError::NoError || !weightMap.isObject()) {
            *error = QStringLiteral("%1 无效: 缺少 weight_map").arg(kIndexName);
            return nullptr;
        }
        // tensor name -> shard, grouped by shard so each file opens once
        QMap<QString, QStringList> tensorsByShard;
        const QJsonObject map = weightMap.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString shard = it.value().toString();
            // toString() gives an empty string for a value that is not a string; the type test
            // rejects it explicitly.
            if (!it.value().isString() || !isPlainShardName(shard)) {
                *error =
                    QStringLiteral("%1 无效: 张量 \"%2\" 的文件名不可用").arg(kIndexName, it.key());
                return nullptr;
            }
            tensorsByShard[shard] << it.key();
        }
        if (tensorsByShard.isEmpty()) {
            *error = QStringLiteral("%1 无效: weight_map 为空").arg(kIndexName);
            return nullptr;
        }
        for (auto it = tensorsByShard.cbegin(); it != tensorsByShard.cend(); ++it) {
            if (!store->addFile(dir.filePath(it.key()), error))
                return nullptr;
            // addFile() has just appended this shard, so back() is the file whose names are
            // checked. Looking in the file rather than in the merged index catches a tensor that
            // the index assigns to the wrong shard.
            const SafeTensorsFile& file = *store->m_files.back();
            for (const QString& name : it.value()) {
                if (!file.find(name)) {
                    *error = QStringLiteral("权重文件 %1 中没有索引列出的张量 \"%2\"")
                                 .arg(it.key(), name);
                    return nullptr;
                }
            }
        }
        return store;
    }

    if (dir.exists(QStringLiteral("model.safetensors"))) {
        if (!store->addFile(dir.filePath(QStringLiteral("model.safetensors")), error))
            return nullptr;
        return store;
    }

    // Sorting by name makes the load order, and so which file a duplicate is reported for, the
    // same on each run.
    const QStringList files =
        dir.entryList({QStringLiteral("*.safetensors")}, QDir::Files | QDir::Readable, QDir::Name);
    if (files.isEmpty()) {
        *error = QStringLiteral("模型文件夹中没有权重文件 (*.safetensors)");
        return nullptr;
    }
    for (const QString& name : files) {
        if (!store->addFile(dir.filePath(name), error))
            return nullptr;
    }
    return store;
}

std::optional<std::vector<float>> WeightStore::loadFloatVector(const QString& name, int64_t size,
                                                               QString* errorDescription) const {
    QString scratch;
    QString* error = errorDescription ? errorDescription : &scratch;
    const TensorView* tensor = find(name);
    if (!tensor) {
        *error = QStringLiteral("模型缺少张量 %1").arg(name);
        return std::nullopt;
    }
    if (!tensor->isFloat()) {
        *error = QStringLiteral("张量 %1 的数据类型 %2 不受支持")
                     .arg(name, tensorDTypeName(tensor->dtype));
        return std::nullopt;
    }
    // The shape must be exactly one dimension: for size 8, [8] passes but [1, 8] is refused
    // although it holds as many values.
    if (tensor->shape != std::vector<int64_t>{size}) {
        *error = QStringLiteral("张量 %1 的形状 %2 与配置不符 (应为 [%3])")
                     .arg(name, tensor->shapeText())
                     .arg(size);
        return std::nullopt;
    }
    return tensor->toFloats();
}

// Returns null for an unknown name. The pointer must not be used after the store is gone.
const TensorView* WeightStore::find(const QString& name) const {
    return m_index.value(name, nullptr);
}

QStringList WeightStore::names() const {
    // QHash returns its keys in no fixed order, so sorting keeps the result stable.
    QStringList names = m_index.keys();
    names.sort();
    return names;
}
