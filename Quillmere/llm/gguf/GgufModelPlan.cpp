/*
 * Turns a model's config and the shapes of its source tensors into an ordered list of GGUF
 * tensors, and that list into a GGUF header. GgufModelPlan::make() settles the name prefix and any
 * missing head count, then has PlanBuilder check each source and append one entry per tensor; the
 * first mismatch ends the plan with an error text. header() describes the same list, in the same
 * order, beside the metadata, so index i means the same tensor in the plan, the header and the
 * layout taken from it. Entries hold pointers obtained from SourceWeights, which therefore has to
 * live until the tensors have been encoded.
 */
#include "llm/gguf/GgufModelPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "llm/SafeTensorsFile.h"
#include "llm/gguf/SourceWeights.h"

#include "llama.h"

namespace {

// The decoder's tensors sit under one of these, by who wrote the repository.
const char* const kPrefixes[] = {"model.", "language_model.model.", "model.language_model."};

QString shapeText(const std::vector<int64_t>& shape) {
    return tensorShapeText(shape);
}

// Collects the tensors of the plan, checking each source against the shape
// the config implies.
class PlanBuilder {
public:
    // Keeps references to the weights and the list and writes through `error` without testing it,
    // so the pointer must not be null; make() sees to that.
    PlanBuilder(const SourceWeights& weights, std::vector<GgufTensorSource>& out, QString* error)
        : m_weights(weights), m_out(out), m_error(error) {}

    // A lookup that sets no error, for tensors a model may lack; matrix() and vector() treat a
    // missing source as a failure.
    bool has(const QString& name) const { return m_weights.find(name) != nullptr; }

    // A linear layer or embedding `path` (without ".weight") of logical shape
    // [rows, columns], quantised or not.
    bool matrix(const QByteArray& name, const QString& path, int64_t rows, int64_t columns,
                int interleaveHeads = 0) {
        const TensorView* weight = m_weights.find(path + QStringLiteral(".weight"));
        if (!weight)
            return missing(path + QStringLiteral(".weight"));
        // Built locally and appended only once every check has passed, so a refused source leaves
        // no half-filled entry in the list.
        GgufTensorSource source;
        source.name = name;
        // The logical shape, not the stored one: a quantised weight has fewer columns on disk
        // because several values share each 32-bit word.
        source.shape = {rows, columns};
        source.weight = weight;
        // Reordering for the heads moves whole rows. Quantisation groups run along the columns
        // within a row, so a packed matrix can be reordered without touching its codes.
        source.interleaveHeads = interleaveHeads;
        const TensorView* scales = m_weights.find(path + QStringLiteral(".scales"));
        // The presence of scales is what marks a module as quantised, whatever the config says;
        // without them the weight must be a float matrix of exactly the logical shape.
        if (!scales) {
            if (!expectShape(*weight, {rows, columns}) || !floatType(*weight))
                return false;
            source.kind = GgufTensorSource::Kind::floatMatrix;
            // F16 and BF16 are kept as they are, and the remaining float types are written as F32.
            source.type = weight->dtype == TensorDType::F16    ? GGML_TYPE_F16
                          : weight->dtype == TensorDType::BF16 ? GGML_TYPE_BF16
                                                               : GGML_TYPE_F32;
            m_out.push_back(std::move(source));
            return true;
        }
        const TensorView* biases = m_weights.find(path + QStringLiteral(".biases"));
        if (!biases)
            return missing(path + QStringLiteral(".biases"));
        // The bit width and group size follow from the shapes: this copes
        // with modules quantised otherwise than the config's default.
        if (weight->dtype != TensorDType::U32 || weight->shape.size() != 2 ||
            scales->shape.size() != 2 || weight->shape[0] != rows || scales->shape[0] != rows ||
            scales->shape[1] <= 0 || (weight->shape[1] * 32) % columns != 0 ||
            columns % scales->shape[1] != 0)
            return wrongShape(*weight, {rows, columns});
        // Example: 4096 columns stored as 512 words give 512 * 32 / 4096 = 4 bits, and 64 scales
        // per row give groups of 4096 / 64 = 64. The remainder tests above make both divisions
        // exact.
        source.bits = int(weight->shape[1] * 32 / columns);
        source.groupSize = int(columns / scales->shape[1]);
        // The divisions alone would let odd widths through: 384 words for 4096 columns come out as
        // 3 bits and are refused here.
        if (source.bits != 2 && source.bits != 4 && source.bits != 8) {
            *m_error = QStringLiteral("张量 %1 的量化位数 %2 不受支持").arg(path).arg(source.bits);
            return false;
        }
        // Scales and biases come in pairs, one of each per group, so the biases must have the very
        // shape of the scales.
        if (!expectShape(*biases, scales->shape) || !floatType(*scales) || !floatType(*biases))
            return false;
        source.scales = scales;
        source.biases = biases;
        // A Q4_1 block has a single scale and minimum for its 32 values, so a group must cover
        // whole blocks: a group of 64 becomes two blocks with the same pair, while a group of 16
        // would put two scales in one block. Such groups, and the 2-bit and 8-bit widths, are
        // expanded to F16 instead.
        if (source.bits == 4 && source.groupSize % ggml_blck_size(GGML_TYPE_Q4_1) == 0) {
            source.kind = GgufTensorSource::Kind::packed4;
            source.type = GGML_TYPE_Q4_1;
        } else {
            source.kind = GgufTensorSource::Kind::dequantized;
            source.type = GGML_TYPE_F16;
        }
        m_out.push_back(std::move(source));
        return true;
    }

