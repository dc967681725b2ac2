// config.json of the llama and qwen2 families: the fields the decoder reads,
// the ecosystem's defaults, quantisation (with per-module exceptions), the
// llama3 RoPE scaling, and clear errors for what is missing or wrong.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "TestSandbox.h"
#include "llm/ModelConfig.h"

namespace {

// As the catalogue's Qwen 2.5 1.5B 4-bit repository writes it.
const QByteArray kQwen = R"({
  "architectures": ["Qwen2ForCausalLM"], "attention_dropout": 0.0, "bos_token_id": 151643,
  "eos_token_id": 151645, "hidden_act": "silu", "hidden_size": 1536, "initializer_range": 0.02,
  "intermediate_size": 8960, "max_position_embeddings": 32768, "max_window_layers": 21,
  "model_type": "qwen2", "num_attention_heads": 12, "num_hidden_layers": 28,
  "num_key_value_heads": 2, "quantization": {"group_size": 64, "bits": 4},
  "rms_norm_eps": 1e-06, "rope_theta": 1000000.0, "sliding_window": 32768,
  "tie_word_embeddings": true, "torch_dtype": "bfloat16", "use_cache": true,
  "use_sliding_window": false, "vocab_size": 151936})";

// As the catalogue's Llama 3.2 1B 4-bit repository writes it.
const QByteArray kLlama = R"({
  "architectures": ["LlamaForCausalLM"], "attention_bias": false, "attention_dropout": 0.0,
  "bos_token_id": 128000, "eos_token_id": [128001, 128008, 128009], "head_dim": 64,
  "hidden_act": "silu", "hidden_size": 2048, "initializer_range": 0.02,
  "intermediate_size": 8192, "max_position_embeddings": 131072, "mlp_bias": false,
  "model_type": "llama", "num_attention_heads": 32, "num_hidden_layers": 16,
  "num_key_value_heads": 8, "pretraining_tp": 1, "quantization": {"group_size": 64, "bits": 4},
  "rms_norm_eps": 1e-05, "rope_scaling": {"factor": 32.0, "high_freq_factor": 4.0,
  "low_freq_factor": 1.0, "original_max_position_embeddings": 8192, "rope_type": "llama3"},
  "rope_theta": 500000.0, "tie_word_embeddings": true, "torch_dtype": "bfloat16",
  "use_cache": true, "vocab_size": 128256})";

// As the provider's default, the Gemma 2 2B 4-bit repository, writes it.
const QByteArray kGemma2 = R"({
  "architectures": ["Gemma2ForCausalLM"], "attention_bias": false, "attention_dropout": 0.0,
  "attn_logit_softcapping": 50.0, "bos_token_id": 2, "cache_implementation": "hybrid",
  "eos_token_id": [1, 107], "final_logit_softcapping": 30.0, "head_dim": 256,
  "hidden_act": "gelu_pytorch_tanh", "hidden_activation": "gelu_pytorch_tanh",
  "hidden_size": 2304, "initializer_range": 0.02, "intermediate_size": 9216,
  "max_position_embeddings": 8192, "model_type": "gemma2", "num_attention_heads": 8,
  "num_hidden_layers": 26, "num_key_value_heads": 4, "pad_token_id": 0,
  "quantization": {"group_size": 64, "bits": 4}, "query_pre_attn_scalar": 256,
  "rms_norm_eps": 1e-06, "rope_theta": 10000.0, "sliding_window": 4096,
  "torch_dtype": "bfloat16", "use_cache": true, "vocab_size": 256000})";

// A multimodal Gemma 3 4B: the text model nested, keys equal to the class
// defaults left out, the vocabulary size at the top.
const QByteArray kGemma3 = R"({
  "architectures": ["Gemma3ForConditionalGeneration"], "boi_token_id": 255999,
  "eoi_token_id": 256000, "eos_token_id": [1, 106], "image_token_index": 262144,
  "model_type": "gemma3", "quantization": {"group_size": 64, "bits": 4},
  "text_config": {"hidden_size": 2560, "intermediate_size": 10240, "model_type": "gemma3_text",
    "num_hidden_layers": 34, "rope_scaling": {"factor": 8.0, "rope_type": "linear"},
    "sliding_window": 1024},
  "vision_config": {"hidden_size": 1152, "model_type": "siglip_vision_model"},
  "vocab_size": 262208})";

