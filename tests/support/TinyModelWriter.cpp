/*
 * Generates a small random model in memory and writes it as config.json plus safetensors. The
 * constructor does the generating: linear() and vector() draw values from one seeded generator,
 * round or quantise them, queue the encoded bytes in m_tensors and return the values as a reader
 * would decode them. write() then spreads that queue over the shards and adds what config()
 * describes. The generator is shared, so the order of the calls is part of the result: adding,
 * dropping or moving one changes the weights drawn after it for the same seed.
 */
#include "TinyModelWriter.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "SafeTensorsWriter.h"
#include "TestFiles.h"

namespace {

// Whether the file holds the bytes once written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    // TestFiles::write() reports no errors, so the size on disk stands in for a result; its QFile
    // is closed, and so flushed, by then.
    return QFileInfo(TestFiles::write(path, bytes)).size() == bytes.size();
}

} // namespace

TinyModelShape TinyModelShape::small(const QString& modelType, int groupSize, uint32_t seed) {
    TinyModelShape shape;
    shape.modelType = modelType;
    shape.hiddenSize = 64;
    shape.intermediateSize = 128;
    shape.heads = 4;
    shape.kvHeads = 2;
    // The same as 64 / 4, which headDim() would derive, but an explicit value also puts head_dim
    // into a llama or qwen2 config.
    shape.headDim = 16;
    shape.vocabSize = 320;
    shape.groupSize = groupSize;
    shape.layers = 2;
    shape.eosTokenIds = {2};
    shape.seed = seed;
    return shape;
}

void TinyModelShape::useGemma4Layers() {
    nested = true;
    layers = 5;
    slidingLayers = {true, true, false, true, false};
    // With five layers, layers 3 and 4 store no key or value tensors. Layer 3 is sliding and layer
    // 4 global, and layers 0 to 2 include both kinds, so each has an earlier layer of its own
    // kind.
    kvSharedLayers = 2;
    globalHeadDim = 32;
    perLayerInput = 32;
}

// The seed is read from m_shape because the parameter has been moved from; this relies on m_shape
// being declared before m_random.
TinyModelWriter::TinyModelWriter(TinyModelShape shape)
    : m_shape(std::move(shape)), m_random(m_shape.seed) {
    // For Gemma, m_layers and m_lmHead stay empty: the embedding and the final norm are the
    // weights kept for callers.
    if (isGemma()) {
        writeGemma();
        return;
    }
    const TinyModelShape& s = m_shape;
    const bool qwen = s.modelType == QLatin1String("qwen2");
    // Not necessarily hiddenSize, since headDim can be set freely. The small shape gives 4 * 16 =
    // 64 for queries and 2 * 16 = 32 for keys and values.
    const int qDim = s.heads * headDim();
    const int kvDim = s.kvHeads * headDim();

    m_embedding = linear("model.embed_tokens", s.vocabSize, s.hiddenSize,
                         s.quantized && s.quantizedEmbeddings, 1.0);
    m_layers.resize(size_t(s.layers));
    for (int l = 0; l < s.layers; ++l) {
        TinyLayerWeights& layer = m_layers[size_t(l)];
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        layer.inputNorm = vector(p + "input_layernorm.weight", s.hiddenSize, 0.8, 1.2);
        layer.postAttentionNorm =
            vector(p + "post_attention_layernorm.weight", s.hiddenSize, 0.8, 1.2);
        // Uniform values in ±r have variance r²/3, so r = 1.7/√n gives about 0.96/n and a sum over
        // n inputs keeps roughly their scale. Hidden size 64 gives ±0.2125. The output and down
        // projections use their own input widths for n.
        const double hiddenRange = 1.7 / std::sqrt(double(s.hiddenSize));
        layer.q = linear(p + "self_attn.q_proj", qDim, s.hiddenSize, s.quantized, hiddenRange);
        layer.k = linear(p + "self_attn.k_proj", kvDim, s.hiddenSize, s.quantized, hiddenRange);
        layer.v = linear(p + "self_attn.v_proj", kvDim, s.hiddenSize, s.quantized, hiddenRange);
        layer.o = linear(p + "self_attn.o_proj", s.hiddenSize, qDim, s.quantized,
                         1.7 / std::sqrt(double(qDim)));
        if (qwen || s.attentionBias) {
            layer.qBias = vector(p + "self_attn.q_proj.bias", qDim, -0.3, 0.3);
            layer.kBias = vector(p + "self_attn.k_proj.bias", kvDim, -0.3, 0.3);
            layer.vBias = vector(p + "self_attn.v_proj.bias", kvDim, -0.3, 0.3);
        }
        if (!qwen && s.attentionBias)
            layer.oBias = vector(p + "self_attn.o_proj.bias", s.hiddenSize, -0.3, 0.3);
        layer.gate =
            linear(p + "mlp.gate_proj", s.intermediateSize, s.hiddenSize, s.quantized, hiddenRange);
        layer.up =
            linear(p + "mlp.up_proj", s.intermediateSize, s.hiddenSize, s.quantized, hiddenRange);
        layer.down = linear(p + "mlp.down_proj", s.hiddenSize, s.intermediateSize, s.quantized,
                            1.7 / std::sqrt(double(s.intermediateSize)));
    }
    m_finalNorm = vector("model.norm.weight", s.hiddenSize, 0.8, 1.2);
    // Drawn last, so a tied and an untied model with otherwise equal shapes share their other
    // weights.
    if (!s.tiedEmbeddings)
        m_lmHead =
            linear("lm_head", s.vocabSize, s.hiddenSize, s.quantized,
                   s.embeddingRange > 0 ? s.embeddingRange : 1.7 / std::sqrt(double(s.hiddenSize)));
}

