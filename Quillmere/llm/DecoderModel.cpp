/*
 * Loads a decoder-only transformer and runs tokens through it, appending their keys and values to
 * a KVCache and returning logits. forward checks the input, then sends a single token to
 * decodeStep and longer input in chunks to prefillChunk; both run the same layers, one with
 * matrix-vector and the other with matrix-matrix products. Gemma configurations are handed to a
 * GemmaDecoder instead, and the layer code here is then unused. Work buffers are members reused
 * from call to call, so one model can run only one forward at a time. Within a layer the order is
 * fixed: rotate queries and keys, store keys and values, then attend.
 */
#include "llm/DecoderModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <QDir>

#include "llm/GemmaDecoder.h"
#include "llm/ThreadPool.h"
#include "llm/WeightStore.h"

namespace {

// For strongly negative x the exponential overflows to infinity and the quotient becomes zero, the
// correct limit, so no range check is needed. At x = -100 the result is -0.
inline float silu(float x) {
    return x / (1.0f + std::exp(-x));
}

// Work space of one attention task. scores holds the current key block; maximum, sum and
// accumulated hold one running softmax per query of the tile, and queries is filled by
// promptAttentionBatched only.
struct AttentionScratch {
    std::vector<float> queries;
    std::vector<float> scores;
    std::vector<float> maximum, sum, accumulated;

    // Running softmax of query row `i`: a new block's larger maximum rescales
    // what was summed against the old one.
    void raiseMaximum(size_t i, int dim, float blockMaximum) {
        // Sums are kept relative to the largest score so far, so the exponentials stay at or below
        // 1. If the maximum goes from 2 to 5, the old sums shrink by exp(-3), about 0.05. On the
        // first block the old maximum is -infinity, the factor is 0, and the still empty sums stay
        // 0.
        if (blockMaximum <= maximum[i])
            return;
        const float correction = std::exp(maximum[i] - blockMaximum);
        float* row = accumulated.data() + i * size_t(dim);
        for (int d = 0; d < dim; ++d)
            row[d] *= correction;
        sum[i] *= correction;
        maximum[i] = blockMaximum;
    }

    // The finished tile: query row `i` is position firstRow + i / headsPerGroup
    // of head group * headsPerGroup + i % headsPerGroup, divided by its sum.
    void writeTile(float* out, int firstRow, int group, int headsPerGroup, int queries, int qDim,
                   int dim) const {
        // With firstRow 8, group 1 and 4 heads per group, query 5 is position 9, head 5. The sum
        // can't be zero: each query sees at least its own key, and the key with the largest score
        // contributes exp(0) = 1.
        for (int i = 0; i < queries; ++i) {
            const int row = firstRow + i / headsPerGroup;
            const int head = group * headsPerGroup + i % headsPerGroup;
            float* target = out + size_t(row) * qDim + size_t(head) * dim;
            const float inverse = 1.0f / sum[size_t(i)];
            const float* source = accumulated.data() + size_t(i) * dim;
            for (int d = 0; d < dim; ++d)
                target[d] = source[d] * inverse;
        }
    }
};

constexpr int kDecodeKeyChunk = 256; // keys per decoding attention task
constexpr int kPromptQueryBlock = 4; // positions per prompt attention task
// The batched path needs this to be a multiple of kGemmTileCols, because it finds a block's first
// panel as keyBegin / panelWidth.
constexpr int kPromptKeyBlock = 64;  // keys per step of a prompt attention task
constexpr int kBatchedQueryRows = 8; // positions per batched prompt attention task

// One scratch per thread, so tasks need no locking and the vectors keep their capacity between
// calls. The contents are left over from the thread's previous task; each task has to size and
// reset what it uses.
AttentionScratch& attentionScratch() {
    thread_local AttentionScratch scratch;
    return scratch;
}

} // namespace

DecoderModel::~DecoderModel() = default;

// Returns null on failure. The pool is borrowed, so a pool passed in has to outlive the model;
// null selects the shared one. The local string lets the code below pass an error pointer on
// without testing it.
std::unique_ptr<DecoderModel> DecoderModel::load(const QString& directory,
                                                 QString* errorDescription, ThreadPool* pool) {
    QString scratch;
    QString* error = errorDescription ? errorDescription : &scratch;
    const QDir dir(directory);
    auto config = ModelConfig::load(dir.filePath(QStringLiteral("config.json")), error);
    if (!config)
        return nullptr;
    std::unique_ptr<DecoderModel> model(new DecoderModel);
    model->m_config = std::move(*config);
    model->m_pool = pool ? pool : &ThreadPool::shared();
    model->m_store = WeightStore::open(directory, error);
    if (!model->m_store)
        return nullptr;
    // A Gemma model returns before loadWeights and buildRope, which leaves m_layers, m_embedding
    // and the rope tables empty. That is why createCache, weightBytesPerToken and forward test
    // m_gemma before they touch any of these.
    if (model->m_config.isGemma()) {
        model->m_gemma =
            GemmaDecoder::load(model->m_config, *model->m_store, *model->m_pool, error);
        return model->m_gemma ? std::move(model) : nullptr;
    }
    if (!model->loadWeights(error))
        return nullptr;
    model->buildRope();
    return model;
}

