/*
 * Turns token ids into logits on the CPU. Loading finds the tensor prefix, checks shapes against
 * the config and builds the rotary tables; a forward call then grows the cache and tables, splits
 * the tokens into chunks and sends each chunk through the embedding, the layers and the output
 * projection. The residual stream lives in m_x as one row per token, and a layer adds its
 * attention, MLP and per-layer results to it in that order. The other member buffers are scratch
 * that later steps overwrite, so the order of calls inside a chunk matters. Keys and values pass
 * from one call to the next through the caller's KVCache, whose length gives the absolute position
 * of the next token.
 */
#include "llm/GemmaDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "llm/ThreadPool.h"
#include "llm/WeightStore.h"

namespace {

// gelu_pytorch_tanh.
inline float geluTanh(float x) {
    constexpr float kSqrtTwoOverPi = 0.7978845608028654f;
    return 0.5f * x * (1.0f + std::tanh(kSqrtTwoOverPi * (x + 0.044715f * x * x * x)));
}

// Nearly the identity for small x and bounded by ±cap for large x: with cap 30, an x of 30 becomes
// about 22.8. It divides by cap, so callers test cap > 0 first.
inline float softcap(float x, float cap) {
    return cap * std::tanh(x / cap);
}

struct Scratch {
    std::vector<float> scores;
};

// One buffer per pool thread, so concurrent attention tasks don't write each other's scores, and
// its capacity carries over from task to task. The reference is valid only on the thread that
// asked for it.
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The decoder's tensors sit under one of these, by who wrote the repository.
const char* const kPrefixes[] = {"model.", "language_model.model.", "model.language_model."};

} // namespace

GemmaDecoder::~GemmaDecoder() = default;

// The decoder keeps a reference to `config`, not a copy, so the caller's object must stay alive
// and in place for as long as the decoder does. Failure returns null.
std::unique_ptr<GemmaDecoder> GemmaDecoder::load(ModelConfig& config, const WeightStore& store,
                                                 ThreadPool& pool, QString* errorDescription) {
    QString scratchError;
    // Later code can write through `error` without testing for null, even when the caller passed
    // none.
    QString* error = errorDescription ? errorDescription : &scratchError;
    QString prefix;
    for (const char* candidate : kPrefixes) {
        // The first prefix that has an embedding tensor wins, and all other decoder names are
        // built from it.
        if (store.find(QLatin1String(candidate) + QStringLiteral("embed_tokens.weight"))) {
            prefix = QLatin1String(candidate);
            break;
        }
    }
    if (prefix.isEmpty()) {
        *error = QStringLiteral("模型缺少张量 model.embed_tokens.weight");
        return nullptr;
    }
    if (config.keyValueHeadsFromWeights) {
        // Left out of the config: as many as layer 0's key projection holds.
        const TensorView* keys =
            store.find(prefix + QStringLiteral("layers.0.self_attn.k_proj.weight"));
        // The key projection has heads × headDim rows, so 512 rows with a headDim of 256 mean 2
        // key/value heads.
        const int headDim = config.headDimOf(0);
        // The order of these tests matters: the quotient must be known to be at least 1 before it
        // is used as a divisor. The last test makes the query heads split evenly into groups,
        // which attention() relies on when it maps a head to its group.
        if (!keys || keys->shape.size() != 2 || keys->shape[0] % headDim != 0 ||
            keys->shape[0] / headDim < 1 ||
            config.numAttentionHeads % int(keys->shape[0] / headDim) != 0) {
            *error = QStringLiteral("无法从权重确定 num_key_value_heads");
            return nullptr;
        }
        // Must be set before loadWeights(), which derives the expected k_proj and v_proj shapes
        // from it. The caller's config is changed too.
        config.numKeyValueHeads = int(keys->shape[0] / headDim);
    }
    std::unique_ptr<GemmaDecoder> decoder(new GemmaDecoder(config, pool));
    if (!decoder->loadWeights(store, prefix, error))
        return nullptr;
    // Lets runChunk() size the query, key and value buffers once for both kinds of layer.
    decoder->m_widestHeadDim = std::max(config.headDim, config.globalHeadDim);
    decoder->buildRope();
    return decoder;
}

