/*
 * Builds a decoder model folder filled with random weights and times greedy decoding on it.
 * config() and tensors() describe the same network, one as JSON settings and the other as a list
 * of named tensors. writeWeights() turns that list into a safetensors header, then fills and
 * writes the tensors one by one, so the buffer holds a single tensor at a time. prepare() decides
 * whether an existing folder can be reused, and measureDecode() loads that folder and runs the
 * timed rounds.
 */
#include "RandomGemma4Model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "llm/DecoderModel.h"
#include "llm/ThreadPool.h"

namespace {

constexpr int kHidden = 1536;
constexpr int kIntermediate = 6144;
constexpr int kLayers = 35;
constexpr int kSharedLayers = 20;
constexpr int kHeads = 8;
constexpr int kPerLayer = 256;
constexpr int kVocabulary = 262144;
constexpr int kGroup = 64;

// Every fifth layer is global: 4, 9, 14 and so on up to 34, which makes seven of the 35.
bool isGlobal(int layer) {
    return layer % 5 == 4;
}

// These settings have to agree with the shapes in tensors(). Most come from the shared constants,
// but the head sizes 256 and 512 are written out in both places and must be changed together.
QJsonObject config() {
    QJsonArray layerTypes;
    for (int l = 0; l < kLayers; ++l)
        layerTypes.append(isGlobal(l) ? "full_attention" : "sliding_attention");
    const QJsonObject text{
        {"model_type", "gemma4_text"},
        {"hidden_size", kHidden},
        {"intermediate_size", kIntermediate},
        {"num_hidden_layers", kLayers},
        {"num_attention_heads", kHeads},
        {"num_key_value_heads", 1},
        {"head_dim", 256},
        {"global_head_dim", 512},
        {"layer_types", layerTypes},
        {"num_kv_shared_layers", kSharedLayers},
        {"use_double_wide_mlp", true},
        {"hidden_size_per_layer_input", kPerLayer},
        {"vocab_size", kVocabulary},
        {"vocab_size_per_layer_input", kVocabulary},
        {"sliding_window", 512},
        {"final_logit_softcapping", 30.0},
        {"rms_norm_eps", 1e-6},
        {"max_position_embeddings", 131072},
        {"hidden_activation", "gelu_pytorch_tanh"},
        {"tie_word_embeddings", true},
        {"rope_parameters",
         QJsonObject{
             {"full_attention", QJsonObject{{"rope_type", "proportional"},
                                            {"rope_theta", 1e6},
                                            {"partial_rotary_factor", 0.25}}},
             {"sliding_attention", QJsonObject{{"rope_type", "default"}, {"rope_theta", 1e4}}}}}};
    return QJsonObject{{"model_type", "gemma4"},
                       {"text_config", text},
                       {"vision_config", QJsonObject{{"model_type", "gemma4_vision"}}},
                       {"audio_config", QJsonObject{{"model_type", "gemma4_audio"}}},
                       {"eos_token_id", QJsonArray{1, 106}},
                       {"quantization", QJsonObject{{"group_size", kGroup}, {"bits", 4}}}};
}

struct Tensor {
    QString name;
    QString dtype; // U32 (codes) or BF16
    std::vector<int64_t> shape;
    enum Fill { codes, scales, biases, ones } fill;
    // A U32 element takes four bytes and a BF16 element two, so a layer_scalar of shape {1} is 2
    // bytes. writeWeights() uses this size for both the header offsets and the buffer.
    int64_t bytes() const {
        int64_t count = 1;
        for (const int64_t d : shape)
            count *= d;
        return count * (dtype == QLatin1String("U32") ? 4 : 2);
    }
};

std::vector<Tensor> tensors() {
    std::vector<Tensor> list;
    const QString prefix = QStringLiteral("language_model.model.");
    // Adds the three tensors of one 4-bit matrix: codes packed eight to a 32-bit word, and one
    // scale and one bias for each group of 64 inputs. An input width of 1536 gives 192 words and
    // 24 groups per row. The width must be a multiple of 64, or the divisions cut off the
    // remainder.
    const auto quantized = [&](const QString& path, int64_t out, int64_t in) {
        list.push_back({path + ".weight", "U32", {out, in / 8}, Tensor::codes});
        list.push_back({path + ".scales", "BF16", {out, in / kGroup}, Tensor::scales});
        list.push_back({path + ".biases", "BF16", {out, in / kGroup}, Tensor::biases});
    };
    const auto ones = [&](const QString& name, int64_t size) {
        list.push_back({name, "BF16", {size}, Tensor::ones});
    };
    quantized(prefix + "embed_tokens", kVocabulary, kHidden);
    quantized(prefix + "embed_tokens_per_layer", kVocabulary, kLayers * kPerLayer);
    quantized(prefix + "per_layer_model_projection", kLayers * kPerLayer, kHidden);
    ones(prefix + "per_layer_projection_norm.weight", kPerLayer);
    ones(prefix + "norm.weight", kHidden);
    for (int l = 0; l < kLayers; ++l) {
        const QString p = prefix + QStringLiteral("layers.%1.").arg(l);
        const int headDim = isGlobal(l) ? 512 : 256;
        // Layers 0 to 14 have their own key and value projections. Layers 15 to 34 share, so they
        // get no k_proj, v_proj or k_norm, and their MLP is 12288 wide instead of 6144.
        const bool ownsKeyValues = l < kLayers - kSharedLayers;
        const int intermediate = ownsKeyValues ? kIntermediate : 2 * kIntermediate;
        for (const char* norm :
             {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
              "post_feedforward_layernorm", "post_per_layer_input_norm"})
            ones(p + norm + ".weight", kHidden);
        quantized(p + "self_attn.q_proj", kHeads * headDim, kHidden);
        ones(p + "self_attn.q_norm.weight", headDim);
        if (ownsKeyValues) {
            quantized(p + "self_attn.k_proj", headDim, kHidden);
            quantized(p + "self_attn.v_proj", headDim, kHidden);
            ones(p + "self_attn.k_norm.weight", headDim);
        }
        quantized(p + "self_attn.o_proj", kHidden, kHeads * headDim);
        quantized(p + "mlp.gate_proj", intermediate, kHidden);
        quantized(p + "mlp.up_proj", intermediate, kHidden);
        quantized(p + "mlp.down_proj", kHidden, intermediate);
        quantized(p + "per_layer_input_gate", kPerLayer, kHidden);
        quantized(p + "per_layer_projection", kHidden, kPerLayer);
        ones(p + "layer_scalar", 1);
    }
    return list;
}

// Keeps the upper half of the float's bits, rounding to nearest with ties to even. The added
// 0x7FFF carries when the dropped half is above 0x8000; at exactly 0x8000 it carries only with the
// extra one from an odd kept half. So 0x3F808000 becomes 0x3F80, while 0x3F818000 becomes 0x3F82.
uint16_t bfloat16(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return uint16_t((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

// Streams the tensors to <dir>/model.safetensors (through a .part file).
bool writeWeights(const QString& dir) {
    const std::vector<Tensor> list = tensors();
    QJsonObject header;
    int64_t offset = 0;
    // Offsets count from the end of the header and follow the list order. The write loop below has
    // to walk the same list in the same order, or the data would not lie where the header says.
    for (const Tensor& tensor : list) {
        QJsonArray shape;
        for (const int64_t d : tensor.shape)
            shape.append(double(d));
        header[tensor.name] = QJsonObject{
            {"dtype", tensor.dtype},
            {"shape", shape},
            {"data_offsets", QJsonArray{double(offset), double(offset + tensor.bytes())}}};
        offset += tensor.bytes();
    }
    header["__metadata__"] = QJsonObject{{"format", "mlx"}};
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Trailing spaces are valid in the JSON header and bring the tensor data to a multiple of 8
    // bytes, since the length field before it is 8 bytes too. A header of 701 bytes grows to 704,
    // and the stored length includes the padding.
    while (json.size() % 8 != 0)
        json.append(' ');
    const QString path = QDir(dir).filePath("model.safetensors");
    QFile file(path + ".part");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const uint64_t length = uint64_t(json.size());
    file.write(reinterpret_cast<const char*>(&length), 8);
    file.write(json);
    std::mt19937_64 random(4242);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<char> buffer;
    for (const Tensor& tensor : list) {
        buffer.resize(size_t(tensor.bytes()));
        if (tensor.fill == Tensor::codes) {
            // Whole words fill the buffer with no tail: a row of codes takes half a byte per
            // input, and the input widths are multiples of 64.
            for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
                const uint64_t word = random();
                std::memcpy(buffer.data() + i, &word, 8);
            }
        } else {
            auto* values = reinterpret_cast<uint16_t*>(buffer.data());
            for (size_t i = 0; i < buffer.size() / 2; ++i) {
                // Scales fall between 0.004 and 0.014, biases between -0.105 and -0.03. Codes run
                // from 0 to 15 with a mean of 7.5, so the factor -7.5 centres the weights roughly
                // around zero.
                const float scale = 0.004f + 0.01f * unit(random);
                values[i] = bfloat16(tensor.fill == Tensor::scales   ? scale
                                     : tensor.fill == Tensor::biases ? -7.5f * scale
                                                                     : 1.0f);
            }
        }
        if (file.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
            return false;
    }
    if (!file.flush())
        return false;
    file.close();
    // QFile::rename does not replace an existing file, so the old one has to go first.
    QFile::remove(path);
    return QFile::rename(path + ".part", path);
}

} // namespace

QString RandomGemma4Model::prepare() {
    const QString dir =
        QDir(QDir::tempPath()).filePath("quillmere-llm-bench/gemma-4-e2b-4bit-random");
    QDir().mkpath(dir);
    const QByteArray configBytes = QJsonDocument(config()).toJson();
    QFile configFile(QDir(dir).filePath("config.json"));
    bool reuse = QFile::exists(QDir(dir).filePath("model.safetensors"));
    if (reuse && configFile.open(QIODevice::ReadOnly)) {
        // The whole text is compared, so a change in config() rebuilds the model. A change to the
        // seed or the fill values does not show here; the folder must then be deleted by hand.
        reuse = configFile.readAll() == configBytes;
        configFile.close();
    }
    if (!reuse) {
        std::fprintf(stderr, "writing the random Gemma 4 E2B model to %s ...\n", qPrintable(dir));
        // With the old weights gone before the long write, a run that stops midway leaves no
        // model.safetensors, and the next call starts again.
        QFile::remove(QDir(dir).filePath("model.safetensors"));
        if (!writeWeights(dir))
            return {};
        if (!configFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            configFile.write(configBytes) != configBytes.size())
            return {};
        configFile.close();
    }
    return dir;
}

RandomGemma4Model::DecodeFigures RandomGemma4Model::measureDecode(ThreadPool& pool, int tokens) {
    DecodeFigures figures;
    const QString dir = prepare();
    QString error;
    auto model = dir.isEmpty() ? nullptr : DecoderModel::load(dir, &error, &pool);
    if (!model) {
        std::fprintf(stderr, "Gemma 4 E2B model: %s\n", qPrintable(error));
        return figures;
    }
    figures.weightBytesPerToken = double(model->weightBytesPerToken());
    KVCache cache = model->createCache();
    std::vector<float> logits;
    const std::vector<int> prompt{2, 105, 2364, 107, 9259, 1902, 106, 107};
    model->forward(prompt, cache, logits, DecoderModel::Logits::lastToken, &error);
    int token = prompt.back();
    // Feeds one token and takes the index of the largest logit as the next one; on a tie the
    // lowest index wins. The same cache serves the warm-up and all rounds and is not reset between
    // them.
    const auto step = [&] {
        const int next[] = {token};
        model->forward(next, cache, logits, DecoderModel::Logits::lastToken, &error);
        token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    };
    for (int i = 0; i < 3; ++i) // pages the weights in
        step();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < tokens; ++i)
            step();
        // Nanoseconds become seconds here: 40 tokens in 2,500,000,000 ns are 16 per second.
        // Keeping the maximum discards rounds slowed by other load.
        figures.tokensPerSecond =
            std::max(figures.tokensPerSecond, tokens / (double(timer.nsecsElapsed()) / 1e9));
    }
    return figures;
}