bool DecoderModel::loadWeights(QString* error) {
    const ModelConfig& c = m_config;
    const WeightStore& store = *m_store;
    // Loads one matrix of out rows by in columns with the quantization configured for its path. A
    // false result ends the || chain below, so loading stops at the first matrix that fails.
    const auto linear = [&](const QString& path, int out, int in, bool requireBias,
                            std::optional<LinearWeights>& target) {
        target =
            LinearWeights::load(store, path, out, in, c.quantizationFor(path), requireBias, error);
        return target.has_value();
    };

    if (!linear(QStringLiteral("model.embed_tokens"), c.vocabSize, c.hiddenSize, false,
                m_embedding))
        return false;
    // The config decides if it says anything; otherwise a missing lm_head.weight means the
    // embedding also serves as output matrix. m_outputLayer then stays empty, and the code that
    // computes logits falls back to m_embedding, which has the same vocabSize by hiddenSize shape.
    const bool tied = c.tieWordEmbeddings.value_or(!store.find(QStringLiteral("lm_head.weight")));
    if (!tied &&
        !linear(QStringLiteral("lm_head"), c.vocabSize, c.hiddenSize, false, m_outputLayer))
        return false;
    auto finalNorm =
        store.loadFloatVector(QStringLiteral("model.norm.weight"), c.hiddenSize, error);
    if (!finalNorm)
        return false;
    m_finalNorm = std::move(*finalNorm);

    m_layers.resize(size_t(c.numHiddenLayers));
    for (int i = 0; i < c.numHiddenLayers; ++i) {
        Layer& layer = m_layers[size_t(i)];
        const QString prefix = QStringLiteral("model.layers.%1.").arg(i);
        auto inputNorm = store.loadFloatVector(prefix + QStringLiteral("input_layernorm.weight"),
                                               c.hiddenSize, error);
        // The second norm is tried only after the first has loaded, so its error can't replace the
        // one that came first.
        auto postNorm =
            inputNorm
                ? store.loadFloatVector(prefix + QStringLiteral("post_attention_layernorm.weight"),
                                        c.hiddenSize, error)
                : std::nullopt;
        if (!inputNorm || !postNorm)
            return false;
        layer.inputNorm = std::move(*inputNorm);
        layer.postAttentionNorm = std::move(*postNorm);
        const QString attention = prefix + QStringLiteral("self_attn.");
        const QString mlp = prefix + QStringLiteral("mlp.");
        // q yields one vector per attention head, k and v only one per key/value head, which
        // several query heads may share. That is why their output widths differ, and why o reads
        // queryDim values.
        if (!linear(attention + QStringLiteral("q_proj"), c.queryDim(), c.hiddenSize,
                    c.attentionQkvBias, layer.q) ||
            !linear(attention + QStringLiteral("k_proj"), c.keyValueDim(), c.hiddenSize,
                    c.attentionQkvBias, layer.k) ||
            !linear(attention + QStringLiteral("v_proj"), c.keyValueDim(), c.hiddenSize,
                    c.attentionQkvBias, layer.v) ||
            !linear(attention + QStringLiteral("o_proj"), c.hiddenSize, c.queryDim(),
                    c.attentionOutBias, layer.o) ||
            !linear(mlp + QStringLiteral("gate_proj"), c.intermediateSize, c.hiddenSize, false,
                    layer.gate) ||
            !linear(mlp + QStringLiteral("up_proj"), c.intermediateSize, c.hiddenSize, false,
                    layer.up) ||
            !linear(mlp + QStringLiteral("down_proj"), c.hiddenSize, c.intermediateSize, false,
                    layer.down))
            return false;
    }
    // In the order a token reads them.
    std::vector<LinearWeights*> matrices{&*m_embedding};
    // These pointers go into m_layers, which got its final size before the loop above. Growing it
    // after this point would leave them dangling.
    for (Layer& layer : m_layers) {
        for (auto* weights :
             {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down})
            matrices.push_back(&**weights);
    }
    if (m_outputLayer)
        matrices.push_back(&*m_outputLayer);
    LinearWeights::repackForInt8(matrices, *m_pool);
    return true;
}

// Computes one rotation speed per pair of components, falling from fast to slow. With headDim 64
// and ropeTheta 10000, pair 0 turns by 1 radian per position and pair 16 by 10000^(-0.5) = 0.01.
void DecoderModel::buildRope() {
    const ModelConfig& c = m_config;
    const int half = c.headDim / 2;
    m_inverseFrequencies.resize(size_t(half));
    const RopeScaling& scaling = c.ropeScaling;
    for (int i = 0; i < half; ++i) {
        double frequency = 1.0 / std::pow(c.ropeTheta, double(2 * i) / c.headDim);
        if (scaling.kind == RopeScaling::Kind::linear) {
            // A factor of 2 halves each speed, so position 10 is rotated as position 5 would be
            // without scaling.
            frequency /= scaling.factor;
        } else if (scaling.kind == RopeScaling::Kind::llama3) {
            // Long wavelengths are stretched by `factor`, short ones kept, and
            // the band between blended smoothly.
            const double original = scaling.originalMaxPositionEmbeddings;
            // The low frequency factor gives the longer wavelength. With original 8192 and factors
            // 1 and 4, the limits are 8192 and 2048 positions, and only wavelengths from 2048 to
            // 8192 are blended.
            const double lowFrequencyWavelength = original / scaling.lowFreqFactor;
            const double highFrequencyWavelength = original / scaling.highFreqFactor;
            const double wavelength = 2 * std::numbers::pi / frequency;
            if (wavelength > lowFrequencyWavelength) {
                frequency /= scaling.factor;
            } else if (wavelength >= highFrequencyWavelength) {
                // smooth runs from 0 at the long limit to 1 at the short one, so the curve has no
                // step at either end. In the example above, wavelength 4096 gives (2 - 1) / (4 -
                // 1) = 1/3; with factor 8 the frequency is multiplied by (2/3) / 8 + 1/3, about
                // 0.42.
                const double smooth = (original / wavelength - scaling.lowFreqFactor) /
                                      (scaling.highFreqFactor - scaling.lowFreqFactor);
                frequency = (1 - smooth) * frequency / scaling.factor + smooth * frequency;
            }
        }
        m_inverseFrequencies[size_t(i)] = frequency;
    }
}

// Makes the sine and cosine tables cover positions 0 to positions - 1. They grow by doubling so
// that decoding token by token doesn't resize them each time: a table of 256 asked for 257 grows
// to 512 if maxPositionEmbeddings allows it. A request above that limit is still met, at exactly
// the requested size.
void DecoderModel::ensureRope(int positions) {
    if (positions <= m_ropePositions)
        return;
    const int half = m_config.headDim / 2;
    const int target = std::max(
        positions, std::min(m_config.maxPositionEmbeddings, std::max(256, m_ropePositions * 2)));
    // Each position has its own row of half values, so resizing keeps the finished rows in place
    // and only the new ones are computed.
    m_ropeCos.resize(size_t(target) * half);
    m_ropeSin.resize(size_t(target) * half);
    for (int p = m_ropePositions; p < target; ++p) {
        for (int i = 0; i < half; ++i) {
            const double angle = double(p) * m_inverseFrequencies[size_t(i)];
            m_ropeCos[size_t(p) * half + i] = float(std::cos(angle));
            m_ropeSin[size_t(p) * half + i] = float(std::sin(angle));
        }
    }
    m_ropePositions = target;
}