bool TinyModelWriter::isSliding(int layer) const {
    const TinyModelShape& s = m_shape;
    // An explicit list overrides the family patterns and needs an entry for each layer, as the
    // index is not checked.
    if (!s.slidingLayers.empty())
        return s.slidingLayers[size_t(layer)];
    if (s.modelType == QLatin1String("gemma2"))
        return layer % 2 == 0;
    // Layers 0 to 4 slide, layer 5 is global, and the pattern repeats.
    return (layer + 1) % 6 != 0; // gemma3's pattern (gemma4 tests always give layer kinds)
}

// Gemma's tensors: four norms per block (stored as the gain less one for
// Gemma 2 and 3), query/key norms (3, 4), and Gemma 4's per-layer embeddings,
// shared key/values, double-wide MLP and layer scalars.
void TinyModelWriter::writeGemma() {
    const TinyModelShape& s = m_shape;
    const bool gemma4 = s.modelType.startsWith(QLatin1String("gemma4"));
    const bool gemma2 = s.modelType == QLatin1String("gemma2");
    const QString prefix =
        s.nested ? QStringLiteral("language_model.model.") : QStringLiteral("model.");
    // Both ranges mean gains of 0.8 to 1.2; the lower pair is what remains after subtracting one.
    const double low = gemma4 ? 0.8 : -0.2, high = gemma4 ? 1.2 : 0.2;
    const int layers = s.layers;
    // The first layer without its own key and value tensors: 5 - 2 = 3 in the Gemma 4 plan. With
    // no sharing it equals the layer count, so each layer stores its own.
    const int firstShared = layers - s.kvSharedLayers;
    // Gemma scales embeddings by √hidden: kept small, they do not drown the
    // layers' output (a tied model would echo its last token).
    m_embedding = linear(
        prefix + "embed_tokens", s.vocabSize, s.hiddenSize, s.quantized && s.quantizedEmbeddings,
        s.embeddingRange > 0 ? s.embeddingRange : 1.5 / std::sqrt(double(s.hiddenSize)));
    if (gemma4 && s.perLayerInput > 0) {
        // One row per token holds a slice for each layer, 5 * 32 = 160 columns in the Gemma 4
        // plan. The call is made for the tensor it queues; the returned matrix is not kept.
        linear(prefix + "embed_tokens_per_layer", s.vocabSize, layers * s.perLayerInput,
               s.quantized, 1.0);
        linear(prefix + "per_layer_model_projection", layers * s.perLayerInput, s.hiddenSize,
               s.quantized, 1.7 / std::sqrt(double(s.hiddenSize)));
        vector(prefix + "per_layer_projection_norm.weight", s.perLayerInput, low, high);
    }
    const double hiddenRange = 1.7 / std::sqrt(double(s.hiddenSize));
    for (int l = 0; l < layers; ++l) {
        const QString p = prefix + QStringLiteral("layers.%1.").arg(l);
        // Global layers may have wider heads: with 4 heads, q_proj has 4 * 32 = 128 rows there and
        // 4 * 16 = 64 in a sliding layer.
        const int hd = !isSliding(l) && s.globalHeadDim > 0 ? s.globalHeadDim : headDim();
        // Doubling applies just to the layers that share keys and values, for example 256 instead
        // of 128.
        const int intermediate =
            s.doubleWideMlp && l >= firstShared ? 2 * s.intermediateSize : s.intermediateSize;
        for (const char* norm : {"input_layernorm", "post_attention_layernorm",
                                 "pre_feedforward_layernorm", "post_feedforward_layernorm"})
            vector(p + norm + ".weight", s.hiddenSize, low, high);
        // Without query/key norms (Gemma 2), wider q/k weights keep attention
        // from averaging the context away in so small a model.
        const double queryKeyRange = gemma2 ? 3 * hiddenRange : hiddenRange;
        linear(p + "self_attn.q_proj", s.heads * hd, s.hiddenSize, s.quantized, queryKeyRange);
        if (l < firstShared) {
            linear(p + "self_attn.k_proj", s.kvHeads * hd, s.hiddenSize, s.quantized,
                   queryKeyRange);
            linear(p + "self_attn.v_proj", s.kvHeads * hd, s.hiddenSize, s.quantized, hiddenRange);
        }
        linear(p + "self_attn.o_proj", s.hiddenSize, s.heads * hd, s.quantized,
               1.7 / std::sqrt(double(s.heads * hd)));
        if (!gemma2) {
            // The norm covers one head's width, not all heads together, so it follows hd and is
            // longer in a wide global layer.
            vector(p + "self_attn.q_norm.weight", hd, low, high);
            if (l < firstShared)
                vector(p + "self_attn.k_norm.weight", hd, low, high);
        }
        linear(p + "mlp.gate_proj", intermediate, s.hiddenSize, s.quantized, hiddenRange);
        linear(p + "mlp.up_proj", intermediate, s.hiddenSize, s.quantized, hiddenRange);
        linear(p + "mlp.down_proj", s.hiddenSize, intermediate, s.quantized,
               1.7 / std::sqrt(double(intermediate)));
        if (gemma4 && s.perLayerInput > 0) {
            // The gate narrows the hidden state to the per-layer input size and the projection
            // below widens it again, hence the swapped dimensions.
            linear(p + "per_layer_input_gate", s.perLayerInput, s.hiddenSize, s.quantized,
                   hiddenRange);
            linear(p + "per_layer_projection", s.hiddenSize, s.perLayerInput, s.quantized,
                   1.7 / std::sqrt(double(s.perLayerInput)));
            vector(p + "post_per_layer_input_norm.weight", s.hiddenSize, low, high);
        }
        if (gemma4)
            vector(p + "layer_scalar", 1, 0.6, 1.0);
    }
    m_finalNorm = vector(prefix + "norm.weight", s.hiddenSize, low, high);
    if (s.nested) // never read: the runtime skips the vision tower
        vector("vision_tower.encoder.layers.0.weight", 8, -1, 1);
}

