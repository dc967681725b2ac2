/*
 * Builds a synthetic language model on disk for the benchmark. For the requested shape, prepare()
 * takes a config and a tensor list from one of the three model namespaces, which use the same
 * constants for both so that they agree. It writes the config, the tokenizer and the weights, has
 * GgufConversion turn the directory into a GGUF, and leaves a completion marker last. The tensor
 * list holds only names, shapes and fill kinds; writeWeights() walks it once to lay out offsets
 * and once more to make and write the numbers, so its order must not change in between.
 */
#include "RandomModel.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TinyTokenizer.h"
#include "llm/gguf/GgufConversion.h"

namespace {

// Weights per scale and bias pair. It sets both the tensor shapes and the group_size in each
// config, so the two stay in step. Every quantized width must be a multiple of it, as the division
// in quantized() drops a remainder.
constexpr int kGroup = 64;

// A tensor to be written, described but not held: its values are made only when writeWeights()
// reaches it, so a list for gigabytes of weights stays small.
struct Tensor {
    QString name;
    QString dtype; // U32 (codes) or BF16
    std::vector<int64_t> shape;
    // How fill() makes the values: codes are raw random bits, scales and biases belong to the
    // quantized groups, small is uniform between -0.1 and 0.1.
    enum Fill { codes, scales, biases, ones, zeros, small } fill;
    // Size in the file: the product of the dimensions times 4 bytes for U32 or 2 for anything
    // else. The count is 64-bit because the largest tensor, Gemma 4's per-layer embedding, takes
    // 262144 * 1120 * 4 bytes, about 1.17 GB.
    int64_t bytes() const {
        int64_t count = 1;
        for (const int64_t d : shape)
            count *= d;
        return count * (dtype == QLatin1String("U32") ? 4 : 2);
    }
};

// Collects a model's tensors in the order they are added, which is also the order of their data in
// the weights file.
class TensorList {
public:
    // Adds the three tensors that stand for one 4-bit matrix of `out` rows by `in` columns. Eight
    // 4-bit codes share a U32, hence in / 8, and each group of 64 has one scale and one bias. With
    // in = 1536 a row has 192 words (768 bytes, half a byte a weight), 24 scales and 24 biases.
    void quantized(const QString& path, int64_t out, int64_t in) {
        m_list.push_back({path + ".weight", "U32", {out, in / 8}, Tensor::codes});
        m_list.push_back({path + ".scales", "BF16", {out, in / kGroup}, Tensor::scales});
        m_list.push_back({path + ".biases", "BF16", {out, in / kGroup}, Tensor::biases});
    }
    // Adds a one-dimensional tensor kept as plain BF16, as the norms and the added bias vectors
    // are.
    void vector(const QString& name, int64_t size, Tensor::Fill fill) {
        m_list.push_back({name, "BF16", {size}, fill});
    }
    const std::vector<Tensor>& tensors() const { return m_list; }

private:
    std::vector<Tensor> m_list;
};

// Gemma 4 E2B: 35 layers, 4:1 sliding to global, 1 KV head, head sizes
// 256/512, the last 20 layers sharing keys and values with the double-wide
// MLP, per-layer embeddings of 256, in the multimodal layout.
namespace gemma4 {
constexpr int kHidden = 1536, kIntermediate = 6144, kLayers = 35, kShared = 20, kHeads = 8;
constexpr int kPerLayer = 256, kVocabulary = 262144;

// Every fifth layer counted from zero: 4, 9, 14 and so on to 34, seven of the 35. config() lists
// the layer types by it and tensors() sizes the heads by it, so both follow one rule.
bool isGlobal(int layer) {
    return layer % 5 == 4;
}

QJsonObject config(int endOfText, int endOfTurn) {
    QJsonArray layerTypes;
    // One entry for each layer, in layer order, since the position in the array is what ties a
    // type to its layer.
    for (int l = 0; l < kLayers; ++l)
        layerTypes.append(isGlobal(l) ? "full_attention" : "sliding_attention");
    // head_dim and global_head_dim are written as literals here and again in tensors() as 256 and
    // 512; a change to one needs the same change to the other.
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
        {"num_kv_shared_layers", kShared},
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
    // The text settings sit in an object of their own, while the end tokens and the quantization
    // stay at the top level. Generation has two end tokens, the end of the text and the end of a
    // turn.
    return QJsonObject{{"model_type", "gemma4"},
                       {"text_config", text},
                       {"vision_config", QJsonObject{{"model_type", "gemma4_vision"}}},
                       {"audio_config", QJsonObject{{"model_type", "gemma4_audio"}}},
                       {"eos_token_id", QJsonArray{endOfText, endOfTurn}},
                       {"quantization", QJsonObject{{"group_size", kGroup}, {"bits", 4}}}};
}

// Lists the weights that config() describes. No separate output matrix appears, because
// tie_word_embeddings is true and the token embedding serves for both ends.
TensorList tensors() {
    TensorList list;
    const QString prefix = QStringLiteral("language_model.model.");
    list.quantized(prefix + "embed_tokens", kVocabulary, kHidden);
    // A row holds 256 values for each of the 35 layers side by side, 8960 in all, which makes 1120
    // code words and 140 groups. The projection below has the same 8960 as its output.
    list.quantized(prefix + "embed_tokens_per_layer", kVocabulary, kLayers * kPerLayer);
    list.quantized(prefix + "per_layer_model_projection", kLayers * kPerLayer, kHidden);
    list.vector(prefix + "per_layer_projection_norm.weight", kPerLayer, Tensor::ones);
    list.vector(prefix + "norm.weight", kHidden, Tensor::ones);
    for (int l = 0; l < kLayers; ++l) {
        const QString p = prefix + QStringLiteral("layers.%1.").arg(l);
        // The head size changes with the layer type, so the query projection has 8 * 256 = 2048
        // outputs in a sliding layer and 8 * 512 = 4096 in a global one.
        const int headDim = isGlobal(l) ? 512 : 256;
        // Layers 0 to 14 have keys and values of their own; 15 to 34 are the 20 that share them.
        const bool ownsKeyValues = l < kLayers - kShared;
        // The sharing layers take the double-wide MLP: 12288 instead of 6144.
        const int intermediate = ownsKeyValues ? kIntermediate : 2 * kIntermediate;
        for (const char* norm :
             {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
              "post_feedforward_layernorm", "post_per_layer_input_norm"})
            list.vector(p + norm + ".weight", kHidden, Tensor::ones);
        list.quantized(p + "self_attn.q_proj", kHeads * headDim, kHidden);
        list.vector(p + "self_attn.q_norm.weight", headDim, Tensor::ones);
        // A sharing layer gets no key or value tensors at all, though it still has its own queries
        // and output projection. With a single key-value head the projections are just headDim
        // wide.
        if (ownsKeyValues) {
            list.quantized(p + "self_attn.k_proj", headDim, kHidden);
            list.quantized(p + "self_attn.v_proj", headDim, kHidden);
            list.vector(p + "self_attn.k_norm.weight", headDim, Tensor::ones);
        }
        list.quantized(p + "self_attn.o_proj", kHidden, kHeads * headDim);
        list.quantized(p + "mlp.gate_proj", intermediate, kHidden);
        list.quantized(p + "mlp.up_proj", intermediate, kHidden);
        list.quantized(p + "mlp.down_proj", kHidden, intermediate);
        list.quantized(p + "per_layer_input_gate", kPerLayer, kHidden);
        list.quantized(p + "per_layer_projection", kHidden, kPerLayer);
        // A single number, two bytes in the file. One leaves the layer's output as it is.
        list.vector(p + "layer_scalar", 1, Tensor::ones);
    }
    return list;
}
} // namespace gemma4

// Gemma 2 2B (these are Gemma2Config's defaults).
namespace gemma2 {
// Eight heads of 256 make 2048, which is not the hidden size of 2304, so the head size is a
// constant of its own and not hidden size over heads.
constexpr int kHidden = 2304, kIntermediate = 9216, kLayers = 26, kHeads = 8, kKeyValueHeads = 4;
constexpr int kHeadDim = 256, kVocabulary = 256000;

// Unlike Gemma 4's, this config is flat: the model's sizes and the quantization share one object.
QJsonObject config(int endOfText, int endOfTurn) {
    return QJsonObject{{"model_type", "gemma2"},
                       {"hidden_size", kHidden},
                       {"intermediate_size", kIntermediate},
                       {"num_hidden_layers", kLayers},
                       {"num_attention_heads", kHeads},
                       {"num_key_value_heads", kKeyValueHeads},
                       {"head_dim", kHeadDim},
                       {"vocab_size", kVocabulary},
                       {"rms_norm_eps", 1e-6},
                       {"rope_theta", 10000.0},
                       {"query_pre_attn_scalar", 256},
                       {"attn_logit_softcapping", 50.0},
                       {"final_logit_softcapping", 30.0},
                       {"sliding_window", 4096},
                       {"max_position_embeddings", 8192},
                       {"hidden_activation", "gelu_pytorch_tanh"},
                       {"tie_word_embeddings", true},
                       {"eos_token_id", QJsonArray{endOfText, endOfTurn}},
                       {"quantization", QJsonObject{{"group_size", kGroup}, {"bits", 4}}}};
}

TensorList tensors() {
    TensorList list;
    list.quantized("model.embed_tokens", kVocabulary, kHidden);
    for (int l = 0; l < kLayers; ++l) {
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        // Gemma 2 keeps its norms' gains less one: zero is a gain of one.
        for (const char* norm : {"input_layernorm", "post_attention_layernorm",
                                 "pre_feedforward_layernorm", "post_feedforward_layernorm"})
            list.vector(p + norm + ".weight", kHidden, Tensor::zeros);
        // Queries have 8 * 256 = 2048 outputs, keys and values 4 * 256 = 1024, as two query heads
        // share each key-value head. o_proj goes back from 2048 to the hidden 2304.
        list.quantized(p + "self_attn.q_proj", kHeads * kHeadDim, kHidden);
        list.quantized(p + "self_attn.k_proj", kKeyValueHeads * kHeadDim, kHidden);
        list.quantized(p + "self_attn.v_proj", kKeyValueHeads * kHeadDim, kHidden);
        list.quantized(p + "self_attn.o_proj", kHidden, kHeads * kHeadDim);
        list.quantized(p + "mlp.gate_proj", kIntermediate, kHidden);
        list.quantized(p + "mlp.up_proj", kIntermediate, kHidden);
        list.quantized(p + "mlp.down_proj", kHidden, kIntermediate);
    }
    list.vector("model.norm.weight", kHidden, Tensor::zeros);
    return list;
}
} // namespace gemma2

// Qwen 2.5 1.5B, as its repository's config.json has it.
namespace qwen2 {
constexpr int kHidden = 1536, kIntermediate = 8960, kLayers = 28, kHeads = 12, kKeyValueHeads = 2;
// The head size follows from the others, 1536 / 12 = 128, and so the config below has no head_dim
// entry.
constexpr int kHeadDim = kHidden / kHeads, kVocabulary = 151936;

QJsonObject config(int endOfText, int endOfTurn) {
    return QJsonObject{{"model_type", "qwen2"},
                       {"hidden_size", kHidden},
                       {"intermediate_size", kIntermediate},
                       {"num_hidden_layers", kLayers},
                       {"num_attention_heads", kHeads},
                       {"num_key_value_heads", kKeyValueHeads},
                       {"max_position_embeddings", 32768},
                       {"rms_norm_eps", 1e-6},
                       {"rope_theta", 1000000.0},
                       {"vocab_size", kVocabulary},
                       {"tie_word_embeddings", true},
                       {"hidden_act", "silu"},
                       {"bos_token_id", endOfText},
                       {"eos_token_id", QJsonArray{endOfText, endOfTurn}},
                       {"quantization", QJsonObject{{"group_size", kGroup}, {"bits", 4}}}};
}

// The same walk as for Gemma 2, with two norms a layer instead of four, their gains stored as
// plain ones, and bias vectors on some projections.
TensorList tensors() {
    TensorList list;
    list.quantized("model.embed_tokens", kVocabulary, kHidden);
    for (int l = 0; l < kLayers; ++l) {
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        list.vector(p + "input_layernorm.weight", kHidden, Tensor::ones);
        list.vector(p + "post_attention_layernorm.weight", kHidden, Tensor::ones);
        list.quantized(p + "self_attn.q_proj", kHeads * kHeadDim, kHidden);
        list.quantized(p + "self_attn.k_proj", kKeyValueHeads * kHeadDim, kHidden);
        list.quantized(p + "self_attn.v_proj", kKeyValueHeads * kHeadDim, kHidden);
        // Queries, keys and values have an added bias, o_proj has none. These ".bias" vectors are
        // part of the model and are separate from the ".biases" that quantized() adds for its
        // groups; the names differ by two letters and both must be there.
        list.vector(p + "self_attn.q_proj.bias", kHeads * kHeadDim, Tensor::small);
        list.vector(p + "self_attn.k_proj.bias", kKeyValueHeads * kHeadDim, Tensor::small);
        list.vector(p + "self_attn.v_proj.bias", kKeyValueHeads * kHeadDim, Tensor::small);
        list.quantized(p + "self_attn.o_proj", kHidden, kHeads * kHeadDim);
        list.quantized(p + "mlp.gate_proj", kIntermediate, kHidden);
        list.quantized(p + "mlp.up_proj", kIntermediate, kHidden);
        list.quantized(p + "mlp.down_proj", kHidden, kIntermediate);
    }
    list.vector("model.norm.weight", kHidden, Tensor::ones);
    return list;
}
} // namespace qwen2

// Keeps the upper 16 bits of a float, rounded to nearest with ties to even. Adding 0x7FFF carries
// into the upper half only when the lower half is above 0x8000; the kept part's lowest bit settles
// an exact tie. So 0x3F808000 gives 0x3F80, while 0x3F818000 gives 0x3F82.
uint16_t bfloat16(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return uint16_t((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

// Makes one tensor's bytes in `buffer`, which is resized to fit and can be reused from tensor to
// tensor. `random` is taken by reference so that its sequence runs on through the whole file;
// adding, removing or reordering tensors changes the values of those after it.
void fill(const Tensor& tensor, std::vector<char>& buffer, std::mt19937_64& random) {
    buffer.resize(size_t(tensor.bytes()));
    if (tensor.fill == Tensor::codes) {
        // Any bit pattern is a valid set of 4-bit codes, so whole 64-bit draws are copied in, 16
        // codes at a time. Every width in the lists gives an even number of U32 words a row, so
        // the steps of 8 bytes end exactly at the buffer's end.
        for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            const uint64_t word = random();
            std::memcpy(buffer.data() + i, &word, 8);
        }
        return;
    }
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto* values = reinterpret_cast<uint16_t*>(buffer.data());
    for (size_t i = 0; i < buffer.size() / 2; ++i) {
        // Drawn for each value, even for ones and zeros that do not use it, so the random sequence
        // moves on by the tensor's length in those cases too. The range is 0.004 to 0.014.
        const float scale = 0.004f + 0.01f * unit(random);
        float value = 0;
        switch (tensor.fill) {
        case Tensor::scales:
            value = scale;
            break;
        case Tensor::biases:
            // Codes run from 0 to 15 with a mean of 7.5, so a bias of -7.5 scales puts the weights
            // around zero: for a scale of 0.01 it is -0.075. The scale is a fresh draw, not the
            // one stored for the group, so this holds on average.
            value = -7.5f * scale;
            break;
        case Tensor::ones:
            value = 1;
            break;
        case Tensor::small:
            value = 0.2f * unit(random) - 0.1f;
            break;
        case Tensor::zeros:
        // Codes have returned above; the label is here so that the switch names every kind.
        case Tensor::codes:
            break;
        }
        values[i] = bfloat16(value);
    }
}

// Streams the tensors to <dir>/model.safetensors (through a .part file).
bool writeWeights(const QString& dir, const std::vector<Tensor>& list) {
    // The safetensors layout: an 8-byte header length, a JSON header, then the data. Offsets count
    // from the end of the header, so they can be fixed before the header's own length is known.
    QJsonObject header;
    int64_t offset = 0;
    for (const Tensor& tensor : list) {
        QJsonArray shape;
        for (const int64_t d : tensor.shape)
            shape.append(double(d));
        // QJsonObject keeps its keys sorted, so the header's order is not that of the data;
        // data_offsets, a start and an exclusive end, are what link a name to its bytes. Doubles
        // hold these integers exactly, as they do up to 2^53.
        header[tensor.name] = QJsonObject{
            {"dtype", tensor.dtype},
            {"shape", shape},
            {"data_offsets", QJsonArray{double(offset), double(offset + tensor.bytes())}}};
        offset += tensor.bytes();
    }
    header["__metadata__"] = QJsonObject{{"format", "mlx"}};
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Trailing spaces are still valid JSON. With the 8-byte length in front, they make the data
    // begin at a multiple of 8; the length written below includes them.
    while (json.size() % 8 != 0)
        json.append(' ');
    const QString path = QDir(dir).filePath("model.safetensors");
    QFile file(path + ".part");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const uint64_t length = uint64_t(json.size());
    // Written in the machine's own byte order, which matches the format's little-endian length on
    // a little-endian host.
    file.write(reinterpret_cast<const char*>(&length), 8);
    file.write(json);
    // A fixed seed, so that each time the model is written it gets the same weights.
    std::mt19937_64 random(4242);
    std::vector<char> buffer;
    // Must go through the list in the same order as the loop above, as each tensor has to land at
    // the offset already promised for it. Only one tensor is in memory at a time, so the peak is
    // the largest one and not the whole model.
    for (const Tensor& tensor : list) {
        fill(tensor, buffer, random);
        if (file.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
            return false;
    }
    if (!file.flush())
        return false;
    file.close();
    // QFile::rename does not replace an existing file, so the old one has to go first. The final
    // name thus appears only once all the tensors have been written and flushed.
    QFile::remove(path);
    return QFile::rename(path + ".part", path);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// An unreadable or missing file gives empty bytes. prepare() relies on this: they never equal the
// config it compares with, so a missing file counts as out of date.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// new shape; until it gets a case, it would end up at the Qwen return. displayName() and
// vocabularySize() are built the same way.
QString RandomModel::key(Shape shape) {
    switch (shape) {
    case Shape::gemma4E2B:
        return QStringLiteral("gemma4");
    case Shape::gemma2_2B:
        return QStringLiteral("gemma2");
    case Shape::qwen25_1_5B:
        break;
    }
    return QStringLiteral("qwen2");
}

// Tries key() on every shape instead of keeping a second table, so the two directions cannot drift
// apart. The match is exact and case-sensitive; anything else, an empty text included, gives
// nullopt. A shape missing from allShapes() is never found.
std::optional<RandomModel::Shape> RandomModel::fromKey(const QString& text) {
    for (const Shape shape : allShapes()) {
        if (key(shape) == text)
            return shape;
    }
    return std::nullopt;
}

QString RandomModel::displayName(Shape shape) {
    switch (shape) {
    case Shape::gemma4E2B:
        return QStringLiteral("Gemma 4 E2B");
    case Shape::gemma2_2B:
        return QStringLiteral("Gemma 2 2B");
    case Shape::qwen25_1_5B:
        break;
    }
    return QStringLiteral("Qwen2.5 1.5B");
}

// The same constant goes into the config's vocab_size and the embedding's row count.
int RandomModel::vocabularySize(Shape shape) {
    switch (shape) {
    case Shape::gemma4E2B:
        return gemma4::kVocabulary;
    case Shape::gemma2_2B:
        return gemma2::kVocabulary;
    case Shape::qwen25_1_5B:
        break;
    }
    return qwen2::kVocabulary;
}

// For example "bench/random-gemma4-4bit".
QString RandomModel::repositoryId(Shape shape) {
    return QStringLiteral("bench/random-%1-4bit").arg(key(shape));
}

// Compares first and writes only on a difference, so repeated runs skip the slow part. Shapes are
// chosen by chained conditions here, and the last branch takes whatever is left: Gemma 4 for the
// model type, Qwen for the config and tensors. A new shape needs a branch in each of them.
bool RandomModel::prepare(Shape shape, const QString& directory, const QStringList& texts) {
    const QString modelType = shape == Shape::qwen25_1_5B ? QStringLiteral("qwen2")
                              : shape == Shape::gemma2_2B ? QStringLiteral("gemma2")
                                                          : QStringLiteral("gemma4");
    const TinyTokenizer::WholeCharacters tokenizer =
        TinyTokenizer::wholeCharactersJson(modelType, texts);
    // The turn's end: Gemma's second control token after the four specials,
    // ChatML's im_end just before the end of text.
    const int endOfTurn = shape == Shape::qwen25_1_5B ? tokenizer.endOfTextId + 2 : 5;
    const QJsonObject config =
        shape == Shape::gemma4E2B   ? gemma4::config(tokenizer.endOfTextId, endOfTurn)
        : shape == Shape::gemma2_2B ? gemma2::config(tokenizer.endOfTextId, endOfTurn)
                                    : qwen2::config(tokenizer.endOfTextId, endOfTurn);
    const QByteArray configBytes = QJsonDocument(config).toJson();
    const QDir dir(directory);
    // Byte comparison works because QJsonObject writes its keys in a fixed order. The cheap checks
    // come first, and a missing GGUF has size 0, so a run stopped before conversion is started
    // over. The weights themselves are not compared: after a change to tensors() or fill() alone,
    // delete the directory to have them made again.
    const bool current = readFile(dir.filePath("config.json")) == configBytes &&
                         readFile(dir.filePath("tokenizer.json")) == tokenizer.json &&
                         !GgufConversion::needsConversion(directory) &&
                         QFileInfo(GgufConversion::ggufPath(directory)).size() > 0;
    if (current)
        return true;

    std::fprintf(stderr, "writing the random %s model to %s ...\n", qPrintable(displayName(shape)),
                 qPrintable(directory));
    // Deletes everything in the directory, so it must hold nothing but this model. It clears an
    // old GGUF and marker as well; if the directory cannot be made again, the first writeFile()
    // below fails and reports it.
    QDir(directory).removeRecursively();
    QDir().mkpath(directory);
    const TensorList list = shape == Shape::gemma4E2B   ? gemma4::tensors()
                            : shape == Shape::gemma2_2B ? gemma2::tensors()
                                                        : qwen2::tensors();
    if (!writeFile(dir.filePath("config.json"), configBytes) ||
        !writeFile(dir.filePath("tokenizer.json"), tokenizer.json) ||
        !writeWeights(directory, list.tensors())) {
        std::fprintf(stderr, "could not write the model to %s\n", qPrintable(directory));
        return false;
    }
    std::fprintf(stderr, "converting it to GGUF ...\n");
    // Needs the files just written, so it comes after all of them.
    const GgufConversion::Result converted = GgufConversion::run(directory);
    if (!converted.ok) {
        std::fprintf(stderr, "conversion: %s\n", qPrintable(converted.errorText));
        return false;
    }
    // As a whole download leaves it, so the model loads without the hub.
    const QJsonObject marker{
        {"files", QJsonArray{"config.json", "tokenizer.json", GgufConversion::fileName()}}};
    // Comes last, as each failure above returns before it: a marker is written only after a
    // conversion that succeeded. It lists the GGUF and not the safetensors file it was made from.
    return writeFile(dir.filePath(".download-complete.json"), QJsonDocument(marker).toJson());
}