void DecoderModel::setPrefillChunkSize(int tokens) {
    // forward advances by this value, so zero would loop forever and a negative one would run
    // backwards; both become 1.
    m_prefillChunk = tokens > 0 ? tokens : 1;
    if (m_gemma)
        m_gemma->setPrefillChunkSize(tokens);
}

KVCache DecoderModel::createCache() const {
    if (m_gemma)
        return m_gemma->createCache();
    // The cache has one key and value store per key/value head, not per attention head. forward
    // refuses a cache whose three dimensions differ from these.
    return KVCache(m_config.numHiddenLayers, m_config.numKeyValueHeads, m_config.headDim);
}

// Estimates the weight bytes read to decode one token: each layer matrix in full, the norms at 4
// bytes a value, the whole output matrix, and a single embedding row for the lookup. With tied
// weights the embedding counts in full as output matrix, plus that one row.
int64_t DecoderModel::weightBytesPerToken() const {
    if (m_gemma)
        return m_gemma->weightBytesPerToken();
    int64_t bytes = 0;
    for (const Layer& layer : m_layers) {
        for (const auto* weights :
             {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down})
            bytes += (*weights)->byteSize();
        bytes += int64_t(layer.inputNorm.size() + layer.postAttentionNorm.size()) * 4;
    }
    const LinearWeights& output = m_outputLayer ? *m_outputLayer : *m_embedding;
    bytes += output.byteSize() + int64_t(m_finalNorm.size()) * 4;
    bytes += m_embedding->byteSize() / m_config.vocabSize;
    return bytes;
}

// Appends tokens after the positions already in the cache. logits receives one row of vocabSize
// values, or one per token for Logits::everyToken. False means rejected input or a cancelled run;
// a cancelled run writes no error text here.
bool DecoderModel::forward(std::span<const int> tokens, KVCache& cache, std::vector<float>& logits,
                           Logits which, QString* errorDescription,
                           const std::function<bool()>& isCancelled) {
    if (m_gemma) {
        return m_gemma->forward(tokens, cache, logits, which == Logits::everyToken,
                                errorDescription, isCancelled);
    }
    const ModelConfig& c = m_config;
    if (!c.acceptsTokens(tokens, int64_t(cache.length()), errorDescription))
        return false;
    // The layers index the cache with the model's own dimensions and don't check them again, so a
    // cache of another shape has to be turned away before anything is written.
    if (cache.layers() != c.numHiddenLayers || cache.heads() != c.numKeyValueHeads ||
        cache.headDim() != c.headDim) {
        if (errorDescription)
            *errorDescription = QStringLiteral("KV 缓存与模型不符");
        return false;
    }
    const int count = int(tokens.size());
    // No tokens is a success with empty logits, and the cache stays as it was.
    if (count == 0) {
        logits.clear();
        return true;
    }
    // Space for all new positions is made up front, in the cache and in the rope tables.
    // storeKeyValues and applyRope compute plain offsets from the position and rely on this having
    // been done.
    cache.reserve(cache.length() + count);
    ensureRope(cache.length() + count);
    logits.resize(size_t(which == Logits::everyToken ? count : 1) * size_t(c.vocabSize));

    if (count == 1) {
        decodeStep(tokens[0], cache, logits.data());
        return true;
    }
    for (int start = 0; start < count; start += m_prefillChunk) {
        // The first chunk always runs, and cancellation is asked about only between chunks. With
        // 1000 tokens and chunks of 256, the checks come before tokens 256, 512 and 768.
        // Cancelling at 512 leaves the first 512 tokens in the cache, fully processed, while
        // logits has no usable result unless every token's row was requested.
        if (start > 0 && isCancelled && isCancelled())
            return false;
        const int size = std::min(m_prefillChunk, count - start);
        // For every token, each chunk writes its own rows. Otherwise there is one row, and only
        // the last chunk fills it.
        float* out = which == Logits::everyToken ? logits.data() + size_t(start) * c.vocabSize
                                                 : logits.data();
        prefillChunk(tokens.subspan(size_t(start), size_t(size)), cache, out, which,
                     start + size == count);
    }
    return true;
}

// Scales each row to a root mean square of about 1, then multiplies by the learned weights. out
// has to hold as many rows as x.
void DecoderModel::rmsNormRows(const float* x, const std::vector<float>& weight, float* out,
                               int rows) {
    const int hidden = m_config.hiddenSize;
    const float eps = float(m_config.rmsNormEps);
    const auto normRow = [&](int r) {
        const float* in = x + size_t(r) * hidden;
        float* target = out + size_t(r) * hidden;
        // The squares are summed in double so that long rows don't lose precision. A positive eps
        // keeps the root above zero, so a row of zeros comes out as zeros and not as NaN.
        double sumOfSquares = 0;
        for (int i = 0; i < hidden; ++i)
            sumOfSquares += double(in[i]) * in[i];
        const float scale = float(1.0 / std::sqrt(sumOfSquares / hidden + eps));
        for (int i = 0; i < hidden; ++i)
            target[i] = in[i] * scale * weight[size_t(i)];
    };
    // A single row is cheaper to do here than to hand to the pool.
    if (rows == 1) {
        normRow(0);
        return;
    }
    m_pool->parallelFor(rows, normRow);
}

