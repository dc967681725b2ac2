#include "llm/ModelConfig.h"

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Bounds that keep a hostile config from asking for absurd allocations.
constexpr int kMaxDimension = 1 << 17;
constexpr int kMaxLayers = 1024;
constexpr int kMaxVocabulary = 1 << 22;
constexpr int kMaxPositions = 1 << 22;
// Bases, factors, caps and epsilons are far below this; anything above is
// no model, and would not fit the engine's 32-bit floats.
constexpr double kMaxReal = 1e12;

QString configError(const QString& detail) {
    return QStringLiteral("config.json 无效: %1").arg(detail);
}

class FieldReader {
public:
    FieldReader(const QJsonObject& object, QString* error) : m_object(object), m_error(error) {}

    bool ok() const { return m_ok; }

    int requiredInt(const char* key, int minimum, int maximum) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            fail(QStringLiteral("缺少字段 %1").arg(QLatin1String(key)));
            return 0;
        }
        return checkedInt(key, value, minimum, maximum);
    }

    int optionalInt(const char* key, int fallback, int minimum, int maximum) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return fallback;
        return checkedInt(key, value, minimum, maximum);
    }

    double optionalPositive(const char* key, double fallback) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return fallback;
        const double number = value.toDouble(-1);
        if (!value.isDouble() || !std::isfinite(number) || number <= 0) {
            fail(QStringLiteral("字段 %1 不是正数").arg(QLatin1String(key)));
            return fallback;
        }
        if (number > kMaxReal) {
            fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
            return fallback;
        }
        return number;
    }

    // A soft-cap: absent gives the fallback, null none (0).
    double optionalCap(const char* key, double fallback) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined())
            return fallback;
        if (value.isNull())
            return 0;
        return optionalPositive(key, fallback);
    }

    std::optional<bool> optionalBool(const char* key) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isBool()) {
            fail(QStringLiteral("字段 %1 不是布尔值").arg(QLatin1String(key)));
            return std::nullopt;
        }
        return value.toBool();
    }

    void fail(const QString& detail) {
        if (m_ok)
            *m_error = configError(detail);
        m_ok = false;
    }

private:
    int checkedInt(const char* key, const QJsonValue& value, int minimum, int maximum) {
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || number != std::floor(number) || number < minimum ||
            number > maximum) {
            fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
            return 0;
        }
        return int(number);
    }

    QJsonObject m_object;
    QString* m_error;
    bool m_ok = true;
};

std::optional<QuantizationScheme> parseQuantizationScheme(const QJsonObject& object,
                                                          FieldReader& fields) {
    QuantizationScheme scheme;
    const QJsonValue groupSize = object.value(QStringLiteral("group_size"));
    const QJsonValue bits = object.value(QStringLiteral("bits"));
    if (!groupSize.isDouble() || !bits.isDouble()) {
        fields.fail(QStringLiteral("quantization 缺少 group_size 或 bits"));
        return std::nullopt;
    }
    // Compared as doubles before any conversion: 1e94 has no integer value.
    const double bitsNumber = bits.toDouble();
    if (bitsNumber != 2 && bitsNumber != 4 && bitsNumber != 8) {
        fields.fail(QStringLiteral("不支持的量化位数 %1").arg(bitsNumber));
        return std::nullopt;
    }
    scheme.bits = int(bitsNumber);
    const double groupNumber = groupSize.toDouble();
    if (!(groupNumber > 0 && groupNumber <= 4096) || groupNumber != std::floor(groupNumber) ||
        int(groupNumber) % (32 / scheme.bits) != 0) {
        fields.fail(QStringLiteral("不支持的量化分组大小 %1").arg(groupSize.toDouble()));
        return std::nullopt;
    }
    scheme.groupSize = int(groupNumber);
    const QJsonValue mode = object.value(QStringLiteral("mode"));
    if (!mode.isUndefined() && mode.toString() != QLatin1String("affine")) {
        fields.fail(QStringLiteral("不支持的量化方式 %1").arg(mode.toString()));
        return std::nullopt;
    }
    return scheme;
}

void parseQuantization(const QJsonObject& root, ModelConfig& config, FieldReader& fields) {
    QJsonValue value = root.value(QStringLiteral("quantization"));
    if (value.isUndefined() || value.isNull())
        value = root.value(QStringLiteral("quantization_config"));
    if (value.isUndefined() || value.isNull())
        return;
    if (!value.isObject()) {
        fields.fail(QStringLiteral("quantization 不是对象"));
        return;
    }
    const QJsonObject object = value.toObject();
    config.quantization = parseQuantizationScheme(object, fields);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject()) {
            const auto scheme = parseQuantizationScheme(it.value().toObject(), fields);
            if (scheme)
                config.quantizationOverrides.insert(it.key(), scheme);
        } else if (it.value().isBool() && !it.value().toBool()) {
            config.quantizationOverrides.insert(it.key(), std::nullopt);
        }
    }
}