// As the catalogue's Gemma 4 E2B 4-bit repository writes it (text part; the
// heads count left out as the class default).
QByteArray gemma4E2BJson() {
    // Every fifth layer is global: 4, 9, 14 and so on up to 34, seven of the 35. The tests of head
    // sizes and of shared keys and values rely on these positions.
    QJsonArray layerTypes;
    for (int i = 0; i < 35; ++i)
        layerTypes.append(i % 5 == 4 ? "full_attention" : "sliding_attention");
    const QJsonObject text{
        {"model_type", "gemma4_text"},
        {"hidden_size", 1536},
        {"intermediate_size", 6144},
        {"num_hidden_layers", 35},
        {"num_key_value_heads", 1},
        {"head_dim", 256},
        {"global_head_dim", 512},
        {"layer_types", layerTypes},
        {"num_kv_shared_layers", 20},
        {"use_double_wide_mlp", true},
        {"hidden_size_per_layer_input", 256},
        {"vocab_size", 262144},
        {"vocab_size_per_layer_input", 262144},
        {"sliding_window", 512},
        {"final_logit_softcapping", 30.0},
        {"rms_norm_eps", 1e-6},
        {"max_position_embeddings", 131072},
        {"hidden_activation", "gelu_pytorch_tanh"},
        {"attention_k_eq_v", false},
        {"enable_moe_block", false},
        {"tie_word_embeddings", true},
        {"rope_parameters",
         QJsonObject{
             {"full_attention", QJsonObject{{"rope_type", "proportional"},
                                            {"rope_theta", 1e6},
                                            {"partial_rotary_factor", 0.25}}},
             {"sliding_attention", QJsonObject{{"rope_type", "default"}, {"rope_theta", 1e4}}}}}};
    // The end-of-text ids and the quantisation sit at the top level, beside text_config, so the
    // parser has to combine both levels.
    return QJsonDocument(
               QJsonObject{{"architectures", QJsonArray{"Gemma4ForConditionalGeneration"}},
                           {"model_type", "gemma4"},
                           {"eos_token_id", QJsonArray{1, 106}},
                           {"quantization", QJsonObject{{"group_size", 64}, {"bits", 4}}},
                           {"text_config", text},
                           {"vision_config", QJsonObject{{"model_type", "gemma4_vision"}}},
                           {"audio_config", QJsonObject{{"model_type", "gemma4_audio"}}}})
        .toJson();
}

// Parses the JSON, lets the callback change the top-level object and writes it out again. The rest
// of a valid configuration stays as it was, so a test case differs from its base only in the
// edited fields. The base must hold a JSON object, otherwise the callback would start from an
// empty one.
QByteArray edited(const QByteArray& json, const std::function<void(QJsonObject&)>& edit) {
    QJsonObject object = QJsonDocument::fromJson(json).object();
    edit(object);
    return QJsonDocument(object).toJson();
}

} // namespace

// The first six slots check values that parse successfully. The errors pair feeds broken variants
// of the same base configurations and checks the message that comes back.
class ModelConfigTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void qwen2();
    void llamaWithLlama3Scaling();
    void defaultsAndOverrides();
    void gemma2();
    void gemma3Nested();
    void gemma4E2B();
    void errors_data();
    void errors();
};

void ModelConfigTest::qwen2() {
    QString error;
    const auto config = ModelConfig::parse(kQwen, &error);
    // On failure this shows the parser's message and leaves the slot, so the lines below can
    // dereference config.
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->architecture, ModelConfig::Architecture::qwen2);
    QCOMPARE(config->hiddenSize, 1536);
    QCOMPARE(config->intermediateSize, 8960);
    QCOMPARE(config->numHiddenLayers, 28);
    QCOMPARE(config->numAttentionHeads, 12);
    QCOMPARE(config->numKeyValueHeads, 2);
    // The file has no head_dim, so it is derived: hidden_size / num_attention_heads = 1536 / 12 =
    // 128.
    QCOMPARE(config->headDim, 128);
    QCOMPARE(config->vocabSize, 151936);
    QCOMPARE(config->maxPositionEmbeddings, 32768);
    QCOMPARE(config->rmsNormEps, 1e-6);
    QCOMPARE(config->ropeTheta, 1e6);
    QCOMPARE(config->tieWordEmbeddings, std::optional<bool>(true));
    // The file has no attention_bias either. For qwen2 the query, key and value projections have a
    // bias all the same, and the output projection does not.
    QVERIFY(config->attentionQkvBias);
    QVERIFY(!config->attentionOutBias);
    // The scheme's fields are group size first, then bits.
    QCOMPARE(config->quantization, std::optional<QuantizationScheme>(QuantizationScheme{64, 4}));
    // A single number in eos_token_id becomes a list of one; kLlama covers the array form.
    QCOMPARE(config->eosTokenIds, std::vector<int>{151645});
    QCOMPARE(config->bosTokenId, std::optional<int>(151643));
    QCOMPARE(config->ropeScaling.kind, RopeScaling::Kind::none);
}