// Rotates each head's vector in place by angles that depend on the position, so the product of a
// query and a key depends on their distance. Component i is paired with i + half, not with its
// neighbour. Position 0 has angle 0 and changes nothing. ensureRope must already cover the
// position.
void DecoderModel::applyRope(float* vectors, int heads, int position) {
    const int dim = m_config.headDim;
    const int half = dim / 2;
    const float* cosines = m_ropeCos.data() + size_t(position) * half;
    const float* sines = m_ropeSin.data() + size_t(position) * half;
    for (int h = 0; h < heads; ++h) {
        float* v = vectors + size_t(h) * dim;
        for (int i = 0; i < half; ++i) {
            // Both components are copied first because the first assignment overwrites a value the
            // second one needs.
            const float a = v[i];
            const float b = v[i + half];
            v[i] = a * cosines[i] - b * sines[i];
            v[i + half] = b * cosines[i] + a * sines[i];
        }
    }
}

// Rearranges rows that hold all heads side by side into the cache's layout, where each head has
// its positions one after another. With keyValueDim 512 and headDim 64, row 3 of head 2 starts at
// 3 * 512 + 2 * 64 = 1664 and goes to position firstPosition + 3 of that head. The cache length
// isn't changed here; the callers do that after the last layer.
void DecoderModel::storeKeyValues(int layer, const float* k, const float* v, int rows,
                                  int firstPosition, KVCache& cache) {
    const int dim = m_config.headDim;
    const int kvDim = m_config.keyValueDim();
    for (int head = 0; head < m_config.numKeyValueHeads; ++head) {
        float* keys = cache.keys(layer, head);
        float* values = cache.values(layer, head);
        for (int r = 0; r < rows; ++r) {
            const size_t source = size_t(r) * kvDim + size_t(head) * dim;
            const size_t target = size_t(firstPosition + r) * dim;
            std::memcpy(keys + target, k + source, size_t(dim) * sizeof(float));
            std::memcpy(values + target, v + source, size_t(dim) * sizeof(float));
        }
    }
}

// Causal attention of `rows` queries at positions firstPosition.. over the
// cache (which already holds their own keys and values).
void DecoderModel::attention(int layer, const float* q, int rows, int firstPosition, KVCache& cache,
                             float* out) {
    // The batched path writes values in strips of kGemmTileCols columns, so a head size that isn't
    // a multiple would spill into the next row. Such models take promptAttention, which works for
    // any size.
    if (rows == 1)
        decodeAttention(layer, q, firstPosition, cache, out);
    else if (m_config.headDim % kGemmTileCols == 0)
        promptAttentionBatched(layer, q, rows, firstPosition, cache, out);
    else
        promptAttention(layer, q, rows, firstPosition, cache, out);
}

// One query per head over a context that may be long: each head's keys are
// split into chunks handled by separate tasks (partial softmax sums), which
// are then combined, so every core helps even with few heads.
void DecoderModel::decodeAttention(int layer, const float* q, int position, KVCache& cache,
                                   float* out) {
    const KernelTable& kernels = activeKernels();
    const int heads = m_config.numAttentionHeads;
    const int dim = m_config.headDim;
    const int headsPerGroup = heads / m_config.numKeyValueHeads;
    const float scale = float(1.0 / std::sqrt(double(dim)));
    // The token sees its own key too, hence the + 1. At position 599 there are 600 keys in 3
    // chunks of 256, 256 and 88.
    const int count = position + 1;
    const int chunks = (count + kDecodeKeyChunk - 1) / kDecodeKeyChunk;
    m_partialMax.resize(size_t(heads) * chunks);
    m_partialSum.resize(size_t(heads) * chunks);
    // Zeroed on each call because attentionValues adds to its target.
    m_partialOut.assign(size_t(heads) * chunks * dim, 0.0f);

    // Tasks are numbered chunk * heads + head, and the three partial arrays use the same index, so
    // each task writes only its own slots. The combining loop below has to use the same formula.
    m_pool->parallelFor(heads * chunks, [&](int task) {
        const int head = task % heads;
        const int chunk = task / heads;
        const int group = head / headsPerGroup;
        const int first = chunk * kDecodeKeyChunk;
        const int size = std::min(kDecodeKeyChunk, count - first);
        std::vector<float>& scores = attentionScratch().scores;
        scores.resize(size_t(size));
        kernels.attentionScores(q + size_t(head) * dim,
                                cache.keys(layer, group) + size_t(first) * dim, dim, size, dim,
                                scale, scores.data());
        // Subtracting the chunk's own maximum keeps the exponentials at or below 1. exponentials
        // replaces the scores by these weights and returns their sum, so the next call already
        // reads weights.
        const float maximum = *std::max_element(scores.begin(), scores.end());
        const float sum = kernels.exponentials(scores.data(), size, maximum);
        kernels.attentionValues(scores.data(), cache.values(layer, group) + size_t(first) * dim,
                                dim, size, dim, m_partialOut.data() + size_t(task) * dim);
        m_partialMax[size_t(task)] = maximum;
        m_partialSum[size_t(task)] = sum;
    });

    for (int head = 0; head < heads; ++head) {
        float maximum = -INFINITY;
        for (int chunk = 0; chunk < chunks; ++chunk)
            maximum = std::max(maximum, m_partialMax[size_t(chunk * heads + head)]);
        float* target = out + size_t(head) * dim;
        std::fill(target, target + dim, 0.0f);
        float sum = 0;
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const size_t task = size_t(chunk * heads + head);
            // Each chunk was summed against its own maximum and has to be brought to the common
            // one first. With chunk maxima 3 and 1, the weights are 1 and exp(-2), about 0.14. The
            // chunk holding the overall maximum gets weight 1, so the final sum can't be zero.
            const float weight = std::exp(m_partialMax[task] - maximum);
            sum += weight * m_partialSum[task];
            const float* partial = m_partialOut.data() + task * dim;
            for (int d = 0; d < dim; ++d)
                target[d] += weight * partial[d];
        }
        const float inverse = 1.0f / sum;
        for (int d = 0; d < dim; ++d)
            target[d] *= inverse;
    }
}