void parseRopeScaling(const QJsonObject& root, ModelConfig& config, FieldReader& fields) {
    const QJsonValue value = root.value(QStringLiteral("rope_scaling"));
    if (value.isUndefined() || value.isNull())
        return;
    if (!value.isObject()) {
        fields.fail(QStringLiteral("rope_scaling 不是对象"));
        return;
    }
    const QJsonObject object = value.toObject();
    QString type = object.value(QStringLiteral("rope_type")).toString();
    if (type.isEmpty())
        type = object.value(QStringLiteral("type")).toString();
    RopeScaling& scaling = config.ropeScaling;
    const auto positive = [&](const char* key, double fallback, bool required) {
        const QJsonValue field = object.value(QLatin1String(key));
        if (field.isUndefined() || field.isNull()) {
            if (required)
                fields.fail(QStringLiteral("rope_scaling 缺少 %1").arg(QLatin1String(key)));
            return fallback;
        }
        const double number = field.toDouble(-1);
        if (!field.isDouble() || !std::isfinite(number) || number <= 0 || number > kMaxReal) {
            fields.fail(QStringLiteral("rope_scaling 的 %1 无效").arg(QLatin1String(key)));
            return fallback;
        }
        return number;
    };
    if (type == QLatin1String("default")) {
        return;
    } else if (type == QLatin1String("linear")) {
        scaling.kind = RopeScaling::Kind::linear;
        scaling.factor = positive("factor", 1.0, true);
    } else if (type == QLatin1String("llama3")) {
        scaling.kind = RopeScaling::Kind::llama3;
        scaling.factor = positive("factor", 1.0, true);
        scaling.lowFreqFactor = positive("low_freq_factor", 1.0, true);
        scaling.highFreqFactor = positive("high_freq_factor", 4.0, true);
        // Converted only once known to fit an int: 1e94 has no integer value.
        const double original = positive("original_max_position_embeddings", 8192, true);
        if (original != std::floor(original) || original > kMaxPositions)
            fields.fail(QStringLiteral("rope_scaling 的 original_max_position_embeddings 无效"));
        else
            scaling.originalMaxPositionEmbeddings = int(original);
        if (scaling.highFreqFactor <= scaling.lowFreqFactor)
            fields.fail(QStringLiteral("rope_scaling 的 high_freq_factor 须大于 low_freq_factor"));
    } else {
        fields.fail(QStringLiteral("不支持的 RoPE 缩放类型 %1").arg(type));
    }
}

void parseTokenIds(const QJsonObject& root, ModelConfig& config, FieldReader& fields);

// HF's class defaults for the keys a Gemma config may leave out (a nested
// text config drops those equal to its class default).
struct GemmaDefaults {
    int hiddenSize, intermediateSize, layers; // 0: required
    int heads, keyValueHeads;                 // keyValueHeads 0: from the weights
    int headDim, vocabSize, maxPositions, slidingWindow;
    double ropeTheta, localTheta, queryScalar, attentionCap, finalCap;
};

GemmaDefaults gemmaDefaults(ModelConfig::Architecture architecture) {
    switch (architecture) {
    case ModelConfig::Architecture::gemma2:
        return {2304, 9216, 26, 8, 4, 256, 256000, 8192, 4096, 1e4, 1e4, 256, 50, 30};
    case ModelConfig::Architecture::gemma3:
        return {2304, 9216, 26, 8, 4, 256, 262208, 131072, 4096, 1e6, 1e4, 256, 0, 0};
    default: // gemma4
        return {0, 0, 0, 8, 0, 256, 262144, 131072, 512, 1e6, 1e4, 0, 0, 30};
    }
}

