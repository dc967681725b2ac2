#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "llm/ModelConfig.h"

#include "ggml-cpp.h"

class SourceWeights;
struct TensorView;

// How one tensor of the GGUF file is made from the source weights.
struct GgufTensorSource {
    enum class Kind {
        packed4,     // 4-bit groups of a multiple of 32, re-packed as Q4_1 blocks
        dequantized, // other group-quantised weights, written as f16 values
        floatMatrix, // a float matrix, copied in its own type
        floatVector, // a float vector, written as f32
        constant,    // values made here (RoPE frequency factors)
    };

    QByteArray name;
    ggml_type type = GGML_TYPE_F32;
    std::vector<int64_t> shape; // [rows, columns] or [size]
    Kind kind = Kind::floatVector;
    const TensorView* weight = nullptr;
    const TensorView* scales = nullptr; // group-quantised sources
    const TensorView* biases = nullptr;
    int bits = 0;
    int groupSize = 0;
    float addend = 0;          // added to each value (Gemma 2 and 3 store norm gains less one)
    int interleaveHeads = 0;   // >0: rows of each of this many heads reordered (see below)
    std::vector<float> values; // Kind::constant

    int64_t rows() const { return shape.size() == 2 ? shape[0] : 1; }
    int64_t columns() const { return shape.back(); }
    int64_t byteSize() const;
    // The source row that output row `row` holds. llama.cpp rotates llama's
    // query and key dimensions in adjacent pairs where the checkpoints pair
    // dimension i with i + head_dim/2, so those rows are interleaved per head.
    int64_t sourceRow(int64_t row) const;
};

// Everything the GGUF of a model holds: its metadata and the list of its
// tensors, each tied to where its values come from. Made from the parsed
// config and the source tensors' headers alone, before any weight is read,
// so every name, shape and type is checked first and the output size is
// known exactly.
class GgufModelPlan {
public:
    static std::optional<GgufModelPlan> make(const ModelConfig& config,
                                             const SourceWeights& weights, const QString& modelName,
                                             QString* errorDescription);

    const std::vector<GgufTensorSource>& tensors() const { return m_tensors; }
    QByteArray architecture() const { return m_architecture; }
    // The file's header as ggml writes it: the metadata, and every tensor's
    // name, type, shape and place in the data section, in the plan's order.
    gguf_context_ptr header() const;

private:
    GgufModelPlan() = default;
    void declareVocabulary(gguf_context* header) const;

    ModelConfig m_config;
    QByteArray m_architecture;
    QByteArray m_name;
    std::vector<GgufTensorSource> m_tensors;
};