void ModelConfigTest::llamaWithLlama3Scaling() {
    QString error;
    const auto config = ModelConfig::parse(kLlama, &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->architecture, ModelConfig::Architecture::llama);
    QCOMPARE(config->headDim, 64);
    // Heads times head size: 32 × 64 = 2048 for the queries, and 8 × 64 = 512 for the keys and
    // values, because four query heads share one key-value head.
    QCOMPARE(config->queryDim(), 2048);
    QCOMPARE(config->keyValueDim(), 512);
    QVERIFY(!config->attentionQkvBias);
    QCOMPARE(config->ropeScaling.kind, RopeScaling::Kind::llama3);
    QCOMPARE(config->ropeScaling.factor, 32.0);
    QCOMPARE(config->ropeScaling.lowFreqFactor, 1.0);
    QCOMPARE(config->ropeScaling.highFreqFactor, 4.0);
    QCOMPARE(config->ropeScaling.originalMaxPositionEmbeddings, 8192);
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into several macro arguments.
    QCOMPARE(config->eosTokenIds, (std::vector<int>{128001, 128008, 128009}));
    QCOMPARE(config->maxPositionEmbeddings, 131072);
}

// Removes the optional fields to see the llama defaults, then checks quantisation entries for
// single modules and the older spelling of rope_scaling.
void ModelConfigTest::defaultsAndOverrides() {
    QString error;
    const auto config = ModelConfig::parse(
        edited(kLlama,
               [](QJsonObject& c) {
                   for (const char* key :
                        {"num_key_value_heads", "head_dim", "rope_theta", "rms_norm_eps",
                         "tie_word_embeddings", "max_position_embeddings", "eos_token_id",
                         "rope_scaling"})
                       c.remove(key);
                   // For llama one flag governs both kinds of bias, so attentionQkvBias and
                   // attentionOutBias are both expected to be set below.
                   c["attention_bias"] = true;
                   // Module names share the object with the general group_size and bits. An object
                   // value gives that module its own scheme, and false leaves it unquantised.
                   c["quantization"] = QJsonObject{
                       {"group_size", 64},
                       {"bits", 4},
                       {"model.embed_tokens", QJsonObject{{"group_size", 32}, {"bits", 8}}},
                       {"lm_head", false}};
               }),
        &error);
    QVERIFY2(config, qPrintable(error));
    // Without num_key_value_heads every query head has its own key-value head, so the count equals
    // num_attention_heads, 32.
    QCOMPARE(config->numKeyValueHeads, 32);
    // Derived again now that head_dim is gone: 2048 / 32 = 64.
    QCOMPARE(config->headDim, 64);
    QCOMPARE(config->ropeTheta, 10000.0);
    // This is the default and not the file's value: kLlama says 1e-05, which was removed above.
    QCOMPARE(config->rmsNormEps, 1e-6);
    QCOMPARE(config->maxPositionEmbeddings, 2048);
    QVERIFY(!config->tieWordEmbeddings.has_value()); // decided by the weights
    QVERIFY(config->eosTokenIds.empty());
    QVERIFY(config->attentionQkvBias && config->attentionOutBias);
    QCOMPARE(config->quantization, std::optional<QuantizationScheme>(QuantizationScheme{64, 4}));
    // Two entries only: group_size and bits must not be mistaken for module names.
    QCOMPARE(config->quantizationOverrides.size(), 2);
    QCOMPARE(config->quantizationOverrides.value("model.embed_tokens"),
             std::optional<QuantizationScheme>(QuantizationScheme{32, 8}));
    // The contains check carries the meaning, since value() returns nullopt for an absent key as
    // well. An entry holding nullopt means "do not quantise"; no entry means the general scheme
    // applies.
    QVERIFY(config->quantizationOverrides.contains("lm_head")); // left in floating point
    QCOMPARE(config->quantizationOverrides.value("lm_head"), std::nullopt);

    // Here the kind of scaling is given under "type" instead of "rope_type", and linear scaling
    // needs only a factor.
    const auto linear = ModelConfig::parse(
        edited(kLlama,
               [](QJsonObject& c) {
                   c["rope_scaling"] = QJsonObject{{"type", "linear"}, {"factor", 2.0}};
               }),
        &error);
    QVERIFY2(linear, qPrintable(error));
    QCOMPARE(linear->ropeScaling.kind, RopeScaling::Kind::linear);
    QCOMPARE(linear->ropeScaling.factor, 2.0);
}

