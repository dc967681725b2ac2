#pragma once

#include <cstddef>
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

// The parts of a model's config.json that converting its weights to GGUF
// and running it need. Every dimension comes from the file; fields the
// ecosystem treats as optional get its defaults.
struct ModelConfig {
    // llama, qwen2; gemma2; gemma3 ("gemma3_text", or the text model of a
    // multimodal "gemma3"); gemma4 (the text model of "gemma4", "gemma4_text").
    enum class Architecture { llama, qwen2, gemma2, gemma3, gemma4 };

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

    // Gemma. Layer kinds: sliding-window attention (local RoPE) or global.
    std::vector<bool> slidingLayers; // per layer
    int slidingWindow = 0;           // keys visible to a query, itself included
    double ropeLocalTheta = 10000.0; // sliding layers; ropeTheta is the global one
    // Global layers rotate only this fraction of each head's pairs (Gemma 4's
    // "proportional" RoPE); the frequencies keep the full head's exponent.
    double globalPartialRotary = 1.0;
    double queryPreAttentionScalar = 0; // scores scaled by its -1/2 power; 0: none (1.0)
    double attentionSoftcap = 0;        // 0: none
    double finalLogitSoftcap = 0;       // 0: none
    int globalHeadDim = 0;              // Gemma 4 global layers; 0: headDim
    int numKvSharedLayers = 0;          // the last layers reuse earlier layers' keys and values
    int hiddenSizePerLayerInput = 0;    // per-layer embeddings; 0: none
    int vocabSizePerLayerInput = 0;
    bool useDoubleWideMlp = false; // the KV-shared layers have twice the intermediate size
    // Set when num_key_value_heads was left out (Gemma 4): taken from the weights.
    bool keyValueHeadsFromWeights = false;

    bool isGemma() const {
        return architecture == Architecture::gemma2 || architecture == Architecture::gemma3 ||
               architecture == Architecture::gemma4;
    }
    bool isSliding(int layer) const {
        return size_t(layer) < slidingLayers.size() && slidingLayers[size_t(layer)];
    }
    int headDimOf(int layer) const {
        return !isSliding(layer) && globalHeadDim > 0 ? globalHeadDim : headDim;
    }
    int firstSharedLayer() const { return numHiddenLayers - numKvSharedLayers; }
    bool ownsKeyValues(int layer) const { return layer < firstSharedLayer(); }
    // The layer whose keys and values `layer` attends over: itself, or for a
    // shared layer the last layer of the same kind that has its own.
    int keyValueSourceOf(int layer) const;
    int intermediateSizeOf(int layer) const {
        return useDoubleWideMlp && !ownsKeyValues(layer) ? 2 * intermediateSize : intermediateSize;
    }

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

    int queryDim() const { return numAttentionHeads * headDim; }
    int keyValueDim() const { return numKeyValueHeads * headDim; }
};
