#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "llm/gguf/GgmlType.h"

// Writes a GGUF (version 3) file in one pass: first every metadata entry and
// every tensor's name, type and shape are declared, which fixes the layout
// and the file's exact size; then the header goes out and the tensors'
// data follow one by one, in the declared order, in pieces of any size, so
// no tensor has to be held whole. Everything is little-endian; tensor data
// starts on 32-byte boundaries.
class GgufWriter {
public:
    static constexpr uint32_t kVersion = 3;
    static constexpr int64_t kAlignment = 32;

    // Receives the file's bytes in order; false stops the writing.
    using Sink = std::function<bool(const char* data, int64_t size)>;

    void addUInt32(const QByteArray& key, uint32_t value);
    void addInt32(const QByteArray& key, int32_t value);
    void addFloat32(const QByteArray& key, float value);
    void addBool(const QByteArray& key, bool value);
    void addString(const QByteArray& key, const QByteArray& value);
    void addInt32Array(const QByteArray& key, std::span<const int32_t> values);
    void addFloat32Array(const QByteArray& key, std::span<const float> values);
    void addBoolArray(const QByteArray& key, const std::vector<bool>& values);
    void addStringArray(const QByteArray& key, const QList<QByteArray>& values);

    // `shape` lists dimensions outermost first ([rows, columns]), as the
    // weights are described elsewhere; GGUF stores them innermost first.
    void addTensor(const QByteArray& name, GgmlType type, const std::vector<int64_t>& shape);

    int metadataCount() const { return m_metadataCount; }
    int tensorCount() const { return int(m_tensors.size()); }
    int64_t headerSize() const; // up to where the first tensor's data starts
    int64_t fileSize() const;   // the whole file
    int64_t tensorDataSize(int index) const { return m_tensors[size_t(index)].size; }
    int64_t tensorOffset(int index) const { return m_tensors[size_t(index)].offset; }

    // Writes the header; after it, writeData() for each tensor in turn.
    bool writeHeader(const Sink& sink);
    // The next bytes of the tensors' data: padding goes in by itself once a
    // tensor is complete. False when more bytes arrive than were declared or
    // the sink fails.
    bool writeData(const Sink& sink, const char* data, int64_t size);
    bool isComplete() const { return m_current >= m_tensors.size(); }

private:
    struct Tensor {
        QByteArray name;
        GgmlType type;
        std::vector<int64_t> shape;
        int64_t size = 0;   // bytes of data
        int64_t offset = 0; // from the start of the data section
    };

    void beginEntry(const QByteArray& key, uint32_t valueType);
    void beginArray(const QByteArray& key, uint32_t elementType, uint64_t count);
    bool pad(const Sink& sink, int64_t bytes);

    QByteArray m_metadata; // the entries, serialised
    int m_metadataCount = 0;
    std::vector<Tensor> m_tensors;
    int64_t m_dataSize = 0;
    size_t m_current = 0;  // tensor being written
    int64_t m_written = 0; // of its bytes
};
