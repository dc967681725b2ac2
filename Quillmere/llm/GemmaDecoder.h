#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QString>

#include "llm/KVCache.h"
#include "llm/LinearWeights.h"
#include "llm/ModelConfig.h"
#include "llm/kernels/PackedActivations.h"

class ThreadPool;
class WeightStore;

// The text decoder of the Gemma generations (gemma2, gemma3, gemma4 E2B/E4B):
// scaled embeddings, four RMSNorms per block (gain 1 + w, or w for Gemma 4),
// GeGLU MLP, NEOX RoPE with its own base on sliding-window and global layers,
// grouped-query attention with the generation's extras: attention and final
// soft-caps (2), query/key norms (3, 4), value norm, per-layer head sizes,
// "proportional" RoPE on global layers, per-layer embeddings, key/value
// sharing across the last layers, the double-wide MLP and layer scalars (4).
// Vision and audio towers are never loaded. Not thread-safe.
class GemmaDecoder {
public:
    // Reads the weights `config` names from `store` (which must outlive the
    // decoder), checking every shape; fills in what the config left to the
    // weights (Gemma 4's key/value heads).
    static std::unique_ptr<GemmaDecoder> load(ModelConfig& config, const WeightStore& store,
                                              ThreadPool& pool, QString* errorDescription);
    ~GemmaDecoder();

    // Keys and values of the layers that own them, each as wide as its heads.
    KVCache createCache() const;
    // As DecoderModel::forward.
    bool forward(std::span<const int> tokens, KVCache& cache, std::vector<float>& logits,
                 bool everyToken, QString* errorDescription,
                 const std::function<bool()>& isCancelled);
    int64_t weightBytesPerToken() const;
    void setPrefillChunkSize(int tokens) { m_prefillChunk = tokens > 0 ? tokens : 1; }

private:
    struct Layer {
        std::vector<float> inputNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm;
        std::vector<float> queryNorm, keyNorm; // per head; empty when the generation has none
        std::optional<LinearWeights> q, k, v, o, gate, up, down;
        std::optional<LinearWeights> perLayerGate, perLayerProjection;
        std::vector<float> postPerLayerNorm;
        float scalar = 1.0f;
    };
    // cos/sin of every position for one kind of layer: [position][headDim/2].
    struct RopeTable {
        std::vector<double> inverseFrequencies;
        std::vector<float> cosines, sines;
        int positions = 0;
        void ensure(int count);
    };

    GemmaDecoder(const ModelConfig& config, ThreadPool& pool) : m_config(config), m_pool(pool) {}
    bool loadWeights(const WeightStore& store, const QString& prefix, QString* error);
    void buildRope();

    void runChunk(std::span<const int> tokens, KVCache& cache, float* logits, bool everyToken,
                  bool lastChunk);
    void embed(std::span<const int> tokens);
    void perLayerInputs(std::span<const int> tokens);
    void runLayer(int index, int rows, int first, KVCache& cache);
    void attention(int layer, int rows, int first, KVCache& cache);

    void project(const LinearWeights& weights, const float* x, int rows, float* y);
    void normRows(float* x, int rows, int width, const std::vector<float>& gain, float* out);
    void rope(float* vectors, int rows, int heads, int headDim, int stride, int first,
              const RopeTable& table);

    const ModelConfig& m_config;
    ThreadPool& m_pool;
    std::optional<LinearWeights> m_embedding;
    std::optional<LinearWeights> m_outputLayer; // unset when tied to the embedding
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    // Gemma 4's per-layer embeddings.
    std::optional<LinearWeights> m_perLayerEmbedding, m_perLayerModelProjection;
    std::vector<float> m_perLayerProjectionNorm;
    RopeTable m_localRope, m_globalRope;
    int m_widestHeadDim = 0;
    int m_prefillChunk = 512;

    // Scratch reused between calls.
    std::vector<float> m_x, m_h, m_q, m_k, m_v, m_attention, m_out, m_gate, m_up, m_perLayer;
    std::vector<float> m_sums;
    PackedActivations m_packed;
};