    // A float vector (norm gain, bias, scalar) written as f32.
    bool vector(const QByteArray& name, const QString& sourceName, int64_t size, float addend = 0,
                int interleaveHeads = 0) {
        const TensorView* weight = m_weights.find(sourceName);
        if (!weight)
            return missing(sourceName);
        // The match includes the rank: a scalar has to be stored with shape [1], and a [1, size]
        // tensor is refused.
        if (!expectShape(*weight, {size}) || !floatType(*weight))
            return false;
        GgufTensorSource source;
        source.name = name;
        source.shape = {size};
        source.kind = GgufTensorSource::Kind::floatVector;
        source.type = GGML_TYPE_F32;
        source.weight = weight;
        // Recorded here for the encoder; the source data is not changed at this point.
        source.addend = addend;
        source.interleaveHeads = interleaveHeads;
        m_out.push_back(std::move(source));
        return true;
    }

    // For tensors computed from the config: the entry owns its values and no source tensor is
    // looked up, so there is nothing to check and no result to return.
    void constant(const QByteArray& name, std::vector<float> values) {
        GgufTensorSource source;
        source.name = name;
        // The size has to be read before `values` is moved from below.
        source.shape = {int64_t(values.size())};
        source.kind = GgufTensorSource::Kind::constant;
        source.type = GGML_TYPE_F32;
        source.values = std::move(values);
        m_out.push_back(std::move(source));
    }

private:
    // The reporting helpers return false so that a check can set the error and leave in one
    // statement.
    bool missing(const QString& name) {
        *m_error = QStringLiteral("模型缺少张量 %1").arg(name);
        return false;
    }

    bool wrongShape(const TensorView& tensor, const std::vector<int64_t>& expected) {
        *m_error = QStringLiteral("张量 %1 的形状 %2 与配置不符 (应为 %3)")
                       .arg(tensor.name, tensor.shapeText(), shapeText(expected));
        return false;
    }

    bool expectShape(const TensorView& tensor, const std::vector<int64_t>& expected) {
        // wrongShape() runs only on a mismatch, so a check that passes leaves the error text
        // alone.
        return tensor.shape == expected || wrongShape(tensor, expected);
    }

    bool floatType(const TensorView& tensor) {
        if (tensor.isFloat())
            return true;
        *m_error = QStringLiteral("张量 %1 的数据类型 %2 不受支持")
                       .arg(tensor.name, tensorDTypeName(tensor.dtype));
        return false;
    }