// A prompt's queries in tiles: a task takes a few positions for all heads
// that share one key/value head and walks the keys in blocks small enough to
// stay in the core's cache, keeping a running softmax per query (maximum,
// sum, weighted values), so each key block is read once for the whole tile.
void DecoderModel::promptAttention(int layer, const float* q, int rows, int firstPosition,
                                   KVCache& cache, float* out) {
    const KernelTable& kernels = activeKernels();
    const int heads = m_config.numAttentionHeads;
    const int dim = m_config.headDim;
    const int qDim = m_config.queryDim();
    const int groups = m_config.numKeyValueHeads;
    const int headsPerGroup = heads / groups;
    const float scale = float(1.0 / std::sqrt(double(dim)));
    const int blocks = (rows + kPromptQueryBlock - 1) / kPromptQueryBlock;

    m_pool->parallelFor(groups * blocks, [&](int task) {
        // Late positions see more keys: hand out the costly tiles first.
        const int block = blocks - 1 - task / groups;
        // With 2 groups and 3 blocks, tasks 0 and 1 take block 2 for groups 0 and 1, and tasks 4
        // and 5 take block 0.
        const int group = task % groups;
        const int firstRow = block * kPromptQueryBlock;
        const int lastRow = std::min(rows, firstRow + kPromptQueryBlock);
        const int queries = (lastRow - firstRow) * headsPerGroup;
        AttentionScratch& scratch = attentionScratch();
        scratch.scores.resize(size_t(kPromptKeyBlock));
        // An empty running softmax: any finite score exceeds -infinity, so the first key block
        // sets the maximum.
        scratch.maximum.assign(size_t(queries), -INFINITY);
        scratch.sum.assign(size_t(queries), 0.0f);
        scratch.accumulated.assign(size_t(queries) * dim, 0.0f);
        const float* keys = cache.keys(layer, group);
        const float* values = cache.values(layer, group);
        const int keyEnd = firstPosition + lastRow; // one past the last position of the tile

        for (int keyBegin = 0; keyBegin < keyEnd; keyBegin += kPromptKeyBlock) {
            for (int i = 0; i < queries; ++i) {
                const int row = firstRow + i / headsPerGroup;
                const int head = group * headsPerGroup + i % headsPerGroup;
                // Counts the keys of this block that the query may see, up to its own position;
                // this is what makes the attention causal. With firstPosition 2 and rows 60 to 63,
                // the block at key 64 gives row 61 (position 63) 64 - 64 = 0 keys and row 63
                // (position 65) 2 keys.
                const int count =
                    std::min(keyBegin + kPromptKeyBlock, firstPosition + row + 1) - keyBegin;
                if (count <= 0)
                    continue;
                float* scores = scratch.scores.data();
                kernels.attentionScores(q + size_t(row) * qDim + size_t(head) * dim,
                                        keys + size_t(keyBegin) * dim, dim, count, dim, scale,
                                        scores);
                float blockMaximum = scores[0];
                for (int t = 1; t < count; ++t)
                    blockMaximum = std::max(blockMaximum, scores[t]);
                // The maximum has to be raised before the exponentials are taken, so that the new
                // weights and the sums so far share one reference.
                scratch.raiseMaximum(size_t(i), dim, blockMaximum);
                const float maximum = scratch.maximum[size_t(i)];
                float sum = 0;
                for (int t = 0; t < count; ++t) {
                    scores[t] = std::exp(scores[t] - maximum);
                    sum += scores[t];
                }
                scratch.sum[size_t(i)] += sum;
                kernels.attentionValues(scores, values + size_t(keyBegin) * dim, dim, count, dim,
                                        scratch.accumulated.data() + size_t(i) * dim);
            }
        }
        // Each position and head belongs to exactly one task, so tasks write separate parts of out
        // without locking.
        scratch.writeTile(out, firstRow, group, headsPerGroup, queries, qDim, dim);
    });
}