void ModelConfigTest::gemma2() {
    QString error;
    const auto config = ModelConfig::parse(kGemma2, &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->architecture, ModelConfig::Architecture::gemma2);
    QCOMPARE(config->hiddenSize, 2304);
    QCOMPARE(config->numKeyValueHeads, 4);
    QCOMPARE(config->headDim, 256);
    QCOMPARE(config->vocabSize, 256000);
    QCOMPARE(config->attentionSoftcap, 50.0);
    QCOMPARE(config->finalLogitSoftcap, 30.0);
    QCOMPARE(config->queryPreAttentionScalar, 256.0);
    QCOMPARE(config->slidingWindow, 4096);
    QCOMPARE(config->ropeTheta, 1e4);
    // The file has one rope_theta, and it serves sliding and global layers alike.
    QCOMPARE(config->ropeLocalTheta, 1e4);
    // kGemma2 does not mention tie_word_embeddings. The Gemma default is a definite true, while
    // llama leaves the value unset, as defaultsAndOverrides shows.
    QCOMPARE(config->tieWordEmbeddings, std::optional<bool>(true));
    // Even layers slide, odd ones are global.
    QVERIFY(config->isSliding(0) && !config->isSliding(1) && config->isSliding(24));
    QCOMPARE(config->eosTokenIds, (std::vector<int>{1, 107}));
    QCOMPARE(config->headDimOf(1), 256);
    // With no shared layers the first shared one is the layer count, 26, so a comparison such as
    // layer < firstSharedLayer() holds for each layer.
    QCOMPARE(config->firstSharedLayer(), 26);
}

void ModelConfigTest::gemma3Nested() {
    QString error;
    const auto config = ModelConfig::parse(kGemma3, &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->architecture, ModelConfig::Architecture::gemma3);
    // Taken from text_config; vision_config has a hidden_size of its own, 1152, which must not be
    // picked up.
    QCOMPARE(config->hiddenSize, 2560);
    QCOMPARE(config->numHiddenLayers, 34);
    QCOMPARE(config->numAttentionHeads, 8); // class defaults
    QCOMPARE(config->numKeyValueHeads, 4);
    // A fixed default and not a quotient: 2560 / 8 would give 320.
    QCOMPARE(config->headDim, 256);
    QCOMPARE(config->vocabSize, 262208); // from the top level
    QCOMPARE(config->slidingWindow, 1024);
    // Neither theta is in the file. The defaults differ by layer kind: 1e6 for global layers and
    // 1e4 for sliding ones.
    QCOMPARE(config->ropeTheta, 1e6);
    QCOMPARE(config->ropeLocalTheta, 1e4);
    QCOMPARE(config->ropeScaling.kind, RopeScaling::Kind::linear);
    QCOMPARE(config->ropeScaling.factor, 8.0);
    // Zero stands for no soft cap, the result when the file names none.
    QCOMPARE(config->attentionSoftcap, 0.0);
    QCOMPARE(config->finalLogitSoftcap, 0.0);
    // Every sixth layer is global.
    for (int layer = 0; layer < 34; ++layer)
        QCOMPARE(config->isSliding(layer), (layer + 1) % 6 != 0);
    QCOMPARE(config->eosTokenIds, (std::vector<int>{1, 106}));

    // Newer saves: layer_types and rope_parameters instead.
    const auto newer = ModelConfig::parse(
        edited(kGemma3,
               [](QJsonObject& c) {
                   // toObject() returns a copy, so the changed text object has to be stored back
                   // into c at the end.
                   QJsonObject text = c["text_config"].toObject();
                   text.remove("rope_scaling");
                   QJsonArray types;
                   // Alternating kinds differ from the default one-in-six pattern. Layer 1 would
                   // slide by default and is global here, so the check below passes only if
                   // layer_types is really used.
                   for (int i = 0; i < 34; ++i)
                       types.append(i % 2 ? "full_attention" : "sliding_attention");
                   text["layer_types"] = types;
                   // Each layer kind has its own entry: full_attention feeds ropeTheta and
                   // ropeScaling, sliding_attention feeds ropeLocalTheta. The sliding entry leaves
                   // out rope_type, which is allowed.
                   text["rope_parameters"] = QJsonObject{
                       {"full_attention",
                        QJsonObject{{"rope_type", "linear"}, {"factor", 4.0}, {"rope_theta", 5e5}}},
                       {"sliding_attention", QJsonObject{{"rope_theta", 2e4}}}};
                   c["text_config"] = text;
               }),
        &error);
    QVERIFY2(newer, qPrintable(error));
    QVERIFY(newer->isSliding(0) && !newer->isSliding(1));
    QCOMPARE(newer->ropeTheta, 5e5);
    QCOMPARE(newer->ropeLocalTheta, 2e4);
    QCOMPARE(newer->ropeScaling.factor, 4.0);
}