    const SourceWeights& m_weights;
    // Appended to in call order, which becomes the order of the tensors in the file.
    std::vector<GgufTensorSource>& m_out;
    QString* m_error;
};

// Llama 3's frequency-dependent RoPE scaling, as llama.cpp takes it: one
// divisor per rotated pair.
std::vector<float> llama3RopeFactors(const ModelConfig& c) {
    const RopeScaling& s = c.ropeScaling;
    // Wavelengths are in positions. With an original length of 8192, a low factor of 1 and a high
    // factor of 4, the limits are 8192 and 2048: pairs that turn faster than the short limit stay
    // unscaled, and those slower than the long one are divided by the full factor.
    const double lowWavelength = s.originalMaxPositionEmbeddings / s.lowFreqFactor;
    const double highWavelength = s.originalMaxPositionEmbeddings / s.highFreqFactor;
    std::vector<float> factors;
    // One step per pair of dimensions, so a head of 128 yields 64 factors.
    for (int i = 0; i < c.headDim; i += 2) {
        const float frequency = 1.0f / std::pow(float(c.ropeTheta), float(i) / float(c.headDim));
        const double wavelength = 2 * std::numbers::pi / frequency;
        if (wavelength < highWavelength) {
            factors.push_back(1.0f);
        } else if (wavelength > lowWavelength) {
            factors.push_back(float(s.factor));
        } else {
            // Blends between the limits so that the divisor has no jump: `smooth` is 1 at the
            // short wavelength, giving 1, and 0 at the long one, giving the full factor. With the
            // limits above and a factor of 8, a wavelength of 4096 gives smooth = (2 - 1) / 3 =
            // 1/3 and a divisor of 1 / ((2/3) / 8 + 1/3) = 2.4.
            const double smooth = (s.originalMaxPositionEmbeddings / wavelength - s.lowFreqFactor) /
                                  (s.highFreqFactor - s.lowFreqFactor);
            factors.push_back(float(1 / ((1 - smooth) / s.factor + smooth)));
        }
    }
    return factors;
}

// Gemma 4's "proportional" RoPE on the global layers: the pairs past the
// rotated share get a divisor so large they stay still.
std::vector<float> proportionalRopeFactors(const ModelConfig& c) {
    const int pairs = c.globalHeadDim / 2;
    // Example: a head of 256 with a share of 0.25 has 128 pairs, of which 256 * 0.25 / 2 = 32
    // rotate and 96 stay still. The share must not exceed 1, since the fill below runs to
    // `rotated` within a vector of `pairs`.
    const int rotated = int(c.globalHeadDim * c.globalPartialRotary / 2);
    std::vector<float> factors(size_t(pairs), 1e30f);
    std::fill(factors.begin(), factors.begin() + rotated, 1.0f);
    return factors;
}

// The name is written as general.architecture and also starts the family's own metadata keys, so
// it has to be spelled as llama.cpp spells it.
QByteArray architectureName(ModelConfig::Architecture architecture) {
    switch (architecture) {
    case ModelConfig::Architecture::llama:
        return "llama";
    case ModelConfig::Architecture::qwen2:
        return "qwen2";
    case ModelConfig::Architecture::gemma2:
        return "gemma2";
    case ModelConfig::Architecture::gemma3:
        return "gemma3";
    case ModelConfig::Architecture::gemma4:
        return "gemma4";
    }
    return {};
}

// What llama.cpp's graph for the family cannot express.
QString unsupportedFeature(const ModelConfig& c) {
    using A = ModelConfig::Architecture;
    // Heads times head size is the width of the query projection; Gemma and llama may have one
    // that differs from hidden_size, and make() passes it on as queryDim.
    if (c.architecture == A::qwen2 && c.numAttentionHeads * c.headDim != c.hiddenSize)
        return QStringLiteral("qwen2 的注意力维度须等于 hidden_size");
    if (c.architecture == A::qwen2 && c.ropeScaling.kind == RopeScaling::Kind::llama3)
        return QStringLiteral("qwen2 不支持 llama3 RoPE 缩放");
    if (c.architecture == A::qwen2 && c.attentionOutBias)
        return QStringLiteral("qwen2 不支持 o_proj 偏置");
    if (c.architecture == A::gemma4 && c.numKvSharedLayers > 0 && c.firstSharedLayer() < 2)
        return QStringLiteral("共享键值的层过多");
    // Empty means supported; make() turns any other text into its error before it looks at a
    // single tensor.
    return {};
}

} // namespace