// A prompt's attention as small matrix products on the micro-kernel: a task
// takes a few positions for all heads that share one key/value head (their
// queries, scaled, as the rows of a matrix), and walks the keys in blocks of
// 64: scores = queries · keysᵀ against the keys transposed once per call into
// panels of 16, a running softmax per query (maximum, sum), then
// accumulated += weights · values, read straight from the cache.
void DecoderModel::promptAttentionBatched(int layer, const float* q, int rows, int firstPosition,
                                          KVCache& cache, float* out) {
    const KernelTable& kernels = activeKernels();
    constexpr int panelWidth = kGemmTileCols;
    const int heads = m_config.numAttentionHeads;
    const int dim = m_config.headDim;
    const int qDim = m_config.queryDim();
    const int groups = m_config.numKeyValueHeads;
    const int headsPerGroup = heads / groups;
    const float scale = float(1.0 / std::sqrt(double(dim)));
    const int keyEnd = firstPosition + rows;
    const int panels = (keyEnd + panelWidth - 1) / panelWidth;
    const size_t panelSize = size_t(dim) * panelWidth;

    // Panels are stored group after group, so the task number is also the panel's place in the
    // buffer. The keys are read from the cache on each call, because the layer and its contents
    // change between calls.
    m_keyPanels.resize(size_t(groups) * size_t(panels) * panelSize);
    m_pool->parallelFor(groups * panels, [&](int task) {
        const float* keys = cache.keys(layer, task / panels);
        const int firstKey = (task % panels) * panelWidth;
        float* target = m_keyPanels.data() + size_t(task) * panelSize;
        // Component d of 16 neighbouring keys lies side by side, the order in which the
        // micro-kernel reads its second operand. 100 keys fill 7 panels; the last holds 4 keys and
        // 12 columns of zeros, whose scores are never used.
        for (int j = 0; j < panelWidth; ++j) {
            const int position = firstKey + j;
            const float* key = keys + size_t(position) * dim;
            for (int d = 0; d < dim; ++d)
                target[d * panelWidth + j] = position < keyEnd ? key[d] : 0.0f;
        }
    });

    const int blocks = (rows + kBatchedQueryRows - 1) / kBatchedQueryRows;
    m_pool->parallelFor(groups * blocks, [&](int task) {
        // Late positions see more keys: hand out the costly tiles first.
        const int block = blocks - 1 - task / groups;
        const int group = task % groups;
        const int firstRow = block * kBatchedQueryRows;
        const int lastRow = std::min(rows, firstRow + kBatchedQueryRows);
        const int queries = (lastRow - firstRow) * headsPerGroup;
        // The micro-kernel handles whole tiles of kGemmTileRows rows, so the query count is
        // rounded up. 32 queries at a tile height of 12 would become 36, the last 4 being rows of
        // zeros.
        const int padded = (queries + kGemmTileRows - 1) / kGemmTileRows * kGemmTileRows;
        AttentionScratch& scratch = attentionScratch();
        scratch.queries.assign(size_t(padded) * dim, 0.0f);
        for (int i = 0; i < queries; ++i) {
            const int row = firstRow + i / headsPerGroup;
            const int head = group * headsPerGroup + i % headsPerGroup;
            const float* source = q + size_t(row) * qDim + size_t(head) * dim;
            float* target = scratch.queries.data() + size_t(i) * dim;
            // Scaling the queries once here makes every score come out already divided by the root
            // of the head size.
            for (int d = 0; d < dim; ++d)
                target[d] = source[d] * scale;
        }
        scratch.scores.resize(size_t(padded) * kPromptKeyBlock);
        scratch.maximum.assign(size_t(queries), -INFINITY);
        scratch.sum.assign(size_t(queries), 0.0f);
        // Padding rows need room as well, because the value product writes whole tiles. maximum
        // and sum don't cover them, and writeTile reads only the real queries.
        scratch.accumulated.assign(size_t(padded) * dim, 0.0f);
        const float* groupPanels = m_keyPanels.data() + size_t(group) * panels * panelSize;
        const float* values = cache.values(layer, group);
        const int lastKey = firstPosition + lastRow; // one past the last position of the tile

        for (int keyBegin = 0; keyBegin < lastKey; keyBegin += kPromptKeyBlock) {
            const int count = std::min(kPromptKeyBlock, lastKey - keyBegin);
            // Only panels with keys of this block are multiplied. Even a part-filled last panel
            // writes 16 columns, which still fits because a row of scores is 64 wide.
            const int blockPanels = (count + panelWidth - 1) / panelWidth;
            float* scores = scratch.scores.data();
            for (int i0 = 0; i0 < padded; i0 += kGemmTileRows) {
                for (int p = 0; p < blockPanels; ++p) {
                    // The last argument is false: scores are replaced for each block. The value
                    // product below passes true, since it adds up over all blocks.
                    kernels.gemmMicroTile(
                        scratch.queries.data() + size_t(i0) * dim, dim,
                        groupPanels + size_t(keyBegin / panelWidth + p) * panelSize, panelWidth,
                        dim, scores + size_t(i0) * kPromptKeyBlock + p * panelWidth,
                        kPromptKeyBlock, false);
                }
            }
            for (int i = 0; i < padded; ++i) {
                float* s = scores + size_t(i) * kPromptKeyBlock;
                const int row = firstRow + i / headsPerGroup;
                // All rows of the tile were scored against the same keys, including some that lie
                // after a query's own position. Only the first visible ones count; a padding row
                // has none.
                const int visible =
                    i < queries ? std::min(count, firstPosition + row + 1 - keyBegin) : 0;
                if (visible <= 0) {
                    // Zero weights let the value product run over the full tile while this row
                    // adds nothing.
                    std::fill(s, s + count, 0.0f);
                    continue;
                }
                float blockMaximum = s[0];
                for (int t = 1; t < visible; ++t)
                    blockMaximum = std::max(blockMaximum, s[t]);
                scratch.raiseMaximum(size_t(i), dim, blockMaximum);
                scratch.sum[size_t(i)] +=
                    kernels.exponentials(s, visible, scratch.maximum[size_t(i)]);
                // Later positions get weight zero, which is what keeps this path causal: the
                // product below multiplies all count keys for each row. The padding and future
                // columns have to be cleared before it starts.
                std::fill(s + visible, s + count, 0.0f);
            }
            for (int i0 = 0; i0 < padded; i0 += kGemmTileRows) {
                // The values need no packing: the cache already stores one row per position. They
                // are taken in strips of 16 columns, so a head size of 64 needs 4 products.
                for (int d0 = 0; d0 < dim; d0 += panelWidth) {
                    kernels.gemmMicroTile(scores + size_t(i0) * kPromptKeyBlock, kPromptKeyBlock,
                                          values + size_t(keyBegin) * dim + d0, dim, count,
                                          scratch.accumulated.data() + size_t(i0) * dim + d0, dim,
                                          true);
                }
            }
        }
        scratch.writeTile(out, firstRow, group, headsPerGroup, queries, qDim, dim);
    });
}

// Every product of one token's vector (one, or several of the same input in
// one parallel loop), split into pieces of similar byte size. Matrices of the
// integer path share one 8-bit copy of x.
void DecoderModel::matvecBatch(std::initializer_list<std::pair<const LinearWeights*, float*>> jobs,
                               const float* x) {
    const KernelTable& kernels = activeKernels();
    int64_t totalBytes = 0;
    size_t sumsSize = 0;
    bool anyInt8 = false;
    for (const auto& job : jobs) {
        totalBytes += job.first->byteSize();
        sumsSize += size_t(job.first->groupCount());
        anyInt8 = anyInt8 || job.first->usesInt8();
    }
    // The input is quantized once with the first job's width, so all jobs in one call need the
    // same number of input features.
    if (anyInt8)
        m_quantized.quantize(x, 1, jobs.begin()->first->inFeatures(), nullptr);
    // Sized for all jobs before the loop hands out pointers into it; growing it later would
    // invalidate those the pieces hold.
    m_sums.resize(sumsSize);
    // Aims at four pieces per thread, so a slow thread holds up little work. With 64 MB of weights
    // and 8 threads, a piece is about 2 MB.
    const int64_t target = std::max<int64_t>(1, totalBytes / (int64_t(m_pool->threadCount()) * 4));
    std::vector<MatvecPiece>& pieces = m_pieces;
    pieces.clear();
    size_t sumsOffset = 0;
    for (const auto& [weights, y] : jobs) {
        float* sums = m_sums.data() + sumsOffset;
        // The group sums depend on the input and the matrix but not on the row, so they are
        // computed once here and shared by all pieces of the matrix.
        if (weights->usesInt8())
            weights->groupSumsFromBlocks(m_quantized.blockSums(0), sums);
        else
            weights->groupSums(x, sums);
        sumsOffset += size_t(weights->groupCount());
        const int64_t rows = weights->outFeatures();
        // Turns the byte target into rows. The step is then rounded up to whole tiles with a bit
        // mask, which works only while kInt8TileRows is a power of two.
        const int64_t rowBytes = std::max<int64_t>(1, weights->byteSize() / rows);
        // Whole tiles of the integer path's layout.
        const int64_t step = std::max<int64_t>(
            kInt8TileRows, (target / rowBytes + kInt8TileRows - 1) & ~int64_t(kInt8TileRows - 1));
        for (int64_t begin = 0; begin < rows; begin += step)
            pieces.push_back({weights, sums, y, begin, std::min(rows, begin + step)});
    }
    m_pool->parallelFor(int(pieces.size()), [&](int i) {
        const MatvecPiece& piece = pieces[size_t(i)];
        if (piece.weights->usesInt8())
            piece.weights->computeRowsInt8(kernels, m_quantized, piece.sums, piece.y, piece.begin,
                                           piece.end);
        else
            piece.weights->computeRows(kernels, x, piece.sums, piece.y, piece.begin, piece.end);
    });
}