// Layer kinds from "layer_types", else each generation's fixed pattern.
void parseLayerTypes(const QJsonObject& text, ModelConfig& config, FieldReader& fields) {
    const int layers = config.numHiddenLayers;
    config.slidingLayers.assign(size_t(layers), false);
    const QJsonValue types = text.value(QStringLiteral("layer_types"));
    if (types.isArray()) {
        const QJsonArray list = types.toArray();
        if (list.size() != layers) {
            fields.fail(QStringLiteral("layer_types 的长度与 num_hidden_layers 不符"));
            return;
        }
        for (int i = 0; i < layers; ++i) {
            const QString type = list.at(i).toString();
            if (type != QLatin1String("sliding_attention") &&
                type != QLatin1String("full_attention")) {
                fields.fail(QStringLiteral("不支持的层类型 %1").arg(type));
                return;
            }
            config.slidingLayers[size_t(i)] = type == QLatin1String("sliding_attention");
        }
        return;
    }
    if (!types.isUndefined() && !types.isNull()) {
        fields.fail(QStringLiteral("layer_types 不是列表"));
        return;
    }
    if (config.architecture == ModelConfig::Architecture::gemma2) {
        for (int i = 0; i < layers; ++i)
            config.slidingLayers[size_t(i)] = i % 2 == 0;
        return;
    }
    const int pattern = fields.optionalInt("sliding_window_pattern", 6, 1, kMaxLayers);
    for (int i = 0; i < layers; ++i)
        config.slidingLayers[size_t(i)] = (i + 1) % pattern != 0;
    if (config.architecture == ModelConfig::Architecture::gemma4)
        config.slidingLayers.back() = false; // the last layer is always global
}

// "rope_parameters" by layer kind (newer saves and Gemma 4).
void parseRopeParameters(const QJsonObject& text, ModelConfig& config, FieldReader& fields) {
    const QJsonValue value = text.value(QStringLiteral("rope_parameters"));
    if (value.isUndefined() || value.isNull())
        return;
    const QJsonObject kinds = value.toObject();
    const auto number = [&](const QJsonObject& object, const char* key, double fallback) {
        const QJsonValue field = object.value(QLatin1String(key));
        if (field.isUndefined() || field.isNull())
            return fallback;
        const double n = field.toDouble(-1);
        if (!field.isDouble() || !std::isfinite(n) || n <= 0 || n > kMaxReal) {
            fields.fail(QStringLiteral("rope_parameters 的 %1 无效").arg(QLatin1String(key)));
            return fallback;
        }
        return n;
    };
    const QJsonObject local = kinds.value(QStringLiteral("sliding_attention")).toObject();
    const QJsonObject global = kinds.value(QStringLiteral("full_attention")).toObject();
    const QString localType = local.value(QStringLiteral("rope_type")).toString();
    if (!localType.isEmpty() && localType != QLatin1String("default"))
        fields.fail(QStringLiteral("不支持的 RoPE 缩放类型 %1").arg(localType));
    config.ropeLocalTheta = number(local, "rope_theta", config.ropeLocalTheta);
    config.ropeTheta = number(global, "rope_theta", config.ropeTheta);
    const QString globalType = global.value(QStringLiteral("rope_type")).toString();
    if (globalType == QLatin1String("linear")) {
        config.ropeScaling.kind = RopeScaling::Kind::linear;
        config.ropeScaling.factor = number(global, "factor", 1.0);
    } else if (globalType == QLatin1String("proportional")) {
        config.globalPartialRotary = number(global, "partial_rotary_factor", 1.0);
        if (config.globalPartialRotary > 1)
            fields.fail(QStringLiteral("rope_parameters 的 partial_rotary_factor 无效"));
    } else if (!globalType.isEmpty() && globalType != QLatin1String("default")) {
        fields.fail(QStringLiteral("不支持的 RoPE 缩放类型 %1").arg(globalType));
    }
}

// Gemma 4's global head size: "global_head_dim", or a full layer's entry in
// "per_layer_config".
int parseGlobalHeadDim(const QJsonObject& text, const ModelConfig& config, FieldReader& fields) {
    const QJsonValue perLayer = text.value(QStringLiteral("per_layer_config"));
    int fallback = 512;
    if (perLayer.isObject() && !text.contains(QStringLiteral("global_head_dim"))) {
        const QJsonObject layers = perLayer.toObject();
        for (auto it = layers.begin(); it != layers.end(); ++it) {
            bool ok = false;
            const int layer = it.key().toInt(&ok);
            if (!ok || layer < 0 || layer >= config.numHiddenLayers || config.isSliding(layer))
                continue;
            const QJsonValue headDim = it.value().toObject().value(QStringLiteral("head_dim"));
            if (headDim.isDouble()) {
                const double n = headDim.toDouble();
                if (n >= 2 && n <= 4096 && n == std::floor(n))
                    fallback = int(n);
                else
                    fields.fail(QStringLiteral("per_layer_config 的 head_dim 无效"));
                break;
            }
        }
    }
    return fields.optionalInt("global_head_dim", fallback, 2, 4096);
}