// Stops at the first tensor that doesn't load and returns false; load() then discards the
// half-filled decoder.
bool GemmaDecoder::loadWeights(const WeightStore& store, const QString& prefix, QString* error) {
    const ModelConfig& c = m_config;
    const bool gemma4 = c.architecture == ModelConfig::Architecture::gemma4;
    const auto linear = [&](const QString& path, int out, int in,
                            std::optional<LinearWeights>& target) {
        target = LinearWeights::load(store, path, out, in, c.quantizationFor(path), false, error);
        return target.has_value();
    };
    // Gemma 2 and 3 store the gain less one; Gemma 4 the gain itself.
    const auto gain = [&](const QString& name, int size, std::vector<float>& target) {
        auto values = store.loadFloatVector(name, size, error);
        if (!values)
            return false;
        target = std::move(*values);
        // With the one added here, normRows() can multiply by the gain in the same way for all
        // generations: a stored 0.25 becomes 1.25 for Gemma 2 and 3 and stays 0.25 for Gemma 4.
        if (!gemma4) {
            for (float& value : target)
                value += 1.0f;
        }
        return true;
    };

    // Shaped as vocabSize outputs by hiddenSize inputs, so the same weights serve for looking up a
    // token's row and, when tied, for projecting hidden states to logits.
    if (!linear(prefix + QStringLiteral("embed_tokens"), c.vocabSize, c.hiddenSize, m_embedding))
        return false;
    // An lm_head of its own is used when present and not tied.
    const QString outer = prefix.endsWith(QLatin1String("language_model.model."))
                              ? QStringLiteral("language_model.")
                              : QString();
    // An unset flag counts as tied. m_outputLayer then stays empty and runChunk() projects with
    // the embedding.
    if (!c.tieWordEmbeddings.value_or(true)) {
        // The head may sit beside the nested model or at the top level; the nested name is tried
        // first.
        const QString head = store.find(outer + QStringLiteral("lm_head.weight"))
                                 ? outer + QStringLiteral("lm_head")
                                 : QStringLiteral("lm_head");
        if (!linear(head, c.vocabSize, c.hiddenSize, m_outputLayer))
            return false;
    }
    if (!gain(prefix + QStringLiteral("norm.weight"), c.hiddenSize, m_finalNorm))
        return false;

    const int perLayer = c.hiddenSizePerLayerInput;
    const int layers = c.numHiddenLayers;
    if (gemma4 && perLayer > 0) {
        // One row holds the inputs of all layers side by side. With 30 layers of 256 values a row
        // has 7680, and layer 2 reads from 512 on.
        if (!linear(prefix + QStringLiteral("embed_tokens_per_layer"), c.vocabSizePerLayerInput,
                    layers * perLayer, m_perLayerEmbedding) ||
            !linear(prefix + QStringLiteral("per_layer_model_projection"), layers * perLayer,
                    c.hiddenSize, m_perLayerModelProjection))
            return false;
        auto norm = store.loadFloatVector(
            prefix + QStringLiteral("per_layer_projection_norm.weight"), perLayer, error);
        if (!norm)
            return false;
        m_perLayerProjectionNorm = std::move(*norm);
    }

    m_layers.resize(size_t(layers));
    for (int i = 0; i < layers; ++i) {
        Layer& layer = m_layers[size_t(i)];
        const QString p = prefix + QStringLiteral("layers.%1.").arg(i);
        const QString attention = p + QStringLiteral("self_attn.");
        const QString mlp = p + QStringLiteral("mlp.");
        // Head width can differ between sliding and global layers, so the attention shapes are
        // worked out anew for each layer.
        const int headDim = c.headDimOf(i);
        const int queryDim = c.numAttentionHeads * headDim;
        const int keyValueDim = c.numKeyValueHeads * headDim;
        const int intermediate = c.intermediateSizeOf(i);
        if (!gain(p + QStringLiteral("input_layernorm.weight"), c.hiddenSize, layer.inputNorm) ||
            !gain(p + QStringLiteral("post_attention_layernorm.weight"), c.hiddenSize,
                  layer.postAttentionNorm) ||
            !gain(p + QStringLiteral("pre_feedforward_layernorm.weight"), c.hiddenSize,
                  layer.preFeedforwardNorm) ||
            !gain(p + QStringLiteral("post_feedforward_layernorm.weight"), c.hiddenSize,
                  layer.postFeedforwardNorm))
            return false;
        // Shared layers read another layer's keys and values: any k/v weights
        // a repository still carries for them are never used.
        if (!linear(attention + QStringLiteral("q_proj"), queryDim, c.hiddenSize, layer.q) ||
            (c.ownsKeyValues(i) &&
             (!linear(attention + QStringLiteral("k_proj"), keyValueDim, c.hiddenSize, layer.k) ||
              !linear(attention + QStringLiteral("v_proj"), keyValueDim, c.hiddenSize, layer.v))) ||
            !linear(attention + QStringLiteral("o_proj"), c.hiddenSize, queryDim, layer.o) ||
            !linear(mlp + QStringLiteral("gate_proj"), intermediate, c.hiddenSize, layer.gate) ||
            !linear(mlp + QStringLiteral("up_proj"), intermediate, c.hiddenSize, layer.up) ||
            !linear(mlp + QStringLiteral("down_proj"), c.hiddenSize, intermediate, layer.down))
            return false;
        // For Gemma 2 both vectors stay empty, which runLayer() takes as the sign to skip these
        // norms.
        if (c.architecture != ModelConfig::Architecture::gemma2) {
            if (!gain(attention + QStringLiteral("q_norm.weight"), headDim, layer.queryNorm))
                return false;
            if (c.ownsKeyValues(i) &&
                !gain(attention + QStringLiteral("k_norm.weight"), headDim, layer.keyNorm))
                return false;
        }
        if (gemma4 && perLayer > 0) {
            if (!linear(p + QStringLiteral("per_layer_input_gate"), perLayer, c.hiddenSize,
                        layer.perLayerGate) ||
                !linear(p + QStringLiteral("per_layer_projection"), c.hiddenSize, perLayer,
                        layer.perLayerProjection))
                return false;
            auto norm = store.loadFloatVector(
                p + QStringLiteral("post_per_layer_input_norm.weight"), c.hiddenSize, error);
            if (!norm)
                return false;
            layer.postPerLayerNorm = std::move(*norm);
        }
        // The scalar is optional: without the tensor it keeps its default of 1 and runLayer()
        // skips the multiplication.
        if (gemma4 && store.find(p + QStringLiteral("layer_scalar"))) {
            auto scalar = store.loadFloatVector(p + QStringLiteral("layer_scalar"), 1, error);
            if (!scalar)
                return false;
            layer.scalar = scalar->front();
        }
    }
    return true;
}

