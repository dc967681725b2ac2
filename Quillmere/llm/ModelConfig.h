#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

// Group-wise affine quantisation as the 4-bit repositories store it:
// w = scale · q + bias per group of `groupSize` inputs, q packed `bits` wide.
struct QuantizationScheme {
    int groupSize = 64;
    int bits = 4;
    friend bool operator==(const QuantizationScheme&, const QuantizationScheme&) = default;
};

struct RopeScaling {
    enum class Kind { none, linear, llama3 };
    Kind kind = Kind::none;
    double factor = 1.0;
    double lowFreqFactor = 1.0;
    double highFreqFactor = 4.0;
    int originalMaxPositionEmbeddings = 8192;
};

// The parts of a model's config.json the decoder needs. Every dimension comes
// from the file; fields the ecosystem treats as optional get its defaults.
struct ModelConfig {
    enum class Architecture { llama, qwen2 };

    Architecture architecture = Architecture::llama;
    QString modelType;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int numHiddenLayers = 0;
    int numAttentionHeads = 0;
    int numKeyValueHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    int maxPositionEmbeddings = 0;
    double rmsNormEps = 1e-6;
    double ropeTheta = 10000.0;
    RopeScaling ropeScaling;
    // Unset: decided by whether the weights carry lm_head.
    std::optional<bool> tieWordEmbeddings;
    bool attentionQkvBias = false; // q/k/v projections carry an additive bias
    bool attentionOutBias = false; // o projection carries one too
    std::optional<QuantizationScheme> quantization;
    // Per-module exceptions ("model.layers.0.mlp.down_proj"): another scheme, or
    // none for a module left in floating point.
    QHash<QString, std::optional<QuantizationScheme>> quantizationOverrides;
    std::vector<int> eosTokenIds;
    std::optional<int> bosTokenId;

    // The family a config.json "model_type" names; nullopt for one not supported,
    // with unsupportedArchitectureText() as the reason.
    static std::optional<Architecture> architectureFor(const QString& modelType);
    static QString unsupportedArchitectureText(const QString& modelType);
    // Why a config.json names no model this runtime can run (no JSON object,
    // no model_type, an unsupported one); empty when it names one. Looks only
    // at the model type, so a download can refuse a model before its weights.
    static QString architectureProblem(const QByteArray& json);

    static std::optional<ModelConfig> parse(const QByteArray& json, QString* errorDescription);
    static std::optional<ModelConfig> load(const QString& path, QString* errorDescription);

    // The quantisation of one module (path without ".weight").
    std::optional<QuantizationScheme> quantizationFor(const QString& modulePath) const;

    int queryDim() const { return numAttentionHeads * headDim; }
    int keyValueDim() const { return numKeyValueHeads * headDim; }
};