int64_t GgufTensorSource::byteSize() const {
    // Counts all values as one long row, which is right for Q4_1 as well because matrix() only
    // picks that type when each row is a whole number of 32-value blocks. A [2, 64] matrix is 128
    // values, so 4 blocks of 20 bytes, 80 in all.
    int64_t values = 1;
    for (const int64_t dimension : shape)
        values *= dimension;
    return int64_t(ggml_row_size(type, values));
}

// Maps a row of the written tensor to the source row it comes from. The source keeps the two
// halves of each rotated pair headDim / 2 rows apart, while llama.cpp's llama graph rotates
// neighbouring rows. Bias vectors use the same mapping, with elements as rows.
int64_t GgufTensorSource::sourceRow(int64_t row) const {
    if (interleaveHeads <= 0)
        return row;
    const int64_t headDim = shape[0] / interleaveHeads;
    const int64_t head = row / headDim, within = row % headDim;
    // Even rows come from the first half of the head and odd rows from the second. With heads of 8
    // rows, rows 0, 1, 2, 3 read source rows 0, 4, 1, 5; row 11 is head 1, within 3, and reads 8 +
    // 4 + 1 = 13.
    return head * headDim + (within % 2) * (headDim / 2) + within / 2;
}

std::optional<GgufModelPlan> GgufModelPlan::make(const ModelConfig& config,
                                                 const SourceWeights& weights,
                                                 const QString& modelName,
                                                 QString* errorDescription) {
    // Stands in when the caller passes no error pointer, as the code below writes to it
    // unconditionally.
    QString scratch;
    QString* error = errorDescription ? errorDescription : &scratch;
    using A = ModelConfig::Architecture;
    GgufModelPlan plan;
    plan.m_config = config;
    plan.m_architecture = architectureName(config.architecture);
    plan.m_name = modelName.toUtf8();
    // Refers to the plan's own copy, so a head count filled in below also reaches header(), which
    // reads m_config.
    ModelConfig& c = plan.m_config;
    if (const QString problem = unsupportedFeature(c); !problem.isEmpty()) {
        *error = QStringLiteral("不支持的模型: %1").arg(problem);
        return std::nullopt;
    }

    QString prefix = QStringLiteral("model.");
    if (c.isGemma()) {
        prefix.clear();
        // The first candidate under which the token embedding exists is used for all decoder
        // tensors; the other families have the one fixed prefix.
        for (const char* candidate : kPrefixes) {
            if (weights.find(QLatin1String(candidate) + QStringLiteral("embed_tokens.weight"))) {
                prefix = QLatin1String(candidate);
                break;
            }
        }
        if (prefix.isEmpty()) {
            *error = QStringLiteral("模型缺少张量 model.embed_tokens.weight");
            return std::nullopt;
        }
    }
    if (c.keyValueHeadsFromWeights) {
        // Left out of the config: as many as layer 0's key projection holds.
        const TensorView* keys =
            weights.find(prefix + QStringLiteral("layers.0.self_attn.k_proj.weight"));
        // Quantisation packs columns and leaves rows alone, so the row count is reliable either
        // way: 1024 rows with heads of 128 mean 8 key/value heads. The test for fewer rows than
        // one head comes before the last remainder, which would otherwise divide by zero for an
        // empty tensor.
        const int headDim = c.headDimOf(0);
        if (!keys || keys->shape.size() != 2 || keys->shape[0] % headDim != 0 ||
            keys->shape[0] < headDim || c.numAttentionHeads % int(keys->shape[0] / headDim) != 0) {
            *error = QStringLiteral("无法从权重确定 num_key_value_heads");
            return std::nullopt;
        }
        c.numKeyValueHeads = int(keys->shape[0] / headDim);
    }

    // The calls from here on fix the order of the tensors in the file. Each one is chained so that
    // a failure skips the rest, which keeps the error text of the first problem.
    PlanBuilder add(weights, plan.m_tensors, error);
    const bool gemma = c.isGemma();
    const bool gemma4 = c.architecture == A::gemma4;
    const bool llama = c.architecture == A::llama;
    // Gemma 2 and 3 keep each norm's gain less one; llama.cpp wants the gain.
    const float gainAddend =
        c.architecture == A::gemma2 || c.architecture == A::gemma3 ? 1.0f : 0.0f;
    const int hidden = c.hiddenSize;

    if (!add.matrix("token_embd.weight", prefix + QStringLiteral("embed_tokens"), c.vocabSize,
                    hidden) ||
        !add.vector("output_norm.weight", prefix + QStringLiteral("norm.weight"), hidden,
                    gainAddend))
        return std::nullopt;
    // An output layer of its own, unless tied; llama.cpp's Gemma 2 has none.
    const QString outer = prefix == QLatin1String("language_model.model.")
                              ? QStringLiteral("language_model.")
                              : QString();
    // Looks beside the decoder first for the nested naming, then at the top level. If neither
    // exists, the test below finds nothing and the plan simply has no output tensor.
    const QString head = add.has(outer + QStringLiteral("lm_head.weight"))
                             ? outer + QStringLiteral("lm_head")
                             : QStringLiteral("lm_head");
    // An unset tie flag counts as untied, so the presence of lm_head then decides. An explicit
    // true drops an lm_head that is in the weights.
    if (add.has(head + QStringLiteral(".weight")) && !c.tieWordEmbeddings.value_or(false) &&
        c.architecture != A::gemma2 && !add.matrix("output.weight", head, c.vocabSize, hidden))
        return std::nullopt;
    if (llama && c.ropeScaling.kind == RopeScaling::Kind::llama3)
        add.constant("rope_freqs.weight", llama3RopeFactors(c));

    const int perLayer = c.hiddenSizePerLayerInput;
    if (gemma4) {
        add.constant("rope_freqs.weight", proportionalRopeFactors(c));
        // One wide row per token holds the inputs of all layers side by side: 30 layers of 256
        // make 8192 - 512 = 7680 columns. The product is taken in 64 bits.
        if (perLayer > 0 &&
            (!add.matrix("per_layer_token_embd.weight",
                         prefix + QStringLiteral("embed_tokens_per_layer"), c.vocabSize,
                         int64_t(c.numHiddenLayers) * perLayer) ||
             !add.matrix("per_layer_model_proj.weight",
                         prefix + QStringLiteral("per_layer_model_projection"),
                         int64_t(c.numHiddenLayers) * perLayer, hidden) ||
             !add.vector("per_layer_proj_norm.weight",
                         prefix + QStringLiteral("per_layer_projection_norm.weight"), perLayer)))
            return std::nullopt;
    }

    for (int i = 0; i < c.numHiddenLayers; ++i) {
        const QString p = prefix + QStringLiteral("layers.%1.").arg(i);
        const QByteArray b = "blk." + QByteArray::number(i) + '.';
        // Taken per layer because Gemma 4's global and sliding layers differ in head size, which
        // changes the expected shapes of the projections and the norms below.
        const int headDim = c.headDimOf(i);
        const int queryDim = c.numAttentionHeads * headDim;
        const int keyValueDim = c.numKeyValueHeads * headDim;
        const int intermediate = c.intermediateSizeOf(i);
        const bool ownsKeyValues = c.ownsKeyValues(i);
        const QString attention = p + QStringLiteral("self_attn.");
        // Only q and k are rotated by position, so only they get the head interleaving, and only
        // for llama; v and the output projection keep their row order. k uses its own head count,
        // since it may have fewer heads than q.
        bool ok = add.vector(b + "attn_norm.weight", p + QStringLiteral("input_layernorm.weight"),
                             hidden, gainAddend) &&
                  add.matrix(b + "attn_q.weight", attention + QStringLiteral("q_proj"), queryDim,
                             hidden, llama ? c.numAttentionHeads : 0) &&
                  add.matrix(b + "attn_output.weight", attention + QStringLiteral("o_proj"), hidden,
                             queryDim) &&
                  add.matrix(b + "ffn_gate.weight", p + QStringLiteral("mlp.gate_proj"),
                             intermediate, hidden) &&
                  add.matrix(b + "ffn_up.weight", p + QStringLiteral("mlp.up_proj"), intermediate,
                             hidden) &&
                  add.matrix(b + "ffn_down.weight", p + QStringLiteral("mlp.down_proj"), hidden,
                             intermediate);
        // A layer that reuses another layer's keys and values gets no k or v tensors, and further
        // down no k norm.
        if (ok && ownsKeyValues) {
            ok = add.matrix(b + "attn_k.weight", attention + QStringLiteral("k_proj"), keyValueDim,
                            hidden, llama ? c.numKeyValueHeads : 0) &&
                 add.matrix(b + "attn_v.weight", attention + QStringLiteral("v_proj"), keyValueDim,
                            hidden);
        }
        // A bias is added to the output rows of its matrix, so the q and k biases need the same
        // interleaving as their weights; otherwise each element would land on the wrong row.
        if (ok && c.attentionQkvBias) {
            ok = add.vector(b + "attn_q.bias", attention + QStringLiteral("q_proj.bias"), queryDim,
                            0, llama ? c.numAttentionHeads : 0) &&
                 add.vector(b + "attn_k.bias", attention + QStringLiteral("k_proj.bias"),
                            keyValueDim, 0, llama ? c.numKeyValueHeads : 0) &&
                 add.vector(b + "attn_v.bias", attention + QStringLiteral("v_proj.bias"),
                            keyValueDim);
        }
        if (ok && c.attentionOutBias)
            ok = add.vector(b + "attn_output.bias", attention + QStringLiteral("o_proj.bias"),
                            hidden);
        // The same source name plays two parts: here post_attention_layernorm is the norm in front
        // of the feed-forward block, while in the Gemma branch it follows attention and
        // pre_feedforward_layernorm takes this place.
        if (ok && !gemma) {
            ok = add.vector(b + "ffn_norm.weight",
                            p + QStringLiteral("post_attention_layernorm.weight"), hidden);
        }
        if (ok && gemma) {
            ok = add.vector(b + "post_attention_norm.weight",
                            p + QStringLiteral("post_attention_layernorm.weight"), hidden,
                            gainAddend) &&
                 add.vector(b + "ffn_norm.weight",
                            p + QStringLiteral("pre_feedforward_layernorm.weight"), hidden,
                            gainAddend) &&
                 add.vector(b + "post_ffw_norm.weight",
                            p + QStringLiteral("post_feedforward_layernorm.weight"), hidden,
                            gainAddend);
        }
        if (ok && gemma && c.architecture != A::gemma2) {
            // These norms work on a single head and are shared by all of them, hence headDim and
            // not the full projection width.
            ok = add.vector(b + "attn_q_norm.weight", attention + QStringLiteral("q_norm.weight"),
                            headDim, gainAddend) &&
                 (!ownsKeyValues ||
                  add.vector(b + "attn_k_norm.weight", attention + QStringLiteral("k_norm.weight"),
                             headDim, gainAddend));
        }
        if (ok && gemma4 && perLayer > 0) {
            ok = add.matrix(b + "inp_gate.weight", p + QStringLiteral("per_layer_input_gate"),
                            perLayer, hidden) &&
                 add.matrix(b + "proj.weight", p + QStringLiteral("per_layer_projection"), hidden,
                            perLayer) &&
                 add.vector(b + "post_norm.weight",
                            p + QStringLiteral("post_per_layer_input_norm.weight"), hidden);
        }
        // Optional: a layer without the scalar is accepted and gets no scale tensor.
        if (ok && gemma4 && add.has(p + QStringLiteral("layer_scalar")))
            ok = add.vector(b + "layer_output_scale.weight", p + QStringLiteral("layer_scalar"), 1);
        if (!ok)
            return std::nullopt;
    }
    return plan;
}