// Pair i turns by theta^(-2i/headDim) radians per position. With a headDim of 256 and a theta of
// 10000, pair 0 turns by 1 and pair 64 by 0.01.
void GemmaDecoder::buildRope() {
    const ModelConfig& c = m_config;
    // Sliding layers: every pair of the head rotates, local base.
    const int localHalf = c.headDim / 2;
    m_localRope.inverseFrequencies.resize(size_t(localHalf));
    for (int i = 0; i < localHalf; ++i)
        m_localRope.inverseFrequencies[size_t(i)] =
            1.0 / std::pow(c.ropeLocalTheta, double(2 * i) / c.headDim);
    // Global layers: the global base, linear scaling, and with "proportional"
    // RoPE only the first pairs rotate, at the full head's frequencies.
    const int globalDim = c.globalHeadDim > 0 ? c.globalHeadDim : c.headDim;
    const int globalHalf = globalDim / 2;
    // With a fraction of 0.25 and 512-wide heads, 64 of the 256 pairs rotate.
    const int rotated =
        c.globalPartialRotary < 1.0 ? int(c.globalPartialRotary * globalDim / 2) : globalHalf;
    const double factor =
        c.ropeScaling.kind == RopeScaling::Kind::linear ? c.ropeScaling.factor : 1.0;
    // Pairs past `rotated` keep frequency 0, hence cosine 1 and sine 0, and rope() leaves them
    // unchanged. The table still spans the whole half head, so rope() needs no special case.
    m_globalRope.inverseFrequencies.assign(size_t(globalHalf), 0.0);
    // Dividing by the factor stretches positions: with a factor of 8, position 8 turns as far as
    // position 1 would unscaled.
    for (int i = 0; i < rotated; ++i)
        m_globalRope.inverseFrequencies[size_t(i)] =
            1.0 / std::pow(c.ropeTheta, double(2 * i) / globalDim) / factor;
}