int TinyModelWriter::headDim() const {
    return m_shape.headDim > 0 ? m_shape.headDim : m_shape.hiddenSize / m_shape.heads;
}

// Advances the shared generator by the values drawn. The distribution's algorithm is left to the
// standard library, so a seed need not give the same weights with another one.
std::vector<double> TinyModelWriter::randomValues(size_t count, double low, double high) {
    std::uniform_real_distribution<double> distribution(low, high);
    std::vector<double> values(count);
    for (double& v : values)
        v = distribution(m_random);
    return values;
}

std::vector<double> TinyModelWriter::vector(const QString& name, int size, double low,
                                            double high) {
    std::vector<double> values = randomValues(size_t(size), low, high);
    // Rounding comes before encoding so that the returned doubles are the values the file holds,
    // not the finer ones drawn.
    for (double& v : values)
        v = SafeTensorsWriter::roundTo(m_shape.floatDType, v);
    m_tensors.push_back(
        {name, m_shape.floatDType, {size}, SafeTensorsWriter::encode(m_shape.floatDType, values)});
    return values;
}

// Affine quantisation per group: scale = (max - min) / (2^bits - 1), bias =
// min, both rounded to the stored 16-bit type; codes packed lowest bits first.
DenseMatrix TinyModelWriter::linear(const QString& path, int rows, int cols, bool quantize,
                                    double range) {
    DenseMatrix matrix;
    matrix.rows = rows;
    matrix.cols = cols;
    matrix.values = randomValues(size_t(rows) * size_t(cols), -range, range);
    if (!quantize) {
        for (double& v : matrix.values)
            v = SafeTensorsWriter::roundTo(m_shape.floatDType, v);
        m_tensors.push_back({path + ".weight",
                             m_shape.floatDType,
                             {rows, cols},
                             SafeTensorsWriter::encode(m_shape.floatDType, matrix.values)});
        return matrix;
    }
    const int bits = m_shape.bits;
    const int groupSize = m_shape.groupSize;
    // The highest code, and so the number of steps between a group's minimum and maximum: 15 for 4
    // bits, with 8 codes to a word.
    const int levels = (1 << bits) - 1;
    const int perWord = 32 / bits;
    // This division and cols / perWord both truncate, so cols must be a multiple of the group size
    // and of the codes per word. 64 columns in groups of 32 give 2 groups and 8 words per row.
    const int groups = cols / groupSize;
    // Starts at zero because the codes are OR-ed in below.
    std::vector<uint32_t> words(size_t(rows) * size_t(cols / perWord), 0);
    std::vector<double> scales, biases;
    for (int r = 0; r < rows; ++r) {
        for (int g = 0; g < groups; ++g) {
            double* w = matrix.values.data() + size_t(r) * cols + size_t(g) * groupSize;
            const auto [lo, hi] = std::minmax_element(w, w + groupSize);
            // The 1e-4 floor keeps the scale above zero for a group of equal values, as it is a
            // divisor below. A group from -0.2 to 0.2 at 4 bits gets 0.4 / 15, about 0.0267, with
            // bias -0.2.
            const double scale =
                SafeTensorsWriter::roundTo(m_shape.scaleDType, std::max(*hi - *lo, 1e-4) / levels);
            const double bias = SafeTensorsWriter::roundTo(m_shape.scaleDType, *lo);
            scales.push_back(scale);
            biases.push_back(bias);
            for (int i = 0; i < groupSize; ++i) {
                // Uses the rounded scale and bias, since a reader has no others. That rounding can
                // push an end value just outside the codes, and an unclamped code would spill into
                // its neighbour's bits. In the group above, 0.05 gives 0.25 / 0.0267 = 9.4, so
                // code 9.
                const int q = std::clamp(int(std::lround((w[i] - bias) / scale)), 0, levels);
                const int col = g * groupSize + i;
                // With 4 bits, column 13 goes to word 1 of its row, shifted left by 5 * 4 = 20.
                words[size_t(r) * size_t(cols / perWord) + size_t(col / perWord)] |=
                    uint32_t(q) << ((col % perWord) * bits);
                // Replaces the drawn value with the decoded one, code 9 becoming 0.04, so the
                // reference pass works on the stored weights. lo and hi point into this group, so
                // scale and bias have to be computed before this loop.
                w[i] = scale * q + bias;
            }
        }
    }
    matrix.groupSize = groupSize;
    matrix.groupScales = scales;
    matrix.groupBiases = biases;
    // The shape counts 32-bit words, not weights: 64 columns at 4 bits are stored as 8.
    m_tensors.push_back(
        {path + ".weight", "U32", {rows, cols / perWord}, SafeTensorsWriter::u32(words)});
    m_tensors.push_back({path + ".scales",
                         m_shape.scaleDType,
                         {rows, groups},
                         SafeTensorsWriter::encode(m_shape.scaleDType, scales)});
    m_tensors.push_back({path + ".biases",
                         m_shape.scaleDType,
                         {rows, groups},
                         SafeTensorsWriter::encode(m_shape.scaleDType, biases)});
    return matrix;
}

