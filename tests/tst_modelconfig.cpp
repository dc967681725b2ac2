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

QByteArray edited(const QByteArray& json, const std::function<void(QJsonObject&)>& edit) {
    QJsonObject object = QJsonDocument::fromJson(json).object();
    edit(object);
    return QJsonDocument(object).toJson();
}

} // namespace

class ModelConfigTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void qwen2();
    void llamaWithLlama3Scaling();
    void defaultsAndOverrides();
    void errors_data();
    void errors();
};

void ModelConfigTest::qwen2() {
    QString error;
    const auto config = ModelConfig::parse(kQwen, &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->architecture, ModelConfig::Architecture::qwen2);
    QCOMPARE(config->hiddenSize, 1536);
    QCOMPARE(config->intermediateSize, 8960);
    QCOMPARE(config->numHiddenLayers, 28);
    QCOMPARE(config->numAttentionHeads, 12);
    QCOMPARE(config->numKeyValueHeads, 2);
    QCOMPARE(config->headDim, 128);
    QCOMPARE(config->vocabSize, 151936);
    QCOMPARE(config->maxPositionEmbeddings, 32768);
    QCOMPARE(config->rmsNormEps, 1e-6);
    QCOMPARE(config->ropeTheta, 1e6);
    QCOMPARE(config->tieWordEmbeddings, std::optional<bool>(true));
    QVERIFY(config->attentionQkvBias);
    QVERIFY(!config->attentionOutBias);
    QCOMPARE(config->quantization, std::optional<QuantizationScheme>(QuantizationScheme{64, 4}));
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
    QCOMPARE(config->queryDim(), 2048);
    QCOMPARE(config->keyValueDim(), 512);
    QVERIFY(!config->attentionQkvBias);
    QCOMPARE(config->ropeScaling.kind, RopeScaling::Kind::llama3);
    QCOMPARE(config->ropeScaling.factor, 32.0);
    QCOMPARE(config->ropeScaling.lowFreqFactor, 1.0);
    QCOMPARE(config->ropeScaling.highFreqFactor, 4.0);
    QCOMPARE(config->ropeScaling.originalMaxPositionEmbeddings, 8192);
    QCOMPARE(config->eosTokenIds, (std::vector<int>{128001, 128008, 128009}));
    QCOMPARE(config->maxPositionEmbeddings, 131072);
}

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
                   c["attention_bias"] = true;
                   c["quantization"] = QJsonObject{
                       {"group_size", 64},
                       {"bits", 4},
                       {"model.embed_tokens", QJsonObject{{"group_size", 32}, {"bits", 8}}},
                       {"lm_head", false}};
               }),
        &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->numKeyValueHeads, 32);
    QCOMPARE(config->headDim, 64);
    QCOMPARE(config->ropeTheta, 10000.0);
    QCOMPARE(config->rmsNormEps, 1e-6);
    QCOMPARE(config->maxPositionEmbeddings, 2048);
    QVERIFY(!config->tieWordEmbeddings.has_value()); // decided by the weights
    QVERIFY(config->eosTokenIds.empty());
    QVERIFY(config->attentionQkvBias && config->attentionOutBias);
    QCOMPARE(config->quantizationFor("model.layers.0.mlp.up_proj"),
             std::optional<QuantizationScheme>(QuantizationScheme{64, 4}));
    QCOMPARE(config->quantizationFor("model.embed_tokens"),
             std::optional<QuantizationScheme>(QuantizationScheme{32, 8}));
    QCOMPARE(config->quantizationFor("lm_head"), std::nullopt);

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

void ModelConfigTest::errors_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    const auto change = [](const QByteArray& base, const char* key, const QJsonValue& value) {
        return edited(base, [&](QJsonObject& c) {
            if (value.isUndefined())
                c.remove(key);
            else
                c[key] = value;
        });
    };
    for (const char* type : {"gemma", "gemma2", "gemma3", "gemma3_text", "mistral"})
        QTest::addRow("model_type %s", type)
            << change(kQwen, "model_type", type) << QStringLiteral("不支持的模型架构: ") + type;
    QTest::newRow("not JSON") << QByteArray("{\"model_type\": ")
                              << "config.json 无效: 不是 JSON 对象";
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
    QTest::newRow("hidden_size as text")
        << change(kQwen, "hidden_size", "1536") << "字段 hidden_size 的值无效";
    QTest::newRow("absurd vocabulary")
        << change(kQwen, "vocab_size", 1e12) << "字段 vocab_size 的值无效";
    QTest::newRow("heads not a multiple of kv heads")
        << change(kQwen, "num_key_value_heads", 5)
        << "num_attention_heads 须为 num_key_value_heads 的整数倍";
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
    QTest::newRow("group size 12")
        << change(kQwen, "quantization", QJsonObject{{"group_size", 12}, {"bits", 4}})
        << "不支持的量化分组大小 12";
    QTest::newRow("quantization without bits")
        << change(kQwen, "quantization", QJsonObject{{"group_size", 64}})
        << "quantization 缺少 group_size 或 bits";
    QTest::newRow("other quantisation mode")
        << change(kQwen, "quantization",
                  QJsonObject{{"group_size", 32}, {"bits", 4}, {"mode", "mxfp4"}})
        << "不支持的量化方式 mxfp4";
    QTest::newRow("eos beyond vocabulary")
        << change(kQwen, "eos_token_id", 200000) << "eos_token_id 无效";
    QTest::newRow("eos list with text")
        << change(kLlama, "eos_token_id", QJsonArray{128001, "x"}) << "eos_token_id 无效";
    // Numbers no integer can hold: refused, never converted.
    for (const char* key :
         {"hidden_size", "intermediate_size", "num_hidden_layers", "num_attention_heads",
          "vocab_size", "num_key_value_heads", "head_dim", "max_position_embeddings"}) {
        QTest::addRow("%s 1e94", key)
            << change(kLlama, key, 1e94) << QStringLiteral("字段 %1 的值无效").arg(key);
        QTest::addRow("%s -1e94", key)
            << change(kLlama, key, -1e94) << QStringLiteral("字段 %1 的值无效").arg(key);
    }
    QTest::newRow("eos 1e94") << change(kQwen, "eos_token_id", 1e94) << "eos_token_id 无效";
    QTest::newRow("eos list with 1e94")
        << change(kLlama, "eos_token_id", QJsonArray{128001, 1e94}) << "eos_token_id 无效";
    QTest::newRow("bits 1e94") << change(kQwen, "quantization",
                                         QJsonObject{{"group_size", 64}, {"bits", 1e94}})
                               << "不支持的量化位数 1e+94";
    QTest::newRow("group size 1e94")
        << change(kQwen, "quantization", QJsonObject{{"group_size", 1e94}, {"bits", 4}})
        << "不支持的量化分组大小 1e+94";
    QTest::newRow("group size -1e94")
        << change(kQwen, "quantization", QJsonObject{{"group_size", -1e94}, {"bits", 4}})
        << "不支持的量化分组大小 -1e+94";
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
}

void ModelConfigTest::errors() {
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QString error;
    QVERIFY(!ModelConfig::parse(json, &error));
    QVERIFY2(error.contains(expected), qPrintable(error));
    if (expected.startsWith("不支持的模型架构"))
        QCOMPARE(error, expected);
}

QTEST_GUILESS_MAIN(ModelConfigTest)
#include "tst_modelconfig.moc"
