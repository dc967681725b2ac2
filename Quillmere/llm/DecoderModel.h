#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QString>

#include "llm/KVCache.h"
#include "llm/LinearWeights.h"
#include "llm/ModelConfig.h"
#include "llm/kernels/PackedActivations.h"
#include "llm/kernels/QuantizedActivations.h"

class GemmaDecoder;
class ThreadPool;
class WeightStore;

// A decoder-only transformer of the llama and qwen2 families (the Gemma
// generations run through GemmaDecoder behind the same interface): RMSNorm, RoPE
// (with llama3 scaling), grouped-query attention over a KV cache, SwiGLU MLP.
// Several tokens at once (a prompt) go through blocked matrix products; one
// token at a time (decoding) through matrix-vector products read straight
// from the packed weights. 4-bit matrices are repacked at load into tiles of
// interleaved rows (see interleaveRows), which both read with 8-bit
// activations. Not thread-safe: one thread uses a model at a time.
class DecoderModel {
public:
    enum class Logits { lastToken, everyToken };

    // Loads config.json and the weights of a model folder. `pool` defaults to
    // ThreadPool::shared() and must outlive the model.
    static std::unique_ptr<DecoderModel> load(const QString& directory, QString* errorDescription,
                                              ThreadPool* pool = nullptr);
    ~DecoderModel();

    const ModelConfig& config() const { return m_config; }
    KVCache createCache() const;

    // Runs `tokens` at the positions following those already in `cache` and
    // appends them to it. `logits` receives vocabSize values for the last
    // token, or for every token in order. False (with a reason) for a token
    // outside the vocabulary or a context longer than the model allows.
    // `isCancelled`, when given, is asked between prompt chunks; once it says
    // so, forward stops there and returns false (the cache keeps the chunks
    // already run).
    bool forward(std::span<const int> tokens, KVCache& cache, std::vector<float>& logits,
                 Logits which, QString* errorDescription,
                 const std::function<bool()>& isCancelled = {});

    // Bytes of weights one decoded token reads (every layer, the output
    // layer and one embedding row).
    int64_t weightBytesPerToken() const;
    // Prompts are processed in chunks of at most this many tokens.
    void setPrefillChunkSize(int tokens);

private:
    struct Layer {
        std::vector<float> inputNorm;
        std::vector<float> postAttentionNorm;
        std::optional<LinearWeights> q, k, v, o, gate, up, down;
    };

    // A run of rows of one product, the unit of work of matvecBatch.
    struct MatvecPiece {
        const LinearWeights* weights;
        const float* sums;
        float* y;
        int64_t begin, end;
    };

    DecoderModel() = default;
    bool loadWeights(QString* error);
    void buildRope();
    void ensureRope(int positions);

    void decodeStep(int token, KVCache& cache, float* logits);
    void prefillChunk(std::span<const int> tokens, KVCache& cache, float* logits, Logits which,
                      bool lastChunk);
    void rmsNormRows(const float* x, const std::vector<float>& weight, float* out, int rows);
    void applyRope(float* vectors, int heads, int position);
    void storeKeyValues(int layer, const float* k, const float* v, int rows, int firstPosition,
                        KVCache& cache);
    void attention(int layer, const float* q, int rows, int firstPosition, KVCache& cache,
                   float* out);
    void decodeAttention(int layer, const float* q, int position, KVCache& cache, float* out);
    void promptAttention(int layer, const float* q, int rows, int firstPosition, KVCache& cache,
                         float* out);
    void promptAttentionBatched(int layer, const float* q, int rows, int firstPosition,
                                KVCache& cache, float* out);
    void matvecBatch(std::initializer_list<std::pair<const LinearWeights*, float*>> jobs,
                     const float* x);
    void gatedMlpVector(const Layer& layer, const float* x, float* out);
    // A prompt's activations in the forms its products need (8-bit for the
    // integer path, packed floats for the others), then one product.
    void preparePromptInput(const float* x, int rows, int columns,
                            std::initializer_list<const LinearWeights*> users);
    void promptProduct(const LinearWeights& weights, float* y,
                       LinearWeights::Output output = LinearWeights::Output::store);
    void promptGatedProduct(const Layer& layer, float* y);

    ModelConfig m_config;
    std::unique_ptr<WeightStore> m_store;
    std::unique_ptr<GemmaDecoder> m_gemma; // set for the Gemma generations
    ThreadPool* m_pool = nullptr;
    std::optional<LinearWeights> m_embedding;
    std::optional<LinearWeights> m_outputLayer; // unset when tied to the embedding
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    std::vector<double> m_inverseFrequencies;
    std::vector<float> m_ropeCos, m_ropeSin; // [position][headDim/2]
    int m_ropePositions = 0;
    int m_prefillChunk = 512;

    // Scratch reused between calls.
    std::vector<float> m_x, m_h, m_q, m_k, m_v, m_attention, m_gate, m_up, m_tmp, m_mlp;
    std::vector<float> m_sums;
    std::vector<float> m_partialMax, m_partialSum, m_partialOut;
    std::vector<float> m_keyPanels; // a prompt's keys transposed, [group][16 keys][dim][16]
    std::vector<MatvecPiece> m_pieces;
    PackedActivations m_packed;
    QuantizedActivations m_quantized;
};
