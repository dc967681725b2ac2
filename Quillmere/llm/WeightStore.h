#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "llm/SafeTensorsFile.h"

// All tensors of a model folder: one model.safetensors, or the shards that
// model.safetensors.index.json lists in its weight_map, or (without either)
// every *.safetensors file in the folder.
class WeightStore {
public:
    static std::unique_ptr<WeightStore> open(const QString& directory, QString* errorDescription);

    const TensorView* find(const QString& name) const;
    // The float tensor `name` of shape [size] as f32; nullopt (with the
    // reason) when it is missing or of another type or shape.
    std::optional<std::vector<float>> loadFloatVector(const QString& name, int64_t size,
                                                      QString* errorDescription) const;
    QStringList names() const;
    int fileCount() const { return int(m_files.size()); }

private:
    WeightStore() = default;
    bool addFile(const QString& path, QString* error);

    std::vector<std::unique_ptr<SafeTensorsFile>> m_files;
    QHash<QString, const TensorView*> m_index;
};