// gate and up for the same rows in one task, then silu(gate)·up.
void DecoderModel::gatedMlpVector(const Layer& layer, const float* x, float* out) {
    // Expects m_gate and m_up to be sized already, which decodeStep does.
    const KernelTable& kernels = activeKernels();
    const LinearWeights& gate = *layer.gate;
    const LinearWeights& up = *layer.up;
    // Both matrices take the integer path or neither does, so one prepared form of the input
    // serves both.
    const bool int8 = gate.usesInt8() && up.usesInt8();
    m_sums.resize(size_t(gate.groupCount() + up.groupCount()));
    // One buffer holds both sets of sums, the gate's first and the up matrix's right behind it.
    float* gateSums = m_sums.data();
    float* upSums = gateSums + gate.groupCount();
    if (int8) {
        m_quantized.quantize(x, 1, gate.inFeatures(), nullptr);
        gate.groupSumsFromBlocks(m_quantized.blockSums(0), gateSums);
        up.groupSumsFromBlocks(m_quantized.blockSums(0), upSums);
    } else {
        gate.groupSums(x, gateSums);
        up.groupSums(x, upSums);
    }
    const int64_t rows = gate.outFeatures();
    constexpr int64_t tileRows = kInt8TileRows;
    // At most four tasks per thread, and no more than there are tiles. With 8192 rows, 8 threads
    // and tiles of, say, 16 rows, that is 32 tasks of 256 rows. Rounding the step up can leave
    // fewer, so the loop count is derived from the step again.
    const int64_t tasks =
        std::min<int64_t>(int64_t(m_pool->threadCount()) * 4, (rows + tileRows - 1) / tileRows);
    const int64_t step = ((rows + tasks - 1) / tasks + tileRows - 1) & ~(tileRows - 1);
    float* gateOut = m_gate.data();
    float* upOut = m_up.data();
    m_pool->parallelFor(int((rows + step - 1) / step), [&](int task) {
        const int64_t begin = task * step;
        const int64_t end = std::min(rows, begin + step);
        if (int8) {
            gate.computeRowsInt8(kernels, m_quantized, gateSums, gateOut, begin, end);
            up.computeRowsInt8(kernels, m_quantized, upSums, upOut, begin, end);
        } else {
            gate.computeRows(kernels, x, gateSums, gateOut, begin, end);
            up.computeRows(kernels, x, upSums, upOut, begin, end);
        }
        // Needs only the rows this task has just computed, so it can follow without waiting for
        // the others.
        for (int64_t r = begin; r < end; ++r)
            out[r] = silu(gateOut[r]) * upOut[r];
    });
}

void DecoderModel::preparePromptInput(const float* x, int rows, int columns,
                                      std::initializer_list<const LinearWeights*> users) {
    // Prepares x in each form its users need, both if they differ. The prepared input stays in
    // m_quantized and m_packed until the next call, so all products of one input must be finished
    // before another is prepared.
    bool int8 = false, floats = false;
    for (const LinearWeights* weights : users)
        (weights->usesInt8() ? int8 : floats) = true;
    if (int8)
        m_quantized.quantize(x, rows, columns, m_pool);
    if (floats)
        m_packed.pack(x, rows, columns, *m_pool);
}

// Multiplies by the input last given to preparePromptInput, which must have listed these weights
// as a user. Output::add adds the product to y instead of replacing it.
void DecoderModel::promptProduct(const LinearWeights& weights, float* y,
                                 LinearWeights::Output output) {
    if (weights.usesInt8())
        weights.matmul(m_quantized, y, *m_pool, output);
    else
        weights.matmul(m_packed, y, *m_pool, output);
}

void DecoderModel::promptGatedProduct(const Layer& layer, float* y) {
    // If only one of the two is on the integer path, both use the packed floats.
    // preparePromptInput has made those too, because the other matrix asked for them.
    if (layer.gate->usesInt8() && layer.up->usesInt8())
        LinearWeights::matmulGated(*layer.gate, *layer.up, m_quantized, y, *m_pool);
    else
        LinearWeights::matmulGated(*layer.gate, *layer.up, m_packed, y, *m_pool);
}