// Extends the table to at least `count` positions and never shrinks it. The inverse frequencies
// must be set first, since their number is the row width.
void GemmaDecoder::RopeTable::ensure(int count) {
    if (count <= positions)
        return;
    // Doubling keeps token-by-token generation from recomputing at each step: with 256 positions
    // held, a request for 300 grows the table to 512.
    const int target = std::max(count, std::max(256, positions * 2));
    const size_t half = inverseFrequencies.size();
    cosines.resize(size_t(target) * half);
    sines.resize(size_t(target) * half);
    // Rows are laid out by position at a fixed width, so resizing keeps the old ones in place and
    // just the new ones are computed.
    for (int p = positions; p < target; ++p) {
        for (size_t i = 0; i < half; ++i) {
            // The angle is formed in double because at high positions a float product would lose
            // digits of the phase.
            const double angle = double(p) * inverseFrequencies[i];
            cosines[size_t(p) * half + i] = float(std::cos(angle));
            sines[size_t(p) * half + i] = float(std::sin(angle));
        }
    }
    positions = target;
}

// Layers from firstSharedLayer() on get no storage of their own; attention() reads the cache of
// their source layer instead.
KVCache GemmaDecoder::createCache() const {
    std::vector<int> headDims;
    for (int layer = 0; layer < m_config.firstSharedLayer(); ++layer)
        headDims.push_back(m_config.headDimOf(layer));
    return KVCache(headDims, m_config.numKeyValueHeads);
}

// Estimates the weight bytes read to process one token: the layers' matrices and the output matrix
// in full, but just one row of the lookup tables. A tied embedding therefore counts in both roles.
// The norm vectors are left out.
int64_t GemmaDecoder::weightBytesPerToken() const {
    int64_t bytes = 0;
    for (const Layer& layer : m_layers) {
        for (const auto* weights : {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up,
                                    &layer.down, &layer.perLayerGate, &layer.perLayerProjection}) {
            if (weights->has_value())
                bytes += (*weights)->byteSize();
        }
    }
    const LinearWeights& output = m_outputLayer ? *m_outputLayer : *m_embedding;
    bytes += output.byteSize() + m_embedding->byteSize() / m_config.vocabSize;
    if (m_perLayerEmbedding) {
        bytes += m_perLayerModelProjection->byteSize() +
                 m_perLayerEmbedding->byteSize() / m_config.vocabSizePerLayerInput;
    }
    return bytes;
}

// With `everyToken`, logits receive one vocabulary row per token, otherwise a single row for the
// last token. A cancelled call returns false without writing an error; chunks already finished
// stay in the cache and its length includes them.
bool GemmaDecoder::forward(std::span<const int> tokens, KVCache& cache, std::vector<float>& logits,
                           bool everyToken, QString* errorDescription,
                           const std::function<bool()>& isCancelled) {
    const ModelConfig& c = m_config;
    if (!c.acceptsTokens(tokens, int64_t(cache.length()), errorDescription))
        return false;
    // runLayer() copies into the cache with strides taken from the config, so a cache of another
    // shape would be written at wrong offsets.
    bool cacheFits = cache.layers() == c.firstSharedLayer() && cache.heads() == c.numKeyValueHeads;
    for (int layer = 0; cacheFits && layer < cache.layers(); ++layer)
        cacheFits = cache.headDimOf(layer) == c.headDimOf(layer);
    if (!cacheFits) {
        if (errorDescription)
            *errorDescription = QStringLiteral("KV 缓存与模型不符");
        return false;
    }
    const int count = int(tokens.size());
    if (count == 0) {
        logits.clear();
        return true;
    }
    // Space for the whole call is made up front. With 10 cached positions and 1200 new tokens, the
    // cache and both tables must reach 1210 before the first chunk runs.
    cache.reserve(cache.length() + count);
    m_localRope.ensure(cache.length() + count);
    m_globalRope.ensure(cache.length() + count);
    logits.resize(size_t(everyToken ? count : 1) * size_t(c.vocabSize));
    // 1200 tokens at a chunk size of 512 run as 512, 512 and 176. Cancellation is polled between
    // chunks, so the first one always runs.
    for (int start = 0; start < count; start += m_prefillChunk) {
        if (start > 0 && isCancelled && isCancelled())
            return false;
        const int size = std::min(m_prefillChunk, count - start);
        float* out = everyToken ? logits.data() + size_t(start) * c.vocabSize : logits.data();
        runChunk(tokens.subspan(size_t(start), size_t(size)), cache, out, everyToken,
                 start + size == count);
    }
    return true;
}

