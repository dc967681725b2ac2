#pragma once

#include <memory>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "llm/SafeTensorsFile.h"

// The .safetensors files of a model folder as one set of named tensors: the
// shards model.safetensors.index.json lists, or else every .safetensors file
// in the folder. Files stay mapped, not read.
class SourceWeights {
public:
    static std::unique_ptr<SourceWeights> open(const QString& directory, QString* errorDescription);

    const TensorView* find(const QString& name) const { return m_index.value(name); }
    QStringList names() const { return m_index.keys(); }
    QStringList filePaths() const;
    int64_t totalBytes() const;

private:
    SourceWeights() = default;

    std::vector<std::unique_ptr<SafeTensorsFile>> m_files;
    QHash<QString, const TensorView*> m_index;
};