QJsonObject TinyModelWriter::gemmaConfig() const {
    const TinyModelShape& s = m_shape;
    const bool gemma4 = s.modelType.startsWith(QLatin1String("gemma4"));
    const bool gemma2 = s.modelType == QLatin1String("gemma2");
    // The decoder's settings are collected here first; they become either the whole config or its
    // text_config, depending on nested.
    QJsonObject text{
        {"hidden_size", s.hiddenSize},
        {"intermediate_size", s.intermediateSize},
        {"num_hidden_layers", s.layers},
        {"num_attention_heads", s.heads},
        {"num_key_value_heads", s.kvHeads},
        {"head_dim", headDim()},
        {"vocab_size", s.vocabSize},
        {"max_position_embeddings", s.maxPositions},
        {"rms_norm_eps", s.rmsNormEps},
        {"sliding_window", s.slidingWindow},
        {"hidden_activation", "gelu_pytorch_tanh"},
        {"tie_word_embeddings", true},
    };
    if (!s.slidingLayers.empty() && !gemma2) {
        QJsonArray types;
        for (const bool sliding : s.slidingLayers)
            types.append(sliding ? "sliding_attention" : "full_attention");
        text.insert("layer_types", types);
    }
    if (gemma2) {
        text.insert("model_type", "gemma2");
        text.insert("rope_theta", s.ropeTheta);
        text.insert("query_pre_attn_scalar", headDim());
        text.insert("attn_logit_softcapping", s.attentionSoftcap);
        text.insert("final_logit_softcapping", s.finalSoftcap);
    } else if (!gemma4) {
        text.insert("model_type", "gemma3_text");
        text.insert("rope_theta", s.ropeTheta);
        text.insert("rope_local_base_freq", s.ropeLocalTheta);
        text.insert("query_pre_attn_scalar", headDim());
        if (s.ropeLinearFactor > 0)
            text.insert("rope_scaling",
                        QJsonObject{{"rope_type", "linear"}, {"factor", s.ropeLinearFactor}});
    } else {
        text.insert("model_type", "gemma4_text");
        // Zero means no separate width, the same fallback writeGemma() uses when it sizes the
        // global layers.
        text.insert("global_head_dim", s.globalHeadDim > 0 ? s.globalHeadDim : headDim());
        text.insert("num_kv_shared_layers", s.kvSharedLayers);
        text.insert("use_double_wide_mlp", s.doubleWideMlp);
        text.insert("hidden_size_per_layer_input", s.perLayerInput);
        // Has to agree with the row count of embed_tokens_per_layer.
        text.insert("vocab_size_per_layer_input", s.vocabSize);
        text.insert("final_logit_softcapping", s.finalSoftcap);
        text.insert(
            "rope_parameters",
            QJsonObject{{"full_attention", QJsonObject{{"rope_type", "proportional"},
                                                       {"rope_theta", s.ropeTheta},
                                                       {"partial_rotary_factor", 0.25}}},
                        {"sliding_attention",
                         QJsonObject{{"rope_type", "default"}, {"rope_theta", s.ropeLocalTheta}}}});
    }
    QJsonArray eos;
    for (int id : s.eosTokenIds)
        eos.append(id);
    // End-of-text ids and quantisation go on this outer object, so in the nested layout they sit
    // beside text_config, not in it.
    QJsonObject config = text;
    if (s.nested) {
        config = QJsonObject{{"model_type", gemma4 ? "gemma4" : "gemma3"},
                             {"text_config", text},
                             {"vision_config", QJsonObject{{"model_type", "siglip_vision_model"}}},
                             {"tie_word_embeddings", true}};
        if (gemma4)
            config.insert("audio_config", QJsonObject{{"model_type", "gemma4_audio"}});
    } else if (gemma4) {
        config.insert("model_type", "gemma4_text");
    }
    config.insert("eos_token_id", eos);
    if (s.quantized)
        config.insert("quantization", QJsonObject{{"group_size", s.groupSize}, {"bits", s.bits}});
    return config;
}