void GemmaDecoder::runChunk(std::span<const int> tokens, KVCache& cache, float* logits,
                            bool everyToken, bool lastChunk) {
    const ModelConfig& c = m_config;
    const int rows = int(tokens.size());
    const int first = cache.length();
    const size_t hidden = size_t(c.hiddenSize);
    const int widestHead = m_widestHeadDim;
    int widestMlp = c.intermediateSize;
    for (int l = 0; l < c.numHiddenLayers; ++l)
        widestMlp = std::max(widestMlp, c.intermediateSizeOf(l));
    const size_t perLayerWidth = size_t(c.numHiddenLayers) * c.hiddenSizePerLayerInput;
    m_x.resize(rows * hidden);
    m_h.resize(rows * hidden);
    m_out.resize(rows * hidden);
    // Sized for the widest head. A layer with narrower heads packs its rows at its own width into
    // the front of the buffer.
    m_q.resize(size_t(rows) * c.numAttentionHeads * widestHead);
    m_attention.resize(m_q.size());
    m_k.resize(size_t(rows) * c.numKeyValueHeads * widestHead);
    m_v.resize(m_k.size());
    // perLayerInputs() borrows this buffer for its projection before any MLP runs, so it must hold
    // the wider of the two uses.
    m_gate.resize(size_t(rows) * std::max<size_t>(size_t(widestMlp), perLayerWidth));
    m_up.resize(size_t(rows) * size_t(widestMlp));
    m_perLayer.resize(size_t(rows) * perLayerWidth);

    embed(tokens);
    // Must come after embed() and before the first layer, because it projects the scaled
    // embeddings in m_x, which the layers then modify.
    if (m_perLayerEmbedding)
        perLayerInputs(tokens);
    for (int l = 0; l < c.numHiddenLayers; ++l)
        runLayer(l, rows, first, cache);
    // The length moves on once the last layer is done; until then the layers work from the `first`
    // taken at the start.
    cache.setLength(first + rows);

    const LinearWeights& output = m_outputLayer ? *m_outputLayer : *m_embedding;
    if (everyToken) {
        normRows(m_x.data(), rows, c.hiddenSize, m_finalNorm, m_h.data());
        project(output, m_h.data(), rows, logits);
    } else if (lastChunk) {
        // Before the last chunk no logits are needed, so the vocabulary-sized projection is
        // skipped; in the last chunk it runs for the final row alone.
        normRows(m_x.data() + (rows - 1) * hidden, 1, c.hiddenSize, m_finalNorm, m_h.data());
        project(output, m_h.data(), 1, logits);
    } else {
        return;
    }
    if (c.finalLogitSoftcap > 0) {
        const float cap = float(c.finalLogitSoftcap);
        const size_t total = size_t(everyToken ? rows : 1) * size_t(c.vocabSize);
        for (size_t i = 0; i < total; ++i)
            logits[i] = softcap(logits[i], cap);
    }
}

// x = E[token] · √hidden (in f32, as llama.cpp does; HF rounds the factor to
// the weights' dtype).
void GemmaDecoder::embed(std::span<const int> tokens) {
    const int hidden = m_config.hiddenSize;
    const float scale = std::sqrt(float(hidden));
    // Each task writes just its own row of m_x. The factor for a hidden size of 2304 is 48.
    m_pool.parallelFor(int(tokens.size()), [&](int r) {
        float* row = m_x.data() + size_t(r) * hidden;
        m_embedding->row(tokens[size_t(r)], row);
        for (int i = 0; i < hidden; ++i)
            row[i] *= scale;
    });
}