// The text model of a Gemma config: flat (gemma2, gemma3_text, gemma4_text) or
// under "text_config" of a multimodal one, whose vision and audio parts are
// not read.
bool parseGemma(const QJsonObject& root, ModelConfig& config, QString* error) {
    const QJsonValue nested = root.value(QStringLiteral("text_config"));
    const QJsonObject text = nested.isObject() ? nested.toObject() : root;
    const GemmaDefaults d = gemmaDefaults(config.architecture);
    const bool gemma4 = config.architecture == ModelConfig::Architecture::gemma4;
    FieldReader fields(text, error);
    const auto dimension = [&](const char* key, int fallback, int maximum) {
        return fallback > 0 ? fields.optionalInt(key, fallback, 1, maximum)
                            : fields.requiredInt(key, 1, maximum);
    };
    config.hiddenSize = dimension("hidden_size", d.hiddenSize, kMaxDimension);
    config.intermediateSize = dimension("intermediate_size", d.intermediateSize, kMaxDimension);
    config.numHiddenLayers = dimension("num_hidden_layers", d.layers, kMaxLayers);
    config.numAttentionHeads = fields.optionalInt("num_attention_heads", d.heads, 1, 4096);
    config.keyValueHeadsFromWeights =
        d.keyValueHeads == 0 && !text.contains(QStringLiteral("num_key_value_heads"));
    config.numKeyValueHeads =
        fields.optionalInt("num_key_value_heads", std::max(1, d.keyValueHeads), 1, 4096);
    config.headDim = fields.optionalInt("head_dim", d.headDim, 2, 4096);
    // mlx-lm moves vocab_size out of the text config at times.
    FieldReader rootFields(root, error);
    const int rootVocabulary = rootFields.optionalInt("vocab_size", d.vocabSize, 1, kMaxVocabulary);
    config.vocabSize = fields.optionalInt("vocab_size", rootVocabulary, 1, kMaxVocabulary);
    config.maxPositionEmbeddings =
        fields.optionalInt("max_position_embeddings", d.maxPositions, 1, kMaxPositions);
    config.rmsNormEps = fields.optionalPositive("rms_norm_eps", 1e-6);
    config.slidingWindow = fields.optionalInt("sliding_window", d.slidingWindow, 1, kMaxPositions);
    config.queryPreAttentionScalar =
        gemma4 ? 0 : fields.optionalPositive("query_pre_attn_scalar", d.queryScalar);
    config.attentionSoftcap = fields.optionalCap("attn_logit_softcapping", d.attentionCap);
    config.finalLogitSoftcap = fields.optionalCap("final_logit_softcapping", d.finalCap);
    config.tieWordEmbeddings = fields.optionalBool("tie_word_embeddings").value_or(true);
    if (!rootFields.ok() || !fields.ok())
        return false;

    for (const char* key : {"hidden_activation", "hidden_act"}) {
        const QJsonValue activation = text.value(QLatin1String(key));
        if (activation.isString() && activation.toString() != QLatin1String("gelu_pytorch_tanh"))
            fields.fail(QStringLiteral("不支持的激活函数 %1").arg(activation.toString()));
    }
    for (const char* key : {"attention_bias", "attention_k_eq_v", "enable_moe_block"}) {
        if (fields.optionalBool(key).value_or(false))
            fields.fail(QStringLiteral("不支持 %1").arg(QLatin1String(key)));
    }

    parseLayerTypes(text, config, fields);
    if (!fields.ok())
        return false;
    if (config.architecture == ModelConfig::Architecture::gemma2) {
        config.ropeTheta = fields.optionalPositive("rope_theta", d.ropeTheta);
        config.ropeLocalTheta = config.ropeTheta;
    } else {
        config.ropeTheta = fields.optionalPositive("rope_theta", d.ropeTheta);
        config.ropeLocalTheta = fields.optionalPositive("rope_local_base_freq", d.localTheta);
        parseRopeScaling(text, config, fields);
        if (gemma4 && !text.contains(QStringLiteral("rope_parameters")))
            config.globalPartialRotary = 0.25; // "proportional", as every Gemma 4 saves it
        parseRopeParameters(text, config, fields);
    }
    if (config.ropeScaling.kind == RopeScaling::Kind::llama3)
        fields.fail(QStringLiteral("不支持的 RoPE 缩放类型 llama3"));

    if (gemma4) {
        config.globalHeadDim = parseGlobalHeadDim(text, config, fields);
        config.numKvSharedLayers =
            fields.optionalInt("num_kv_shared_layers", 0, 0, config.numHiddenLayers - 1);
        config.hiddenSizePerLayerInput =
            fields.optionalInt("hidden_size_per_layer_input", 256, 0, kMaxDimension);
        config.vocabSizePerLayerInput =
            fields.optionalInt("vocab_size_per_layer_input", config.vocabSize, 1, kMaxVocabulary);
        config.useDoubleWideMlp = fields.optionalBool("use_double_wide_mlp").value_or(false);
    }
    if (!fields.ok())
        return false;

    if (config.headDim % 2 != 0 || config.globalHeadDim % 2 != 0)
        fields.fail(QStringLiteral("head_dim 必须为偶数"));
    if (config.numAttentionHeads % config.numKeyValueHeads != 0)
        fields.fail(QStringLiteral("num_attention_heads 须为 num_key_value_heads 的整数倍"));
    if (int64_t(config.numAttentionHeads) * std::max(config.headDim, config.globalHeadDim) >
        kMaxDimension)
        fields.fail(QStringLiteral("注意力维度过大"));
    if (int64_t(config.numHiddenLayers) * config.hiddenSizePerLayerInput > kMaxDimension)
        fields.fail(QStringLiteral("hidden_size_per_layer_input 过大"));
    for (int layer = config.firstSharedLayer(); layer < config.numHiddenLayers; ++layer) {
        if (config.keyValueSourceOf(layer) < 0) {
            fields.fail(
                QStringLiteral("num_kv_shared_layers 无效: 第 %1 层没有可共享的键值层").arg(layer));
            break;
        }
    }
    parseQuantization(root, config, fields);
    if (fields.ok()) {
        // Token ids may sit at the top or with the text model's fields.
        parseTokenIds(root.contains(QStringLiteral("eos_token_id")) ? root : text, config, fields);
    }
    return fields.ok();
}