QJsonObject TinyModelWriter::config() const {
    if (isGemma())
        return gemmaConfig();
    const TinyModelShape& s = m_shape;
    QJsonObject config{
        {"model_type", s.modelType},
        {"hidden_size", s.hiddenSize},
        {"intermediate_size", s.intermediateSize},
        {"num_hidden_layers", s.layers},
        {"num_attention_heads", s.heads},
        {"num_key_value_heads", s.kvHeads},
        {"vocab_size", s.vocabSize},
        {"max_position_embeddings", s.maxPositions},
        {"rms_norm_eps", s.rmsNormEps},
        {"rope_theta", s.ropeTheta},
        {"hidden_act", "silu"},
    };
    if (s.headDim > 0)
        config.insert("head_dim", s.headDim);
    // The flag can be left out whether or not lm_head is stored, which leaves a reader to its own
    // default.
    if (s.writeTieFlag)
        config.insert("tie_word_embeddings", s.tiedEmbeddings);
    if (s.modelType == QLatin1String("llama"))
        config.insert("attention_bias", s.attentionBias);
    // The factor 8 times the original 64 positions gives 512, the default maxPositions.
    if (s.llama3RopeScaling) {
        config.insert("rope_scaling", QJsonObject{{"rope_type", "llama3"},
                                                  {"factor", 8.0},
                                                  {"low_freq_factor", 1.0},
                                                  {"high_freq_factor", 4.0},
                                                  {"original_max_position_embeddings", 64}});
    }
    if (s.quantized)
        config.insert("quantization", QJsonObject{{"group_size", s.groupSize}, {"bits", s.bits}});
    // One id is written as a bare number, several as an array, and none leaves the key out.
    // gemmaConfig() writes an array in each case.
    if (s.eosTokenIds.size() == 1) {
        config.insert("eos_token_id", s.eosTokenIds.front());
    } else if (!s.eosTokenIds.empty()) {
        QJsonArray ids;
        for (int id : s.eosTokenIds)
            ids.append(id);
        config.insert("eos_token_id", ids);
    }
    return config;
}