// Gemma 4: per layer, (RMSNorm(W·x / √hidden) + E_ple[token] · √P) / √2,
// with x the scaled embedding.
void GemmaDecoder::perLayerInputs(std::span<const int> tokens) {
    const ModelConfig& c = m_config;
    const int rows = int(tokens.size());
    const int perLayer = c.hiddenSizePerLayerInput;
    const int width = c.numHiddenLayers * perLayer;
    float* projected = m_gate.data();
    project(*m_perLayerModelProjection, m_x.data(), rows, projected);
    const float projectionScale = 1.0f / std::sqrt(float(c.hiddenSize));
    for (size_t i = 0; i < size_t(rows) * width; ++i)
        projected[i] *= projectionScale;
    // Treats each token's row as one short vector per layer, so every layer's slice is normalised
    // by itself, in place.
    normRows(projected, rows * c.numHiddenLayers, perLayer, m_perLayerProjectionNorm, projected);
    const float tokenScale = std::sqrt(float(perLayer));
    const float mix = 1.0f / std::sqrt(2.0f);
    m_pool.parallelFor(rows, [&](int r) {
        float* out = m_perLayer.data() + size_t(r) * width;
        const int token = tokens[size_t(r)];
        // The per-layer vocabulary can be smaller than the main one. Ids beyond it have no row and
        // get zeros, leaving just the projected half of the sum.
        if (token < c.vocabSizePerLayerInput)
            m_perLayerEmbedding->row(token, out);
        else
            std::fill(out, out + width, 0.0f);
        const float* p = projected + size_t(r) * width;
        for (int i = 0; i < width; ++i)
            out[i] = (p[i] + out[i] * tokenScale) * mix;
    });
}

void GemmaDecoder::runLayer(int index, int rows, int first, KVCache& cache) {
    const ModelConfig& c = m_config;
    const Layer& layer = m_layers[size_t(index)];
    const int hidden = c.hiddenSize;
    const int headDim = c.headDimOf(index);
    const int heads = c.numAttentionHeads;
    const int keyValueHeads = c.numKeyValueHeads;
    const RopeTable& table = c.isSliding(index) ? m_localRope : m_globalRope;
    const bool gemma4 = c.architecture == ModelConfig::Architecture::gemma4;
    const auto addInto = [&](float* target, const float* delta, size_t size) {
        for (size_t i = 0; i < size; ++i)
            target[i] += delta[i];
    };

    // The normalised copy goes to m_h, so m_x keeps the unnormalised stream that the attention
    // result is added to.
    normRows(m_x.data(), rows, hidden, layer.inputNorm, m_h.data());
    project(*layer.q, m_h.data(), rows, m_q.data());
    // Applied to each head separately and before the rotation: the gain differs by dimension, so
    // swapping the two steps would change the result.
    if (!layer.queryNorm.empty())
        normRows(m_q.data(), rows * heads, headDim, layer.queryNorm, m_q.data());
    rope(m_q.data(), rows, heads, headDim, heads * headDim, first, table);
    if (c.ownsKeyValues(index)) {
        project(*layer.k, m_h.data(), rows, m_k.data());
        project(*layer.v, m_h.data(), rows, m_v.data());
        if (!layer.keyNorm.empty())
            normRows(m_k.data(), rows * keyValueHeads, headDim, layer.keyNorm, m_k.data());
        // The empty gain makes normRows() scale without a gain. Values carry no position, so
        // unlike the keys they are not rotated below.
        if (gemma4) // values get an RMSNorm without a gain
            normRows(m_v.data(), rows * keyValueHeads, headDim, {}, m_v.data());
        rope(m_k.data(), rows, keyValueHeads, headDim, keyValueHeads * headDim, first, table);
        const int stride = headDim;
        // Regroups from row, head, dimension to one contiguous run of positions per head, as
        // attention() reads it. With 2 heads of 256 and `first` at 10, row 3 of head 1 moves from
        // offset 1792 to offset 3328 of that head's storage.
        for (int r = 0; r < rows; ++r) {
            for (int h = 0; h < keyValueHeads; ++h) {
                const size_t source = (size_t(r) * keyValueHeads + h) * headDim;
                const size_t target = size_t(first + r) * stride;
                std::memcpy(cache.keys(index, h) + target, m_k.data() + source,
                            size_t(headDim) * sizeof(float));
                std::memcpy(cache.values(index, h) + target, m_v.data() + source,
                            size_t(headDim) * sizeof(float));
            }
        }
    }
    // The new keys and values must already be in the cache, since a token attends to itself and to
    // earlier tokens of the same chunk.
    attention(index, rows, first, cache);
    project(*layer.o, m_attention.data(), rows, m_out.data());
    normRows(m_out.data(), rows, hidden, layer.postAttentionNorm, m_out.data());
    addInto(m_x.data(), m_out.data(), size_t(rows) * hidden);

    normRows(m_x.data(), rows, hidden, layer.preFeedforwardNorm, m_h.data());
    const int intermediate = c.intermediateSizeOf(index);
    project(*layer.gate, m_h.data(), rows, m_gate.data());
    project(*layer.up, m_h.data(), rows, m_up.data());
    const size_t mlpSize = size_t(rows) * intermediate;
    for (size_t i = 0; i < mlpSize; ++i)
        m_gate[i] = geluTanh(m_gate[i]) * m_up[i];
    project(*layer.down, m_gate.data(), rows, m_out.data());
    normRows(m_out.data(), rows, hidden, layer.postFeedforwardNorm, m_out.data());
    addInto(m_x.data(), m_out.data(), size_t(rows) * hidden);

    if (layer.perLayerGate) {
        const int perLayer = c.hiddenSizePerLayerInput;
        const int width = c.numHiddenLayers * perLayer;
        // m_up is free again once the MLP is done and now holds the small per-layer gate, packed
        // at perLayer values per token.
        project(*layer.perLayerGate, m_x.data(), rows, m_up.data());
        for (int r = 0; r < rows; ++r) {
            float* gate = m_up.data() + size_t(r) * perLayer;
            // Skips to this token's row and then to this layer's slice of it.
            const float* input = m_perLayer.data() + size_t(r) * width + size_t(index) * perLayer;
            for (int i = 0; i < perLayer; ++i)
                gate[i] = geluTanh(gate[i]) * input[i];
        }
        project(*layer.perLayerProjection, m_up.data(), rows, m_out.data());
        normRows(m_out.data(), rows, hidden, layer.postPerLayerNorm, m_out.data());
        addInto(m_x.data(), m_out.data(), size_t(rows) * hidden);
    }
    if (layer.scalar != 1.0f) {
        // runChunk() sized m_x to exactly this chunk's rows, so the loop touches nothing beyond
        // them.
        for (float& value : m_x)
            value *= layer.scalar;
    }
}