void parseTokenIds(const QJsonObject& root, ModelConfig& config, FieldReader& fields) {
    const QJsonValue eos = root.value(QStringLiteral("eos_token_id"));
    const auto tokenId = [&](const QJsonValue& value) -> std::optional<int> {
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number != std::floor(number) || number < 0 ||
            number >= config.vocabSize) {
            fields.fail(QStringLiteral("eos_token_id 无效"));
            return std::nullopt;
        }
        return int(number);
    };
    if (eos.isArray()) {
        for (const QJsonValue& item : eos.toArray()) {
            if (const auto id = tokenId(item))
                config.eosTokenIds.push_back(*id);
        }
    } else if (!eos.isUndefined() && !eos.isNull()) {
        if (const auto id = tokenId(eos))
            config.eosTokenIds.push_back(*id);
    }
    const QJsonValue bos = root.value(QStringLiteral("bos_token_id"));
    if (bos.isDouble() && bos.toDouble() >= 0 && bos.toDouble() < config.vocabSize)
        config.bosTokenId = bos.toInt();
}

} // namespace

std::optional<ModelConfig::Architecture> ModelConfig::architectureFor(const QString& modelType) {
    if (modelType == QLatin1String("llama"))
        return Architecture::llama;
    if (modelType == QLatin1String("qwen2"))
        return Architecture::qwen2;
    if (modelType == QLatin1String("gemma2"))
        return Architecture::gemma2;
    if (modelType == QLatin1String("gemma3") || modelType == QLatin1String("gemma3_text"))
        return Architecture::gemma3;
    if (modelType == QLatin1String("gemma4") || modelType == QLatin1String("gemma4_text"))
        return Architecture::gemma4;
    return std::nullopt;
}

QString ModelConfig::unsupportedArchitectureText(const QString& modelType) {
    return QStringLiteral("不支持的模型架构: ") + modelType;
}

QString ModelConfig::architectureProblem(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return configError(QStringLiteral("不是 JSON 对象"));
    const QJsonValue modelType = document.object().value(QStringLiteral("model_type"));
    if (!modelType.isString() || modelType.toString().isEmpty())
        return configError(QStringLiteral("缺少字段 model_type"));
    if (!architectureFor(modelType.toString()))
        return unsupportedArchitectureText(modelType.toString());
    return {};
}