void DecoderModel::decodeStep(int token, KVCache& cache, float* logits) {
    const ModelConfig& c = m_config;
    // The length is raised only after the last layer, so every layer writes and reads the same
    // position.
    const int position = cache.length();
    m_x.resize(size_t(c.hiddenSize));
    m_h.resize(size_t(c.hiddenSize));
    m_tmp.resize(size_t(c.hiddenSize));
    m_q.resize(size_t(c.queryDim()));
    m_k.resize(size_t(c.keyValueDim()));
    m_v.resize(size_t(c.keyValueDim()));
    m_attention.resize(size_t(c.queryDim()));
    m_gate.resize(size_t(c.intermediateSize));
    m_up.resize(size_t(c.intermediateSize));
    m_mlp.resize(size_t(c.intermediateSize));

    m_embedding->row(token, m_x.data());
    for (int l = 0; l < c.numHiddenLayers; ++l) {
        const Layer& layer = m_layers[size_t(l)];
        rmsNormRows(m_x.data(), layer.inputNorm, m_h.data(), 1);
        // q, k and v read the same input, so one call covers all three with a single quantization
        // and one parallel loop.
        matvecBatch({{&*layer.q, m_q.data()}, {&*layer.k, m_k.data()}, {&*layer.v, m_v.data()}},
                    m_h.data());
        // Keys are rotated before they are stored, so later tokens use them as they are. Values
        // carry no position and aren't rotated.
        applyRope(m_q.data(), c.numAttentionHeads, position);
        applyRope(m_k.data(), c.numKeyValueHeads, position);
        // Stored before attending, because the token also attends to itself.
        storeKeyValues(l, m_k.data(), m_v.data(), 1, position, cache);
        attention(l, m_q.data(), 1, position, cache, m_attention.data());
        // The product goes to m_tmp first, as m_x still holds the layer's input, to which the
        // result is added.
        matvecBatch({{&*layer.o, m_tmp.data()}}, m_attention.data());
        for (int i = 0; i < c.hiddenSize; ++i)
            m_x[size_t(i)] += m_tmp[size_t(i)];

        rmsNormRows(m_x.data(), layer.postAttentionNorm, m_h.data(), 1);
        gatedMlpVector(layer, m_h.data(), m_mlp.data());
        matvecBatch({{&*layer.down, m_tmp.data()}}, m_mlp.data());
        for (int i = 0; i < c.hiddenSize; ++i)
            m_x[size_t(i)] += m_tmp[size_t(i)];
    }
    // Only now do all layers hold this position, so only now may it count as part of the cache.
    cache.setLength(position + 1);
    rmsNormRows(m_x.data(), m_finalNorm, m_h.data(), 1);
    const LinearWeights& output = m_outputLayer ? *m_outputLayer : *m_embedding;
    matvecBatch({{&output, logits}}, m_h.data());
}

void DecoderModel::prefillChunk(std::span<const int> tokens, KVCache& cache, float* logits,
                                Logits which, bool lastChunk) {
    const ModelConfig& c = m_config;
    const int rows = int(tokens.size());
    const int first = cache.length();
    const size_t hidden = size_t(c.hiddenSize);
    m_x.resize(rows * hidden);
    m_h.resize(rows * hidden);
    m_q.resize(size_t(rows) * c.queryDim());
    m_k.resize(size_t(rows) * c.keyValueDim());
    m_v.resize(size_t(rows) * c.keyValueDim());
    m_attention.resize(size_t(rows) * c.queryDim());
    // The gated product writes its result straight here, so this path needs neither m_up nor
    // m_mlp.
    m_gate.resize(size_t(rows) * c.intermediateSize);

    for (int r = 0; r < rows; ++r)
        m_embedding->row(tokens[size_t(r)], m_x.data() + r * hidden);

    for (int l = 0; l < c.numHiddenLayers; ++l) {
        const Layer& layer = m_layers[size_t(l)];
        rmsNormRows(m_x.data(), layer.inputNorm, m_h.data(), rows);
        preparePromptInput(m_h.data(), rows, c.hiddenSize, {&*layer.q, &*layer.k, &*layer.v});
        promptProduct(*layer.q, m_q.data());
        promptProduct(*layer.k, m_k.data());
        promptProduct(*layer.v, m_v.data());
        // Each row has its own position and its own part of the buffers, so the rows can be
        // rotated in parallel.
        m_pool->parallelFor(rows, [&](int r) {
            applyRope(m_q.data() + size_t(r) * c.queryDim(), c.numAttentionHeads, first + r);
            applyRope(m_k.data() + size_t(r) * c.keyValueDim(), c.numKeyValueHeads, first + r);
        });
        storeKeyValues(l, m_k.data(), m_v.data(), rows, first, cache);
        // All rows of the chunk are in the cache by now, and the attention code keeps each from
        // seeing later ones. A chunk of one row, such as the last of 257 tokens in chunks of 256,
        // takes the single-query path.
        attention(l, m_q.data(), rows, first, cache, m_attention.data());
        preparePromptInput(m_attention.data(), rows, c.queryDim(), {&*layer.o});
        // Adding directly to m_x saves the temporary buffer. It is possible because the product
        // reads the prepared attention output and not m_x.
        promptProduct(*layer.o, m_x.data(), LinearWeights::Output::add);

        rmsNormRows(m_x.data(), layer.postAttentionNorm, m_h.data(), rows);
        preparePromptInput(m_h.data(), rows, c.hiddenSize, {&*layer.gate, &*layer.up});
        promptGatedProduct(layer, m_gate.data());
        preparePromptInput(m_gate.data(), rows, c.intermediateSize, {&*layer.down});
        promptProduct(*layer.down, m_x.data(), LinearWeights::Output::add);
    }
    cache.setLength(first + rows);

    const LinearWeights& output = m_outputLayer ? *m_outputLayer : *m_embedding;
    // The output matrix has a row for each vocabulary entry, so it is applied only where logits
    // are wanted: to all rows, or to the last row of the last chunk. Earlier chunks then only fill
    // the cache.
    if (which == Logits::everyToken) {
        rmsNormRows(m_x.data(), m_finalNorm, m_h.data(), rows);
        preparePromptInput(m_h.data(), rows, c.hiddenSize, {&output});
        promptProduct(output, logits);
    } else if (lastChunk) {
        // Only the last row is normalized, into the first row of m_h, and a plain vector product
        // gives its logits.
        rmsNormRows(m_x.data() + (rows - 1) * hidden, m_finalNorm, m_h.data(), 1);
        matvecBatch({{&output, logits}}, m_h.data());
    }
}