// Causal attention of `rows` queries at positions first.. over the keys and
// values of the layer this one reads, within the sliding window on sliding
// layers; Gemma 2 soft-caps the scores.
void GemmaDecoder::attention(int layer, int rows, int first, KVCache& cache) {
    const ModelConfig& c = m_config;
    const KernelTable& kernels = activeKernels();
    const int heads = c.numAttentionHeads;
    const int headDim = c.headDimOf(layer);
    // With 8 query heads and 4 key/value heads, two neighbouring heads share a group, and head 5
    // reads group 2.
    const int headsPerGroup = heads / c.numKeyValueHeads;
    const int source = c.keyValueSourceOf(layer);
    const int stride = headDim; // the source layer is of the same kind
    const bool sliding = c.isSliding(layer);
    // The usual factor is 1/√headDim unless the config names another scalar: 256 gives 1/16. Gemma
    // 4 leaves the scores unscaled.
    const float scale = c.architecture == ModelConfig::Architecture::gemma4 ? 1.0f
                        : c.queryPreAttentionScalar > 0
                            ? float(1.0 / std::sqrt(c.queryPreAttentionScalar))
                            : float(1.0 / std::sqrt(double(headDim)));
    const float cap = float(c.attentionSoftcap);
    const int width = heads * headDim;

    // One task per query and head, each writing its own slice of m_attention. With 8 heads, task
    // 19 is row 2, head 3.
    m_pool.parallelFor(rows * heads, [&](int task) {
        const int r = task / heads;
        const int head = task % heads;
        const int group = head / headsPerGroup;
        const int position = first + r;
        // The range ends at the query's own position, so later tokens of the chunk, though already
        // cached, are not seen. With a window of 512, position 600 reads positions 89 to 600.
        const int begin = sliding ? std::max(0, position - c.slidingWindow + 1) : 0;
        const int count = position - begin + 1;
        std::vector<float>& scores = scratch().scores;
        scores.resize(size_t(count));
        const float* q = m_q.data() + size_t(r) * width + size_t(head) * headDim;
        kernels.attentionScores(q, cache.keys(source, group) + size_t(begin) * stride, stride,
                                count, headDim, scale, scores.data());
        if (cap > 0) {
            for (float& s : scores)
                s = softcap(s, cap);
        }
        // Subtracting the maximum keeps each exponent at or below 0, so exp() can't overflow, and
        // the largest term is 1, so the sum can't be 0.
        const float maximum = *std::max_element(scores.begin(), scores.end());
        float sum = 0;
        for (float& s : scores) {
            s = std::exp(s - maximum);
            sum += s;
        }
        float* out = m_attention.data() + size_t(r) * width + size_t(head) * headDim;
        std::fill(out, out + headDim, 0.0f);
        kernels.attentionValues(scores.data(), cache.values(source, group) + size_t(begin) * stride,
                                stride, count, headDim, out);
        // The values were weighted by unnormalised exponentials. Dividing here completes the
        // softmax with one multiplication per dimension instead of one per position.
        const float inverse = 1.0f / sum;
        for (int d = 0; d < headDim; ++d)
            out[d] *= inverse;
    });
}