std::optional<ModelConfig> ModelConfig::parse(const QByteArray& json, QString* errorDescription) {
    QString scratch;
    QString* error = errorDescription ? errorDescription : &scratch;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = configError(QStringLiteral("不是 JSON 对象"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();

    ModelConfig config;
    const QJsonValue modelType = root.value(QStringLiteral("model_type"));
    if (!modelType.isString() || modelType.toString().isEmpty()) {
        *error = configError(QStringLiteral("缺少字段 model_type"));
        return std::nullopt;
    }
    config.modelType = modelType.toString();
    const std::optional<Architecture> architecture = architectureFor(config.modelType);
    if (!architecture) {
        *error = unsupportedArchitectureText(config.modelType);
        return std::nullopt;
    }
    config.architecture = *architecture;
    if (config.isGemma()) {
        if (!parseGemma(root, config, error))
            return std::nullopt;
        return config;
    }

    FieldReader fields(root, error);
    config.hiddenSize = fields.requiredInt("hidden_size", 1, kMaxDimension);
    config.intermediateSize = fields.requiredInt("intermediate_size", 1, kMaxDimension);
    config.numHiddenLayers = fields.requiredInt("num_hidden_layers", 1, kMaxLayers);
    config.numAttentionHeads = fields.requiredInt("num_attention_heads", 1, 4096);
    config.vocabSize = fields.requiredInt("vocab_size", 1, kMaxVocabulary);
    if (!fields.ok())
        return std::nullopt;
    config.numKeyValueHeads =
        fields.optionalInt("num_key_value_heads", config.numAttentionHeads, 1, 4096);
    const int defaultHeadDim = config.hiddenSize / config.numAttentionHeads;
    config.headDim = fields.optionalInt("head_dim", defaultHeadDim, 2, 4096);
    config.maxPositionEmbeddings = fields.optionalInt(
        "max_position_embeddings", config.architecture == Architecture::qwen2 ? 32768 : 2048, 1,
        kMaxPositions);
    config.rmsNormEps = fields.optionalPositive("rms_norm_eps", 1e-6);
    config.ropeTheta = fields.optionalPositive("rope_theta", 10000.0);
    config.tieWordEmbeddings = fields.optionalBool("tie_word_embeddings");
    if (config.architecture == Architecture::qwen2) {
        config.attentionQkvBias = true;
    } else {
        const bool bias = fields.optionalBool("attention_bias").value_or(false);
        config.attentionQkvBias = bias;
        config.attentionOutBias = bias;
    }
    if (fields.optionalBool("mlp_bias").value_or(false))
        fields.fail(QStringLiteral("不支持 mlp_bias"));
    if (fields.optionalBool("rope_traditional").value_or(false))
        fields.fail(QStringLiteral("不支持 rope_traditional"));
    const QJsonValue activation = root.value(QStringLiteral("hidden_act"));
    if (activation.isString() && activation.toString() != QLatin1String("silu"))
        fields.fail(QStringLiteral("不支持的激活函数 %1").arg(activation.toString()));
    if (!fields.ok())
        return std::nullopt;

    if (config.headDim % 2 != 0)
        fields.fail(QStringLiteral("head_dim 必须为偶数"));
    if (config.numAttentionHeads % config.numKeyValueHeads != 0)
        fields.fail(QStringLiteral("num_attention_heads 须为 num_key_value_heads 的整数倍"));
    if (int64_t(config.numAttentionHeads) * config.headDim > kMaxDimension)
        fields.fail(QStringLiteral("注意力维度过大"));
    if (config.headDim == 0)
        fields.fail(QStringLiteral("head_dim 无效"));

    parseRopeScaling(root, config, fields);
    parseQuantization(root, config, fields);
    if (fields.ok())
        parseTokenIds(root, config, fields);
    if (!fields.ok())
        return std::nullopt;
    return config;
}

std::optional<ModelConfig> ModelConfig::load(const QString& path, QString* errorDescription) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorDescription) {
            *errorDescription = QStringLiteral("无法读取 %1: %2")
                                    .arg(QFileInfo(path).fileName(), file.errorString());
        }
        return std::nullopt;
    }
    // A config is a few kilobytes; refuse to slurp something huge.
    if (file.size() > 16 * 1024 * 1024) {
        if (errorDescription)
            *errorDescription = configError(QStringLiteral("文件过大"));
        return std::nullopt;
    }
    return parse(file.readAll(), errorDescription);
}

int ModelConfig::keyValueSourceOf(int layer) const {
    if (ownsKeyValues(layer))
        return layer;
    for (int source = firstSharedLayer() - 1; source >= 0; --source) {
        if (isSliding(source) == isSliding(layer))
            return source;
    }
    return -1;
}