bool TinyModelWriter::write(const QString& directory) const {
    const QDir dir(directory);
    // Also creates a missing directory before the shards are written. A failure here or later
    // returns false and leaves the files already written in place.
    if (!writeFile(dir.filePath("config.json"), QJsonDocument(config()).toJson()))
        return false;

    const int shards = std::max(1, m_shape.shards);
    std::vector<SafeTensorsWriter> writers(static_cast<size_t>(shards));
    QJsonObject weightMap;
    for (size_t i = 0; i < m_tensors.size(); ++i) {
        const StoredTensor& tensor = m_tensors[i];
        // Splits the queue into consecutive runs of nearly equal count: 10 tensors over 3 shards
        // go 0-3, 4-6 and 7-9. As i is below the tensor count, the result stays below shards.
        const size_t shard = i * size_t(shards) / m_tensors.size();
        writers[shard].add(tensor.name, tensor.dtype, tensor.shape, tensor.data);
        // Numbers start at one and are padded to five digits, so shard 0 of 2 is
        // model-00001-of-00002.safetensors. The same name must be used where the shards are
        // written below, or the index points at nothing.
        weightMap.insert(tensor.name, QStringLiteral("model-%1-of-%2.safetensors")
                                          .arg(shard + 1, 5, 10, QLatin1Char('0'))
                                          .arg(shards, 5, 10, QLatin1Char('0')));
    }
    // A single file takes the plain name and needs no index, so weightMap goes unused.
    if (shards == 1) {
        writers[0].setMetadata("format", "mlx");
        return writers[0].write(dir.filePath("model.safetensors"));
    }
    for (int s = 0; s < shards; ++s) {
        const QString name = QStringLiteral("model-%1-of-%2.safetensors")
                                 .arg(s + 1, 5, 10, QLatin1Char('0'))
                                 .arg(shards, 5, 10, QLatin1Char('0'));
        if (!writers[size_t(s)].write(dir.filePath(name)))
            return false;
    }
    // Written last, once each shard it refers to has been written.
    return writeFile(
        dir.filePath("model.safetensors.index.json"),
        QJsonDocument(QJsonObject{{"metadata", QJsonObject{}}, {"weight_map", weightMap}})
            .toJson());
}

TinyModelShape tinyGemmaShape(const QString& modelType) {
    TinyModelShape shape;
    shape.modelType = modelType;
    shape.headDim = 16;
    shape.layers = 4;
    if (modelType == QLatin1String("gemma3")) {
        shape.nested = true;
        // Four layers are too few for the default pattern to reach its first global layer, index
        // 5, so the kinds are listed.
        shape.slidingLayers = {true, false, true, false};
        shape.ropeLinearFactor = 8;
    } else if (modelType == QLatin1String("gemma4")) {
        // Raises the layer count set above from 4 to 5, so it has to come after that assignment.
        shape.useGemma4Layers();
        shape.doubleWideMlp = true;
        shape.kvHeads = 1;
    }
    return shape;
}