// Checks the values that depend on the layer index, which the other families keep the same for all
// layers: head size, the source of keys and values, and the width of the MLP. Then it repeats the
// parse with optional fields removed.
void ModelConfigTest::gemma4E2B() {
    QString error;
    const auto config = ModelConfig::parse(gemma4E2BJson(), &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->architecture, ModelConfig::Architecture::gemma4);
    QCOMPARE(config->numAttentionHeads, 8);
    QCOMPARE(config->numKeyValueHeads, 1);
    // The file states the count, so it need not be worked out from the weights; the sparse variant
    // below is the opposite case.
    QVERIFY(!config->keyValueHeadsFromWeights);
    QCOMPARE(config->headDimOf(0), 256);
    // Layer 4 is the first global layer and takes global_head_dim, while the sliding layer 0 takes
    // head_dim.
    QCOMPARE(config->headDimOf(4), 512);
    QCOMPARE(config->globalPartialRotary, 0.25);
    QCOMPARE(config->ropeTheta, 1e6);
    QCOMPARE(config->ropeLocalTheta, 1e4);
    // Zero here means the file gives no query_pre_attn_scalar; kGemma2 sets one explicitly.
    QCOMPARE(config->queryPreAttentionScalar, 0.0);
    QCOMPARE(config->finalLogitSoftcap, 30.0);
    QCOMPARE(config->slidingWindow, 512);
    QCOMPARE(config->hiddenSizePerLayerInput, 256);
    QCOMPARE(config->vocabSizePerLayerInput, 262144);
    // Layers 15-34 reuse the keys and values of layer 13 (sliding) or 14 (global)
    // and have the double-wide MLP.
    QCOMPARE(config->firstSharedLayer(), 15);
    // A layer below the first shared one (35 - 20 = 15) is its own source.
    QCOMPARE(config->keyValueSourceOf(12), 12);
    // Layer 15 slides, and the last sliding layer before 15 is 13, since 14 is global. Layer 19 is
    // global (19 % 5 = 4) and so reads from 14. The source must be of the same kind, because the
    // two kinds differ in head size and rotary base.
    QCOMPARE(config->keyValueSourceOf(15), 13);
    QCOMPARE(config->keyValueSourceOf(19), 14);
    QCOMPARE(config->keyValueSourceOf(34), 14);
    QCOMPARE(config->intermediateSizeOf(14), 6144);
    // From the first shared layer on the width doubles: 2 × 6144 = 12288. Layer 14, just before
    // it, keeps 6144.
    QCOMPARE(config->intermediateSizeOf(15), 12288);
    QCOMPARE(config->eosTokenIds, (std::vector<int>{1, 106}));

    // Left out: the KV heads come from the weights, the layer kinds from the
    // 5:1 pattern with the last layer global, the head size of a global layer
    // from per_layer_config.
    const auto sparse = ModelConfig::parse(
        edited(gemma4E2BJson(),
               [](QJsonObject& c) {
                   QJsonObject text = c["text_config"].toObject();
                   for (const char* key : {"num_key_value_heads", "layer_types", "global_head_dim",
                                           "rope_parameters"})
                       text.remove(key);
                   // The keys of per_layer_config are layer indices written as text. Layer 5 is
                   // the first global layer of the default pattern.
                   text["per_layer_config"] = QJsonObject{{"5", QJsonObject{{"head_dim", 384}}}};
                   c["text_config"] = text;
               }),
        &error);
    QVERIFY2(sparse, qPrintable(error));
    QVERIFY(sparse->keyValueHeadsFromWeights);
    // Layer 4 slides now, although the removed list had it as global. By the pattern alone layer
    // 34 would slide too, as 35 is not a multiple of 6; it is global because it comes last.
    QVERIFY(sparse->isSliding(4) && !sparse->isSliding(5) && !sparse->isSliding(34));
    QCOMPARE(sparse->headDimOf(5), 384);
    // Still 0.25 with rope_parameters removed, so this is the default as well.
    QCOMPARE(sparse->globalPartialRotary, 0.25);
}