gguf_context_ptr GgufModelPlan::header() const {
    using A = ModelConfig::Architecture;
    // The config as make() completed it, so the key/value head count is set even when the config
    // file left it out.
    const ModelConfig& c = m_config;
    gguf_context_ptr header(gguf_init_empty());
    gguf_context* h = header.get();
    const auto u32 = [h](const QByteArray& key, auto value) {
        gguf_set_val_u32(h, key.constData(), uint32_t(value));
    };
    const auto f32 = [h](const QByteArray& key, double value) {
        gguf_set_val_f32(h, key.constData(), float(value));
    };
    const auto text = [h](const QByteArray& key, const QByteArray& value) {
        gguf_set_val_str(h, key.constData(), value.constData());
    };
    const QByteArray a = m_architecture + '.';
    const auto count = [&](ggml_type type) {
        return std::count_if(m_tensors.begin(), m_tensors.end(),
                             [type](const GgufTensorSource& t) { return t.type == type; });
    };
    // One Q4_1 tensor is enough to label the file so, though its norms are F32; a model whose
    // matrices were all expanded is labelled F16.
    const llama_ftype fileType = count(GGML_TYPE_Q4_1)   ? LLAMA_FTYPE_MOSTLY_Q4_1
                                 : count(GGML_TYPE_F16)  ? LLAMA_FTYPE_MOSTLY_F16
                                 : count(GGML_TYPE_BF16) ? LLAMA_FTYPE_MOSTLY_BF16
                                                         : LLAMA_FTYPE_ALL_F32;

    text("general.architecture", m_architecture);
    text("general.name", m_name);
    u32("general.file_type", fileType);
    if (count(GGML_TYPE_Q4_1))
        u32("general.quantization_version", GGML_QNT_VERSION);
    u32(a + "vocab_size", c.vocabSize);
    u32(a + "context_length", c.maxPositionEmbeddings);
    u32(a + "embedding_length", c.hiddenSize);
    u32(a + "block_count", c.numHiddenLayers);
    // With the doubled MLP the width varies by layer, so the key holds an array with one entry per
    // block in layer order instead of a single number.
    if (c.architecture == A::gemma4 && c.useDoubleWideMlp) {
        std::vector<int32_t> sizes;
        for (int i = 0; i < c.numHiddenLayers; ++i)
            sizes.push_back(c.intermediateSizeOf(i));
        gguf_set_arr_data(h, (a + "feed_forward_length").constData(), GGUF_TYPE_INT32, sizes.data(),
                          sizes.size());
    } else {
        u32(a + "feed_forward_length", c.intermediateSize);
    }
    u32(a + "attention.head_count", c.numAttentionHeads);
    u32(a + "attention.head_count_kv", c.numKeyValueHeads);
    f32(a + "attention.layer_norm_rms_epsilon", c.rmsNormEps);
    // Gemma 4's global layers have the wider heads; the sliding ones get keys of their own.
    const int headDim = c.architecture == A::gemma4 ? c.globalHeadDim : c.headDim;
    u32(a + "attention.key_length", headDim);
    u32(a + "attention.value_length", headDim);
    u32(a + "rope.dimension_count", headDim);
    f32(a + "rope.freq_base", c.ropeTheta);
    if (c.ropeScaling.kind == RopeScaling::Kind::linear) {
        text(a + "rope.scaling.type", "linear");
        f32(a + "rope.scaling.factor", c.ropeScaling.factor);
    }
    if (c.isGemma()) {
        u32(a + "attention.sliding_window", c.slidingWindow);
        // GGUF's booleans are bytes.
        const std::vector<int8_t> pattern(c.slidingLayers.begin(), c.slidingLayers.end());
        gguf_set_arr_data(h, (a + "attention.sliding_window_pattern").constData(), GGUF_TYPE_BOOL,
                          pattern.data(), pattern.size());
        // A cap of zero or less leaves the key out altogether.
        if (c.finalLogitSoftcap > 0)
            f32(a + "final_logit_softcapping", c.finalLogitSoftcap);
    }
    if (c.architecture == A::gemma2 && c.attentionSoftcap > 0)
        f32(a + "attn_logit_softcapping", c.attentionSoftcap);
    if (c.architecture == A::gemma3 || c.architecture == A::gemma4)
        f32(a + "rope.freq_base_swa", c.ropeLocalTheta);
    // The keys written above hold the global layers' head size; the ones ending in _swa hold that
    // of the sliding layers.
    if (c.architecture == A::gemma4) {
        u32(a + "attention.key_length_swa", c.headDim);
        u32(a + "attention.value_length_swa", c.headDim);
        u32(a + "rope.dimension_count_swa", c.headDim);
        u32(a + "attention.shared_kv_layers", c.numKvSharedLayers);
        u32(a + "embedding_length_per_layer_input", c.hiddenSizePerLayerInput);
    }
    declareVocabulary(h);

    // gguf_add_tensor copies a tensor's description (name, type, shape) and
    // lays it out after the previous one; these are made for that alone.
    const ggml_context_ptr descriptions(ggml_init({
        .mem_size = m_tensors.size() * ggml_tensor_overhead(),
        .mem_buffer = nullptr,
        .no_alloc = true,
    }));
    // The pool above has room for exactly one description per tensor and no data, so nothing else
    // may be allocated from it.
    for (const GgufTensorSource& tensor : m_tensors) {
        // ggml lists dimensions innermost first.
        const std::vector<int64_t> extents(tensor.shape.rbegin(), tensor.shape.rend());
        ggml_tensor* description =
            ggml_new_tensor(descriptions.get(), tensor.type, int(extents.size()), extents.data());
        ggml_set_name(description, tensor.name.constData());
        gguf_add_tensor(h, description);
    }
    return header;
}