// y = W·x for each of `rows` vectors: one vector reads the packed weights
// directly, several go through the blocked product.
void GemmaDecoder::project(const LinearWeights& weights, const float* x, int rows, float* y) {
    if (rows > 1) {
        m_packed.pack(x, rows, weights.inFeatures(), m_pool);
        weights.matmul(m_packed, y, m_pool);
        return;
    }
    const KernelTable& kernels = activeKernels();
    m_sums.resize(size_t(weights.groupCount()));
    // Computed once before the tasks start, which then share the sums read-only.
    weights.groupSums(x, m_sums.data());
    const int64_t out = weights.outFeatures();
    const int64_t tasks =
        std::max<int64_t>(1, std::min<int64_t>(int64_t(m_pool.threadCount()) * 4, (out + 3) / 4));
    // Rounds the share up to a multiple of 4 rows. With 2050 outputs and 8 threads, 32 tasks of 65
    // rows become steps of 68, which makes 31 tasks, the last covering rows 2040 to 2049.
    const int64_t step = ((out + tasks - 1) / tasks + 3) & ~int64_t(3);
    const float* sums = m_sums.data();
    m_pool.parallelFor(int((out + step - 1) / step), [&](int task) {
        const int64_t begin = task * step;
        weights.computeRows(kernels, x, sums, y, begin, std::min(out, begin + step));
    });
}

// RMSNorm of each row of `width` values (computed in f32 as the reference
// does), times `gain` (none: 1). `out` may be `x`.
void GemmaDecoder::normRows(float* x, int rows, int width, const std::vector<float>& gain,
                            float* out) {
    const float eps = float(m_config.rmsNormEps);
    const auto normRow = [&](int r) {
        const float* in = x + size_t(r) * width;
        float* target = out + size_t(r) * width;
        double sumOfSquares = 0;
        for (int i = 0; i < width; ++i)
            sumOfSquares += double(in[i]) * in[i];
        // The scale is fixed before the row is written, which is what allows `out` to be `x`. With
        // a positive epsilon, an all-zero row stays zero instead of dividing by zero.
        const float scale = float(1.0 / std::sqrt(sumOfSquares / width + eps));
        if (gain.empty()) {
            for (int i = 0; i < width; ++i)
                target[i] = in[i] * scale;
        } else {
            for (int i = 0; i < width; ++i)
                target[i] = in[i] * scale * gain[size_t(i)];
        }
    };
    // Small jobs stay on the calling thread: 7 rows of 1024 values run here, 8 rows reach 8192 and
    // go to the pool.
    if (rows == 1 || int64_t(rows) * width < 8192) {
        for (int r = 0; r < rows; ++r)
            normRow(r);
        return;
    }
    m_pool.parallelFor(rows, normRow);
}

// NEOX RoPE: dimension i pairs with i + headDim/2.
void GemmaDecoder::rope(float* vectors, int rows, int heads, int headDim, int stride, int first,
                        const RopeTable& table) {
    const int half = headDim / 2;
    const size_t tableHalf = table.inverseFrequencies.size();
    for (int r = 0; r < rows; ++r) {
        // Rows are looked up by absolute position, so the table must already reach first + rows,
        // as forward() ensures. `stride` is the distance between tokens, not between heads.
        const float* cosines = table.cosines.data() + size_t(first + r) * tableHalf;
        const float* sines = table.sines.data() + size_t(first + r) * tableHalf;
        for (int h = 0; h < heads; ++h) {
            float* v = vectors + size_t(r) * stride + size_t(h) * headDim;
            for (int i = 0; i < half; ++i) {
                // Both halves are read before either is written, since each result needs both old
                // values.
                const float x1 = v[i];
                const float x2 = v[i + half];
                v[i] = x1 * cosines[i] - x2 * sines[i];
                v[i + half] = x2 * cosines[i] + x1 * sines[i];
            }
        }
    }
}