// Each row pairs a broken configuration with text the message must contain. The bases parse
// without errors in the slots above, so a refusal comes from the one thing the row changes.
void ModelConfigTest::errors_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    // Sets one top-level field, or removes it when the value is Undefined, which is how the rows
    // for missing fields are written.
    const auto change = [](const QByteArray& base, const char* key, const QJsonValue& value) {
        return edited(base, [&](QJsonObject& c) {
            if (value.isUndefined())
                c.remove(key);
            else
                c[key] = value;
        });
    };
    // addRow formats its name like printf, giving each type its own row; newRow takes the name
    // literally. The expected text is the entire message here, and errors() compares it exactly.
    for (const char* type : {"gemma", "gemma3n", "mistral", "llava"})
        QTest::addRow("model_type %s", type)
            << change(kQwen, "model_type", type) << QStringLiteral("不支持的模型架构: ") + type;
    // Like change, but for a field inside text_config. The nested object is a copy and must be
    // written back.
    const auto changeText = [](const QByteArray& base, const char* key, const QJsonValue& value) {
        return edited(base, [&](QJsonObject& c) {
            QJsonObject text = c["text_config"].toObject();
            text[key] = value;
            c["text_config"] = text;
        });
    };
    // kGemma2 holds both hidden_act and hidden_activation. Only the second is changed, so the
    // refusal shows that hidden_activation is the one that counts.
    QTest::newRow("gemma2 other activation")
        << change(kGemma2, "hidden_activation", "gelu") << "不支持的激活函数 gelu";
    QTest::newRow("gemma4 layer types too short")
        << changeText(gemma4E2BJson(), "layer_types", QJsonArray{"full_attention"})
        << "layer_types 的长度与 num_hidden_layers 不符";
    // The list has the right length, 35, so it gets past the length check of the row above and
    // fails on the kind of layer.
    QTest::newRow("gemma4 unknown layer type") << changeText(gemma4E2BJson(), "layer_types", [] {
        QJsonArray types;
        for (int i = 0; i < 35; ++i)
            types.append("chunked_attention");
        return types;
    }()) << "不支持的层类型 chunked_attention";
    // Sharing all 35 layers would leave none to compute the keys and values.
    QTest::newRow("gemma4 every layer shared")
        << changeText(gemma4E2BJson(), "num_kv_shared_layers", 35)
        << "num_kv_shared_layers 的值无效";
    // Sharing starts at layer 35 - 33 = 2. Layers 0 and 1 both slide, so the global layer 4 has
    // nothing of its own kind to read from.
    QTest::newRow("gemma4 shared layers without a source of their kind")
        << changeText(gemma4E2BJson(), "num_kv_shared_layers", 33) << "没有可共享的键值层";
    QTest::newRow("gemma4 mixture of experts")
        << changeText(gemma4E2BJson(), "enable_moe_block", true) << "不支持 enable_moe_block";
    QTest::newRow("gemma4 per-layer input 1e94")
        << changeText(gemma4E2BJson(), "hidden_size_per_layer_input", 1e94)
        << "字段 hidden_size_per_layer_input 的值无效";
    // The vocabulary size of kGemma3 stands outside text_config, and this shows that the range
    // check covers that place too.
    QTest::newRow("gemma3 top-level vocabulary 1e94")
        << change(kGemma3, "vocab_size", 1e94) << "字段 vocab_size 的值无效";
    QTest::newRow("not JSON") << QByteArray("{\"model_type\": ")
                              << "config.json 无效: 不是 JSON 对象";
    // Valid JSON, but the top level must be an object, so the message is the same as for truncated
    // input.
    QTest::newRow("an array") << QByteArray("[]") << "config.json 无效: 不是 JSON 对象";
    QTest::newRow("no model_type") << change(kQwen, "model_type", QJsonValue::Undefined)
                                   << "config.json 无效: 缺少字段 model_type";
    QTest::newRow("no hidden_size") << change(kQwen, "hidden_size", QJsonValue::Undefined)
                                    << "config.json 无效: 缺少字段 hidden_size";
    QTest::newRow("no vocab_size")
        << change(kQwen, "vocab_size", QJsonValue::Undefined) << "缺少字段 vocab_size";
    QTest::newRow("no layers") << change(kQwen, "num_hidden_layers", QJsonValue::Undefined)
                               << "缺少字段 num_hidden_layers";
    QTest::newRow("zero hidden_size")
        << change(kQwen, "hidden_size", 0) << "字段 hidden_size 的值无效";
    QTest::newRow("fractional layers")
        << change(kQwen, "num_hidden_layers", 2.5) << "字段 num_hidden_layers 的值无效";
    // Text is not converted, even when it spells a valid number.
    QTest::newRow("hidden_size as text")
        << change(kQwen, "hidden_size", "1536") << "字段 hidden_size 的值无效";
    // A whole number, but far above what a 32-bit integer can hold.
    QTest::newRow("absurd vocabulary")
        << change(kQwen, "vocab_size", 1e12) << "字段 vocab_size 的值无效";
    // Each key-value head serves the same number of query heads, and 12 does not divide by 5.
    QTest::newRow("heads not a multiple of kv heads")
        << change(kQwen, "num_key_value_heads", 5)
        << "num_attention_heads 须为 num_key_value_heads 的整数倍";
    // Rotary embeddings turn the values of a head in pairs, so an odd head size would leave one
    // without a partner.
    QTest::newRow("odd head_dim") << change(kLlama, "head_dim", 63) << "head_dim 必须为偶数";
    QTest::newRow("negative eps") << change(kQwen, "rms_norm_eps", -1)
                                  << "字段 rms_norm_eps 不是正数";
    QTest::newRow("tie flag as text")
        << change(kQwen, "tie_word_embeddings", "yes") << "字段 tie_word_embeddings 不是布尔值";
    QTest::newRow("other activation")
        << change(kQwen, "hidden_act", "gelu") << "不支持的激活函数 gelu";
    QTest::newRow("mlp bias") << change(kLlama, "mlp_bias", true) << "不支持 mlp_bias";
    QTest::newRow("unknown rope scaling")
        << change(kLlama, "rope_scaling", QJsonObject{{"rope_type", "yarn"}, {"factor", 4}})
        << "不支持的 RoPE 缩放类型 yarn";
    QTest::newRow("llama3 without factor")
        << change(kLlama, "rope_scaling",
                  QJsonObject{{"rope_type", "llama3"},
                              {"low_freq_factor", 1},
                              {"high_freq_factor", 4},
                              {"original_max_position_embeddings", 8192}})
        << "rope_scaling 缺少 factor";
    // Both factors are valid by themselves; it is their order that is refused.
    QTest::newRow("llama3 low above high")
        << change(kLlama, "rope_scaling",
                  QJsonObject{{"rope_type", "llama3"},
                              {"factor", 8},
                              {"low_freq_factor", 4},
                              {"high_freq_factor", 1},
                              {"original_max_position_embeddings", 8192}})
        << "high_freq_factor 须大于 low_freq_factor";
    QTest::newRow("3-bit") << change(kQwen, "quantization",
                                     QJsonObject{{"group_size", 64}, {"bits", 3}})
                           << "不支持的量化位数 3";
    QTest::newRow("group size 0") << change(kQwen, "quantization",
                                            QJsonObject{{"group_size", 0}, {"bits", 4}})
                                  << "不支持的量化分组大小 0";
    // Being positive is not enough for a group size: 12 is refused, while 64 and 32 are accepted
    // in the tests above.
    QTest::newRow("group size 12")
        << change(kQwen, "quantization", QJsonObject{{"group_size", 12}, {"bits", 4}})
        << "不支持的量化分组大小 12";
    QTest::newRow("quantization without bits")
        << change(kQwen, "quantization", QJsonObject{{"group_size", 64}})
        << "quantization 缺少 group_size 或 bits";
    // Group size and bits are acceptable here, so the refusal comes from mode alone.
    QTest::newRow("other quantisation mode")
        << change(kQwen, "quantization",
                  QJsonObject{{"group_size", 32}, {"bits", 4}, {"mode", "mxfp4"}})
        << "不支持的量化方式 mxfp4";
    // Token ids must lie below vocab_size, which is 151936 in kQwen.
    QTest::newRow("eos beyond vocabulary")
        << change(kQwen, "eos_token_id", 200000) << "eos_token_id 无效";
    // One bad element refuses the whole list; it is not skipped in favour of the valid 128001.
    QTest::newRow("eos list with text")
        << change(kLlama, "eos_token_id", QJsonArray{128001, "x"}) << "eos_token_id 无效";
    // Numbers no integer can hold: refused, never converted.
    for (const char* key :
         {"hidden_size", "intermediate_size", "num_hidden_layers", "num_attention_heads",
          "vocab_size", "num_key_value_heads", "head_dim", "max_position_embeddings"}) {
        // Converting a double that is out of range to an integer is undefined behaviour in C++, so
        // the range must be checked on the double first. Both signs are tried, because a check on
        // the upper bound alone would let -1e94 through.
        QTest::addRow("%s 1e94", key)
            << change(kLlama, key, 1e94) << QStringLiteral("字段 %1 的值无效").arg(key);
        QTest::addRow("%s -1e94", key)
            << change(kLlama, key, -1e94) << QStringLiteral("字段 %1 的值无效").arg(key);
    }
    QTest::newRow("eos 1e94") << change(kQwen, "eos_token_id", 1e94) << "eos_token_id 无效";
    QTest::newRow("eos list with 1e94")
        << change(kLlama, "eos_token_id", QJsonArray{128001, 1e94}) << "eos_token_id 无效";
    // The message prints the number as it was read, 1e+94, which also shows that it was not
    // squeezed into an integer on the way.
    QTest::newRow("bits 1e94") << change(kQwen, "quantization",
                                         QJsonObject{{"group_size", 64}, {"bits", 1e94}})
                               << "不支持的量化位数 1e+94";
    QTest::newRow("group size 1e94")
        << change(kQwen, "quantization", QJsonObject{{"group_size", 1e94}, {"bits", 4}})
        << "不支持的量化分组大小 1e+94";
    QTest::newRow("group size -1e94")
        << change(kQwen, "quantization", QJsonObject{{"group_size", -1e94}, {"bits", 4}})
        << "不支持的量化分组大小 -1e+94";
    // The general scheme is valid and only the entry for lm_head is not, so module entries have to
    // pass the same checks.
    QTest::newRow("module group size 1e94")
        << change(kQwen, "quantization",
                  QJsonObject{{"group_size", 64},
                              {"bits", 4},
                              {"lm_head", QJsonObject{{"group_size", 1e94}, {"bits", 4}}}})
        << "不支持的量化分组大小 1e+94";
    QTest::newRow("original positions 1e94")
        << change(kLlama, "rope_scaling",
                  QJsonObject{{"rope_type", "llama3"},
                              {"factor", 8},
                              {"low_freq_factor", 1},
                              {"high_freq_factor", 4},
                              {"original_max_position_embeddings", 1e94}})
        << "original_max_position_embeddings 无效";
    // Reals beyond any model: the engine keeps them as 32-bit floats.
    QTest::newRow("rope_theta 1e300")
        << change(kQwen, "rope_theta", 1e300) << "字段 rope_theta 的值无效";
    // 1e300 is finite as a double, but the largest 32-bit float is about 3.4e38, so storing it
    // there would give infinity.
    QTest::newRow("llama3 factor 1e300")
        << change(kLlama, "rope_scaling",
                  QJsonObject{{"rope_type", "llama3"},
                              {"factor", 1e300},
                              {"low_freq_factor", 1},
                              {"high_freq_factor", 4},
                              {"original_max_position_embeddings", 8192}})
        << "rope_scaling 的 factor 无效";
    // Only the entry for global layers is out of range. The sliding one stays valid, so the
    // message must come from checking full_attention.
    QTest::newRow("gemma4 global theta 1e300")
        << changeText(gemma4E2BJson(), "rope_parameters",
                      [] {
                          return QJsonObject{
                              {"full_attention", QJsonObject{{"rope_type", "proportional"},
                                                             {"rope_theta", 1e300},
                                                             {"partial_rotary_factor", 0.25}}},
                              {"sliding_attention",
                               QJsonObject{{"rope_type", "default"}, {"rope_theta", 10000}}}};
                      }())
        << "rope_parameters 的 rope_theta 无效";
}

// Parsing must return nothing and also fill in the error.
void ModelConfigTest::errors() {
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QString error;
    QVERIFY(!ModelConfig::parse(json, &error));
    // Compares by contents because many rows list only the part that matters, without the
    // "config.json 无效: " prefix.
    QVERIFY2(error.contains(expected), qPrintable(error));
    // An unsupported architecture is reported without any prefix or addition, so here the whole
    // message has to match.
    if (expected.startsWith("不支持的模型架构"))
        QCOMPARE(error, expected);
}

// Needs only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(ModelConfigTest)
#include "tst_modelconfig.moc"