// The app makes token ids with its own tokenizer and hands llama.cpp ids,
// never text. llama.cpp still wants a vocabulary of the model's size: this
// is a placeholder SentencePiece one (unknown, begin and end tokens, the 256
// byte pieces, then numbered pieces), the smallest that loads everywhere.
void GgufModelPlan::declareVocabulary(gguf_context* header) const {
    enum TokenType : int32_t { normal = 1, unknown = 2, control = 3, byte = 6 };
    const size_t size = size_t(m_config.vocabSize);
    std::string pieces; // each piece's text, ended by a zero
    std::vector<int32_t> types;
    types.reserve(size);
    // Text and type are added together, so both lists stay the same length and index i is token id
    // i in each.
    const auto add = [&](const QByteArray& text, TokenType type) {
        pieces.append(text.constData(), size_t(text.size()));
        pieces.push_back('\0');
        types.push_back(type);
    };
    // Ids 3 to 258 are the byte pieces, so id 13 is <0x0A>, and id 259 is "piece259", the first
    // numbered one. The id in the name keeps the pieces distinct. A vocabulary smaller than that
    // just ends early.
    for (size_t i = 0; i < size; ++i) {
        if (i == 0)
            add("<unk>", unknown);
        else if (i <= 2)
            add(i == 1 ? "<s>" : "</s>", control);
        else if (i < 3 + 256)
            add("<0x" + QByteArray::number(uint(i - 3), 16).toUpper().rightJustified(2, '0') + '>',
                byte);
        else
            add("piece" + QByteArray::number(qulonglong(i)), normal);
    }
    std::vector<const char*> texts;
    texts.reserve(size);
    // The pointers are collected only now because appending to `pieces` can move its buffer. No
    // piece is empty or contains a zero, so stepping past each terminator finds exactly `size` of
    // them.
    for (const char* text = pieces.data(); text < pieces.data() + pieces.size();
         text += std::strlen(text) + 1)
        texts.push_back(text);
    const std::vector<float> scores(size, 0.0f);

    gguf_set_val_str(header, "tokenizer.ggml.model", "llama");
    gguf_set_arr_str(header, "tokenizer.ggml.tokens", texts.data(), size);
    gguf_set_arr_data(header, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), size);
    gguf_set_arr_data(header, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), size);
    // Ids 1 and 2 are named only if the vocabulary is large enough to contain them.
    if (size > 2) {
        gguf_set_val_u32(header, "tokenizer.ggml.bos_token_id", 1);
        gguf_set_val_u32(header, "tokenizer.ggml.eos_token_id", 2);
    }
}
