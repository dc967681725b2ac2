#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include "llm/gguf/GgmlType.h"

// What a GGUF file's header declares: its metadata and its tensors.
struct GgufHeader {
    struct Tensor {
        QByteArray name;
        uint32_t type = 0;          // a GgmlType value, or another ggml type
        std::vector<int64_t> shape; // outermost first ([rows, columns])
        int64_t offset = 0;         // from dataOffset
    };

    uint32_t version = 0;
    // Scalars as numbers, booleans or strings; arrays as lists (numbers,
    // booleans or QByteArray strings), or null when only counted.
    QHash<QByteArray, QVariant> metadata;
    QHash<QByteArray, int64_t> arrayLengths;
    std::vector<Tensor> tensors;
    int64_t alignment = 32;
    int64_t dataOffset = 0; // where the data section starts in the file

    const Tensor* find(const QByteArray& name) const;
};

// Reads and checks a GGUF file's header: every length and count is checked
// against the bytes that are there, so a damaged file gives an error, never
// a read out of bounds or a huge allocation.
class GgufReader {
public:
    // Whether long arrays (a vocabulary) are read into lists or only counted.
    enum class Arrays { read, counted };

    static std::optional<GgufHeader> read(const QString& path, QString* errorDescription,
                                          Arrays arrays = Arrays::read);
    static std::optional<GgufHeader> parse(const QByteArray& bytes, QString* errorDescription,
                                           Arrays arrays = Arrays::read);

    // Bytes of a tensor's data (0 for a type this code does not know).
    static int64_t dataSize(const GgufHeader::Tensor& tensor);
};
