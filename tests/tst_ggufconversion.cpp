// The conversion of a downloaded model folder to GGUF: every Q4_1 block
// dequantises to exactly the values of the 4-bit groups it came from, float
// tensors keep their values, the folder ends with a verified model.gguf in
// place of its .safetensors, and a failure, a cancellation or a full disk
// leaves the folder as it was.
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "AllocationProbe.h"
#include "ProcessMemory.h"
#include "SafeTensorsWriter.h"
#include "ScratchMount.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "llm/SafeTensorsFile.h"
#include "llm/gguf/GgufConversion.h"
#include "llm/gguf/GgufFile.h"

// Writes small models in the 4-bit source layout, runs GgufConversion::run() on their folders and
// compares the result with what went in. The main test works backwards from the GGUF: originOf()
// finds a tensor's source, sourceRow() undoes a change of row order, and mlxValue() computes what
// the element should be. The source weights have to be copied first, because a successful run
// removes them. Other tests compare a folder's listing before and after a failure, limit the
// memory used, and give GgufFile damaged headers. The metatype lets a shape be a column of test
// data.
Q_DECLARE_METATYPE(TinyModelShape)

namespace {

// The bytes are copied out because p points into raw file data, which need not be aligned or typed
// as a 16-bit number.
float half(const uchar* p) {
    uint16_t bits;
    std::memcpy(&bits, p, 2);
    return float(std::bit_cast<qfloat16>(bits));
}

// index counts elements, not bytes. Whatever is neither F16 nor BF16 is read as a 32-bit float, so
// the tensor must be one of these three types.
float storedFloat(const TensorView& tensor, int64_t index) {
    const uchar* p = tensor.data + index * tensorDTypeSize(tensor.dtype);
    if (tensor.dtype == TensorDType::F16)
        return half(p);
    uint32_t bits = 0;
    if (tensor.dtype == TensorDType::BF16) {
        uint16_t upper;
        std::memcpy(&upper, p, 2);
        // A bf16 number is the upper half of a float: 0x3F80 becomes 0x3F800000, which is 1.0.
        bits = uint32_t(upper) << 16;
    } else {
        std::memcpy(&bits, p, 4);
    }
    return std::bit_cast<float>(bits);
}

// True when a trip through f16 gives the same number back. 70000 becomes infinity on the way and
// fails the comparison; the limit of 65504 also rejects infinity itself, which would survive the
// trip. Numbers below the normal range pass if f16 happens to hold them exactly.
bool exactInHalf(float value) {
    return float(qfloat16(value)) == value && std::abs(value) <= 65504.0f;
}

// Where a GGUF tensor comes from in the 4-bit repository's layout.
struct Origin {
    QString path;        // without ".weight"
    float addend = 0;    // Gemma 2 and 3 norm gains are stored less one
    int interleaved = 0; // llama q/k: heads whose rows llama.cpp wants in pairs
};

// Translates a GGUF name back into the source's name, independently of the converter. prefix must
// end with a dot. An unknown name gives nullopt, which the calling test treats as a failure, so a
// new kind of tensor has to be added here. For a bias the returned path keeps its ".bias", and the
// caller then finds it by the path alone.
std::optional<Origin> originOf(const QByteArray& name, const TinyModelShape& shape,
                               const QString& prefix) {
    // Only names that translate alike for all model types belong here; ffn_norm depends on the
    // type and is handled before the table is searched.
    static const QList<QPair<QString, QString>> perLayer = {
        {"attn_q", "self_attn.q_proj"},
        {"attn_k", "self_attn.k_proj"},
        {"attn_v", "self_attn.v_proj"},
        {"attn_output", "self_attn.o_proj"},
        {"ffn_gate", "mlp.gate_proj"},
        {"ffn_up", "mlp.up_proj"},
        {"ffn_down", "mlp.down_proj"},
        {"inp_gate", "per_layer_input_gate"},
        {"proj", "per_layer_projection"},
        {"attn_norm", "input_layernorm"},
        {"post_attention_norm", "post_attention_layernorm"},
        {"post_ffw_norm", "post_feedforward_layernorm"},
        {"attn_q_norm", "self_attn.q_norm"},
        {"attn_k_norm", "self_attn.k_norm"},
        {"post_norm", "post_per_layer_input_norm"}};
    const bool gemma = shape.modelType.startsWith(QLatin1String("gemma"));
    const bool gain =
        shape.modelType == QLatin1String("gemma2") || shape.modelType == QLatin1String("gemma3");
    const bool bias = name.endsWith(".bias");
    // Drops the last part of the name: "blk.0.attn_q.weight" becomes "blk.0.attn_q".
    const QString text = QString::fromUtf8(name).section(QLatin1Char('.'), 0, -2);
    if (text == QLatin1String("token_embd"))
        return Origin{prefix + "embed_tokens"};
    if (text == QLatin1String("output"))
        return Origin{"lm_head"};
    if (text == QLatin1String("output_norm"))
        return Origin{prefix + "norm", gain ? 1.0f : 0.0f};
    if (text == QLatin1String("per_layer_token_embd"))
        return Origin{prefix + "embed_tokens_per_layer"};
    if (text == QLatin1String("per_layer_model_proj"))
        return Origin{prefix + "per_layer_model_projection"};
    if (text == QLatin1String("per_layer_proj_norm"))
        return Origin{prefix + "per_layer_projection_norm"};
    // Splits a layer's tensor into number and kind: "blk.3.ffn_up" gives "3" and "ffn_up".
    static const QRegularExpression block(QStringLiteral(R"(^blk\.(\d+)\.(\w+)$)"));
    const auto match = block.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString layer = prefix + "layers." + match.captured(1) + '.';
    const QString kind = match.captured(2);
    // The norm ahead of the feed-forward part has a name of its own in Gemma, where
    // post_attention_layernorm is a different tensor; the other models use that name for this one.
    if (kind == QLatin1String("ffn_norm"))
        return Origin{layer + (gemma ? "pre_feedforward_layernorm" : "post_attention_layernorm"),
                      gain ? 1.0f : 0.0f};
    if (kind == QLatin1String("layer_output_scale"))
        return Origin{layer + "layer_scalar"};
    for (const auto& [gguf, source] : perLayer) {
        if (kind != gguf)
            continue;
        Origin origin{layer + source + (bias ? ".bias" : "")};
        // Applies to the layer norms found through the table, those of queries and keys included,
        // but not to post_norm. The addend is still zero unless the model is Gemma 2 or 3.
        if (kind.endsWith(QLatin1String("norm")) && kind != QLatin1String("post_norm"))
            origin.addend = gain ? 1.0f : 0.0f;
        // Queries are split by heads and keys by kvHeads, since with shared key heads the two
        // tensors have different numbers of rows. A bias has the same kind as its weight and so
        // gets the same reordering.
        if (shape.modelType == QLatin1String("llama") && kind == QLatin1String("attn_q"))
            origin.interleaved = shape.heads;
        if (shape.modelType == QLatin1String("llama") && kind == QLatin1String("attn_k"))
            origin.interleaved = shape.kvHeads;
        return origin;
    }
    return std::nullopt;
}

// llama.cpp's pairs (2i, 2i+1) are the checkpoint's (i, i + head_dim/2).
int64_t sourceRow(int64_t row, int64_t rows, int heads) {
    if (heads == 0)
        return row;
    const int64_t headDim = rows / heads, within = row % headDim;
    return row - within + (within % 2) * (headDim / 2) + within / 2;
}

// What the 4-bit repository means by element (row, column): scale · q + bias.
float mlxValue(const SafeTensorsFile& source, const QString& path, int64_t row, int64_t column,
               int64_t columns) {
    const TensorView* weight = source.find(path + ".weight");
    const TensorView* scales = source.find(path + ".scales");
    const TensorView* biases = source.find(path + ".biases");
    // Group size and bit width both follow from the shapes. For 64 columns stored as 8 words with
    // one scale per row, the group is 64 wide and a code has 8 * 32 / 64 = 4 bits.
    const int64_t groupSize = columns / scales->shape[1];
    const int bits = int(weight->shape[1] * 32 / columns);
    const int perWord = 32 / bits;
    uint32_t word;
    std::memcpy(&word, weight->data + (row * weight->shape[1] + column / perWord) * 4, 4);
    // The first column sits in the lowest bits of a word. At 4 bits, column 9 is in word 1,
    // shifted by 4.
    const uint32_t q = (word >> (bits * (column % perWord))) & ((1u << bits) - 1);
    const int64_t group = row * scales->shape[1] + column / groupSize;
    return storedFloat(*scales, group) * float(q) + storedFloat(*biases, group);
}

// Whether the group holding (row, column) has a scale or bias f16 cannot hold.
bool inexactGroup(const SafeTensorsFile& source, const QString& path, int64_t row, int64_t column,
                  int64_t columns) {
    const TensorView* scales = source.find(path + ".scales");
    // Multiplies before dividing, which gives the group without working out its size: column 70 of
    // 128 with two groups is 140 / 128 = 1.
    const int64_t group = row * scales->shape[1] + column * scales->shape[1] / columns;
    return !exactInHalf(storedFloat(*scales, group)) ||
           !exactInHalf(storedFloat(*source.find(path + ".biases"), group));
}

// What a folder holds, as two lists in step: sizes[i] belongs to names[i]. Equality covers names
// and sizes, not the bytes inside the files.
struct Listing {
    QStringList names;
    QList<qint64> sizes;
    bool operator==(const Listing&) const = default;
};

// Hidden files and subfolders are included so that a temporary file left anywhere shows up. The
// paths are sorted because a directory is read in no fixed order, and two listings are compared
// item by item.
Listing listing(const QString& directory) {
    Listing result;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    for (const QString& path : paths) {
        result.names << QDir(directory).relativeFilePath(path);
        result.sizes << QFileInfo(path).size();
    }
    return result;
}

TinyModelShape shapeOf(const QString& modelType, int groupSize, uint32_t seed) {
    return TinyModelShape::small(modelType, groupSize, seed);
}

TinyModelShape gemma4Shape(int groupSize) {
    TinyModelShape shape = shapeOf("gemma4", groupSize, 5);
    shape.layers = 6;
    shape.nested = true;
    // One entry for each of the six layers, so this list and the layer count have to change
    // together.
    shape.slidingLayers = {true, true, true, false, true, false};
    shape.kvSharedLayers = 2;
    shape.globalHeadDim = 32;
    shape.perLayerInput = 64;
    shape.doubleWideMlp = true;
    shape.kvHeads = 1;
    return shape;
}

// Reads a whole tensor's bytes from a GGUF file.
QByteArray tensorBytes(QFile& file, const gguf_context* header, int64_t tensor) {
    file.seek(qint64(gguf_get_data_offset(header) + gguf_get_tensor_offset(header, tensor)));
    return file.read(qint64(gguf_get_tensor_size(header, tensor)));
}

// Length of an array of the metadata; -1 when missing or not an array.
int64_t arrayLength(const gguf_context* header, const char* key) {
    const int64_t id = gguf_find_key(header, key);
    if (id < 0 || gguf_get_kv_type(header, id) != GGUF_TYPE_ARRAY)
        return -1;
    // The callers compare this with a vocabulary size, which the -1 above cannot equal, so a
    // missing array fails the test instead of passing as empty.
    return int64_t(gguf_get_arr_n(header, id));
}

// ggml's errors for the damaged files a test makes on purpose stay off the
// console while it lives.
class QuietGgml {
public:
    QuietGgml() {
        // The current logger has to be fetched before it is replaced, or the silent one would be
        // restored later.
        ggml_log_get(&m_callback, &m_data);
        ggml_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    }
    ~QuietGgml() { ggml_log_set(m_callback, m_data); }
    QuietGgml(const QuietGgml&) = delete;
    QuietGgml& operator=(const QuietGgml&) = delete;

private:
    ggml_log_callback m_callback = nullptr;
    void* m_data = nullptr;
};

} // namespace

class GgufConversionTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void q4_1BlocksHoldTheMlxValues_data();
    void q4_1BlocksHoldTheMlxValues();
    void folderEndsWithTheGgufAlone();
    void failuresLeaveTheFolderAsItWas_data();
    void failuresLeaveTheFolderAsItWas();
    void fullDiskLeavesNothingBehind();
    void memoryStaysFarBelowTheModelSize();
    void llamaRefusesAModelItCannotBuild();
    void fuzzHeaderReader();
};

void GgufConversionTest::q4_1BlocksHoldTheMlxValues_data() {
    QTest::addColumn<TinyModelShape>("shape");
    // Says whether the model must contain a scale or bias that f16 cannot hold; the test fails if
    // such values turn up unexpectedly, and also if they are expected and do not.
    QTest::addColumn<bool>("expectInexact");

    TinyModelShape llama = shapeOf("llama", 64, 1);
    llama.tiedEmbeddings = false;
    llama.llama3RopeScaling = true;
    llama.attentionBias = true;
    QTest::newRow("llama, groups of 64") << llama << false;
    QTest::newRow("qwen2, groups of 64") << shapeOf("qwen2", 64, 2) << false;
    TinyModelShape gemma2 = shapeOf("gemma2", 64, 3);
    gemma2.layers = 4;
    QTest::newRow("gemma2, groups of 64") << gemma2 << false;
    TinyModelShape gemma3 = shapeOf("gemma3", 64, 4);
    gemma3.layers = 4;
    gemma3.nested = true;
    gemma3.slidingLayers = {true, false, true, false};
    QTest::newRow("gemma3, groups of 64") << gemma3 << false;
    QTest::newRow("gemma4, groups of 64") << gemma4Shape(64) << false;

    // A Q4_1 block covers 32 values. With groups of 32 each block has a group to itself, with 64
    // two neighbouring blocks share one scale and bias, and with 128 four do.
    QTest::newRow("llama, groups of 32") << shapeOf("llama", 32, 6) << false;
    TinyModelShape wide = shapeOf("qwen2", 128, 7);
    // Rows have to be whole groups: at 128 a group, 128 columns make one and 256 make two.
    wide.hiddenSize = 128;
    wide.intermediateSize = 256;
    wide.headDim = 32;
    QTest::newRow("qwen2, groups of 128") << wide << false;
    TinyModelShape bf16 = gemma4Shape(64);
    bf16.scaleDType = "BF16";
    QTest::newRow("gemma4, bf16 scales") << bf16 << false;

    // Embeddings so small that their bf16 scales fall below f16's normal
    // range, or so large that their biases pass its largest value.
    TinyModelShape tiny = shapeOf("gemma2", 64, 8);
    // bf16 has the exponent range of a 32-bit float, so the source can store such scales and
    // biases although f16 cannot.
    tiny.scaleDType = "BF16";
    tiny.embeddingRange = 2e-6;
    QTest::newRow("bf16 scales below f16's range") << tiny << true;
    TinyModelShape huge = shapeOf("gemma3", 64, 9);
    huge.scaleDType = "BF16";
    huge.embeddingRange = 3e5;
    QTest::newRow("bf16 biases beyond f16's range") << huge << true;
}

// Walks the tensors of the finished GGUF and looks up each one's source. That alone would miss a
// tensor the conversion left out, so the number of quantised tensors is compared with the source
// at the end.
void GgufConversionTest::q4_1BlocksHoldTheMlxValues() {
    QFETCH(TinyModelShape, shape);
    QFETCH(bool, expectInexact);
    QTemporaryDir dir;
    const QString model = dir.filePath("model");
    const TinyModelWriter writer(shape);
    QVERIFY(writer.write(model));
    // The weights as the repository had them; the conversion removes them.
    QVERIFY(QFile::copy(model + "/model.safetensors", dir.filePath("source.safetensors")));
    QString error;
    const auto source = SafeTensorsFile::open(dir.filePath("source.safetensors"), &error);
    QVERIFY2(source, qPrintable(error));

    const GgufConversion::Result result = GgufConversion::run(model);
    QVERIFY2(result.ok, qPrintable(result.errorText));
    const gguf_context_ptr header = GgufFile::readHeader(result.ggufPath, &error);
    QVERIFY2(header, qPrintable(error));
    QFile file(result.ggufPath);
    QVERIFY(file.open(QIODevice::ReadOnly));

    const QString prefix = shape.nested ? "language_model.model." : "model.";
    int64_t blocks = 0, inexactValues = 0, checkedValues = 0, skippedValues = 0;
    int quantizedTensors = 0, floatTensors = 0;
    for (int64_t t = 0; t < gguf_get_n_tensors(header.get()); ++t) {
        const QByteArray name = gguf_get_tensor_name(header.get(), t);
        const QByteArray bytes = tensorBytes(file, header.get(), t);
        // Has no counterpart that originOf() knows, so it is passed over before the lookup that
        // would fail the test.
        if (name == "rope_freqs.weight")
            continue;
        const auto origin = originOf(name, shape, prefix);
        QVERIFY2(origin, name.constData());
        if (gguf_get_tensor_type(header.get(), t) == GGML_TYPE_Q4_1) {
            ++quantizedTensors;
            QVERIFY(source->find(origin->path + ".scales"));
            // ggml's extents are innermost first.
            const int64_t rows = gguf_get_tensor_ne(header.get(), t)[1];
            const int64_t columns = gguf_get_tensor_ne(header.get(), t)[0];
            for (int64_t row = 0; row < rows; ++row) {
                // row counts in the GGUF and from in the source. The two differ only for the
                // reordered llama queries and keys.
                const int64_t from = sourceRow(row, rows, origin->interleaved);
                for (int64_t block = 0; block < columns / 32; ++block) {
                    // A block takes 20 bytes: scale and minimum as f16, then 16 bytes with two
                    // codes each. With 64 columns there are two blocks a row, so block 1 of row 2
                    // starts at (2 * 2 + 1) * 20 = 100.
                    const uchar* b = reinterpret_cast<const uchar*>(bytes.constData()) +
                                     (row * (columns / 32) + block) * 20;
                    const float d = half(b), m = half(b + 2);
                    ++blocks;
                    for (int j = 0; j < 32; ++j) {
                        // The low halves of the 16 bytes hold values 0 to 15, the high halves 16
                        // to 31. Value 1 is the low half of b[5], value 17 its high half.
                        const int code = j < 16 ? b[4 + j] & 0xF : b[4 + j - 16] >> 4;
                        const int64_t column = block * 32 + j;
                        // No exact result can be asked for where f16 had to round the scale or
                        // bias. These values are counted, so that a model expected to be exact
                        // fails if even one was skipped.
                        if (inexactGroup(*source, origin->path, from, column, columns)) {
                            ++skippedValues;
                            continue;
                        }
                        const float expected =
                            mlxValue(*source, origin->path, from, column, columns);
                        // Compared with a plain != because the values must match to the last bit,
                        // while QCOMPARE accepts floats that are nearly equal.
                        if (d * float(code) + m != expected)
                            QFAIL(qPrintable(QStringLiteral("%1[%2, %3]: %4, expected %5")
                                                 .arg(QString(name))
                                                 .arg(row)
                                                 .arg(column)
                                                 .arg(d * float(code) + m)
                                                 .arg(expected)));
                        ++checkedValues;
                    }
                }
            }
            const TensorView* scales = source->find(origin->path + ".scales");
            const TensorView* biases = source->find(origin->path + ".biases");
            // Counts scales and biases separately, so one group can add two. The total has to
            // agree with the converter's own count in inexactScales.
            for (int64_t i = 0; i < scales->elementCount(); ++i)
                inexactValues +=
                    !exactInHalf(storedFloat(*scales, i)) + !exactInHalf(storedFloat(*biases, i));
        } else {
            // Norms, scalars and biases: f32, the stored value (plus one for
            // a Gemma 2 or 3 gain), in the same order.
            QCOMPARE(gguf_get_tensor_type(header.get(), t), GGML_TYPE_F32);
            ++floatTensors;
            // Most names end in ".weight". For a bias, whose path is already complete, the first
            // lookup finds nothing and the second uses the path as it stands.
            const TensorView* stored = source->find(origin->path + ".weight");
            if (!stored)
                stored = source->find(origin->path);
            QVERIFY2(stored, qPrintable(origin->path));
            QCOMPARE(stored->elementCount(), int64_t(bytes.size() / 4));
            for (int64_t i = 0; i < stored->elementCount(); ++i) {
                float value;
                std::memcpy(&value, bytes.constData() + i * 4, 4);
                // Here an element's index plays the part of the row. Only the biases of llama's
                // queries and keys are reordered; for the rest interleaved is 0 and the index
                // comes back unchanged.
                const int64_t from = sourceRow(i, stored->elementCount(), origin->interleaved);
                QCOMPARE(value, storedFloat(*stored, from) + origin->addend);
            }
        }
    }
    // Every quantised weight of the repository became a Q4_1 tensor.
    int sourceQuantized = 0;
    // Each quantised weight brings exactly one .scales tensor, so these stand for the number of
    // Q4_1 tensors to expect.
    for (const QString& name : source->names())
        sourceQuantized += name.endsWith(QLatin1String(".scales"));
    QCOMPARE(quantizedTensors, sourceQuantized);
    QVERIFY(floatTensors > 0);
    QCOMPARE(result.q4_1Blocks, blocks);
    QCOMPARE(result.inexactScales, inexactValues);
    QCOMPARE(result.inexactScales > 0, expectInexact);
    QCOMPARE(skippedValues > 0, expectInexact);
    // Keeps the rows with inexact groups from passing with every value skipped.
    QVERIFY(checkedValues > 0);
    qInfo("%lld Q4_1 blocks, %lld values exact, %lld scales and biases outside f16's range",
          qlonglong(blocks), qlonglong(checkedValues), qlonglong(result.inexactScales));
}

void GgufConversionTest::folderEndsWithTheGgufAlone() {
    QTemporaryDir dir;
    // The folder's own name, without the owner above it, is what general.name must hold further
    // down.
    const QString model = dir.filePath("owner/tiny-model");
    TinyModelShape shape = shapeOf("qwen2", 64, 21);
    // With two weight files, the listing below also shows that all of the shards are removed, not
    // just one.
    shape.shards = 2;
    QVERIFY(TinyModelWriter(shape).write(model));
    TestFiles::write(model + "/tokenizer.json", "{}");
    TestFiles::write(model + "/tokenizer_config.json", "{}");
    QVERIFY(GgufConversion::needsConversion(model));

    QList<double> fractions;
    const GgufConversion::Result result =
        GgufConversion::run(model, [&](double fraction) { fractions << fraction; });
    QVERIFY2(result.ok, qPrintable(result.errorText));
    QCOMPARE(result.ggufPath, model + "/model.gguf");
    QCOMPARE(listing(model).names,
             (QStringList{"config.json", "model.gguf", "tokenizer.json", "tokenizer_config.json"}));
    QCOMPARE(QFileInfo(result.ggufPath).size(), result.bytesWritten);
    QVERIFY(!GgufConversion::needsConversion(model));

    QVERIFY(!fractions.isEmpty());
    QCOMPARE(fractions.last(), 1.0);
    // The fraction may repeat but must not go back, and the last report has to be exactly 1.
    for (qsizetype i = 1; i < fractions.size(); ++i)
        QVERIFY(fractions[i] >= fractions[i - 1]);

    QString error;
    const gguf_context_ptr header = GgufFile::readHeader(result.ggufPath, &error);
    QVERIFY2(header, qPrintable(error));
    QCOMPARE(gguf_get_version(header.get()), 3u);
    QCOMPARE(gguf_get_n_tensors(header.get()), result.tensorCount);
    QCOMPARE(GgufFile::stringValue(header.get(), "general.architecture"), QByteArray("qwen2"));
    QCOMPARE(GgufFile::stringValue(header.get(), "general.name"), QByteArray("tiny-model"));
    // The tokenizer files written above are empty objects, yet all three arrays must have an entry
    // for each id of the vocabulary.
    QCOMPARE(arrayLength(header.get(), "tokenizer.ggml.tokens"), shape.vocabSize);
    QCOMPARE(arrayLength(header.get(), "tokenizer.ggml.scores"), shape.vocabSize);
    QCOMPARE(arrayLength(header.get(), "tokenizer.ggml.token_type"), shape.vocabSize);
    QVERIFY(GgufFile::loadsInLlama(result.ggufPath));

    // Asked again (a second caller, or a later load), the folder is converted already.
    const Listing before = listing(model);
    // There are no .safetensors left to read by now, so this run has to recognise the finished
    // folder and succeed without changing a name or size.
    const GgufConversion::Result again = GgufConversion::run(model);
    QVERIFY2(again.ok, qPrintable(again.errorText));
    QCOMPARE(listing(model), before);
}

void GgufConversionTest::failuresLeaveTheFolderAsItWas_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expected");

    QTest::newRow("config names another size") << "config"
                                               << "形状";
    QTest::newRow("a tensor is missing") << "tensor"
                                         << "缺少张量";
    QTest::newRow("unsupported model type") << "type"
                                            << "不支持的模型架构";
    QTest::newRow("cancelled before it starts") << "cancel"
                                                << "已取消";
    QTest::newRow("cancelled midway") << "cancel midway"
                                      << "已取消";
    // The one row in which the conversion must succeed; its branch returns before the expected
    // text would be used.
    QTest::newRow("a leftover of an earlier attempt") << "leftover"
                                                      << "";
}

void GgufConversionTest::failuresLeaveTheFolderAsItWas() {
    QFETCH(QString, damage);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString model = dir.filePath("model");
    TinyModelShape shape = shapeOf("llama", 64, 31);
    QVERIFY(TinyModelWriter(shape).write(model));
    QJsonObject config = QJsonDocument::fromJson(TestFiles::read(model + "/config.json")).object();
    // Only the config changes and the weights keep their size, so the two disagree.
    if (damage == QLatin1String("config"))
        config["intermediate_size"] = 192;
    if (damage == QLatin1String("type"))
        config["model_type"] = "mamba";
    // Written back for every row, whether changed or not. The new formatting can alter the file's
    // size, so the listing to compare with is taken later.
    TestFiles::write(model + "/config.json", QJsonDocument(config).toJson());
    if (damage == QLatin1String("tensor")) {
        // The same model without the last layer's up projection.
        SafeTensorsWriter rewritten;
        QString error;
        const auto file = SafeTensorsFile::open(model + "/model.safetensors", &error);
        QVERIFY(file);
        for (const QString& name : file->names()) {
            const TensorView* t = file->find(name);
            // The prefix matches the weight together with its scales and biases, so the whole
            // projection is gone rather than a part of it.
            if (!name.startsWith(QLatin1String("model.layers.1.mlp.up_proj")))
                rewritten.add(name, tensorDTypeName(t->dtype), t->shape,
                              QByteArray(reinterpret_cast<const char*>(t->data), t->byteSize));
        }
        QVERIFY(rewritten.write(model + "/model.safetensors.new"));
        // QFile::rename() does not replace an existing file, so the old one has to go first.
        QVERIFY(QFile::remove(model + "/model.safetensors"));
        QVERIFY(QFile::rename(model + "/model.safetensors.new", model + "/model.safetensors"));
    }
    if (damage == QLatin1String("leftover"))
        TestFiles::write(model + "/model.gguf.part", QByteArray(1000, 'x'));
    // Taken after all the damage is done and before the conversion starts: this is the state a
    // failure has to leave.
    const Listing before = listing(model);

    auto token = CancellationToken::make();
    if (damage == QLatin1String("cancel"))
        token->cancel();
    int reports = 0;
    const GgufConversion::Result result = GgufConversion::run(
        model,
        [&](double fraction) {
            ++reports;
            // Waiting for a fifth of the work makes sure there is a partial file to clean up.
            // Later reports may cancel again, which changes nothing.
            if (damage == QLatin1String("cancel midway") && fraction > 0.2) {
                // Partly written by now.
                QVERIFY(QFileInfo(model + "/model.gguf.part").size() > 0);
                token->cancel();
            }
        },
        token);

    if (damage == QLatin1String("leftover")) {
        // The leftover is written over, and nothing of it stays.
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QVERIFY(!QFileInfo::exists(model + "/model.gguf.part"));
        QVERIFY(GgufFile::readHeader(model + "/model.gguf", nullptr));
        return;
    }
    QVERIFY(!result.ok);
    QVERIFY2(result.errorText.contains(expected), qPrintable(result.errorText));
    QCOMPARE(listing(model), before);
    // More than one report shows that the work was under way and not refused at the start.
    if (damage == QLatin1String("cancel midway"))
        QVERIFY(reports > 1);
}

void GgufConversionTest::fullDiskLeavesNothingBehind() {
    // A disk too small for the file is refused before anything is written;
    // one that fills up while it is written ends the same way.
    for (const bool fillWhileWriting : {false, true}) {
        // 4 MiB hold the source model but not the GGUF beside it. 48 MiB have room for both, so
        // that run gets past the first check and only fails once fill() has taken the rest.
        ScratchMount disk(fillWhileWriting ? 48 * 1024 * 1024 : 4 * 1024 * 1024);
        if (!disk.isMounted())
            QSKIP("mounting a small disk needs root");
        const QString model = disk.path() + "/model";
        QVERIFY(TinyModelWriter(shapeOf("gemma2", 64, 41)).write(model));
        const Listing before = listing(model);
        bool filled = false;
        const GgufConversion::Result result = GgufConversion::run(model, [&](double) {
            // The disk is filled from the progress callback, the one place where the test gets
            // control during the conversion.
            if (fillWhileWriting && !filled)
                filled = disk.fill();
        });
        QVERIFY(!result.ok);
        QVERIFY2(result.errorText.contains("磁盘空间不足"), qPrintable(result.errorText));
        // Shows for the second disk that it really was filled, so the error cannot have come from
        // the check at the start.
        QCOMPARE(filled, fillWhileWriting);
        QCOMPARE(listing(model), before);
    }
}

// A model of about 80 MB converts with a small, fixed amount of memory: the
// weights pass through in pieces, the written ones leave memory.
void GgufConversionTest::memoryStaysFarBelowTheModelSize() {
    QTemporaryDir dir;
    const QString model = dir.filePath("model");
    // At half a byte a weight the embeddings take 65536 * 2048 / 2 bytes = 64 MiB, and each of the
    // seven square matrices 2 MiB: 78 MiB before scales and biases.
    const int vocabulary = 65536, hidden = 2048;
    {
        // Built in a block of its own, so that the writer and its buffers are released before
        // memory is measured.
        SafeTensorsWriter weights;
        std::mt19937 random(7);
        const auto packed = [&](const QString& path, int rows, int columns) {
            // Two codes to a byte, and so eight to a U32 word, which is why the shape below has
            // columns / 8.
            QByteArray codes(qsizetype(rows) * columns / 2, Qt::Uninitialized);
            for (char& byte : codes)
                byte = char(random());
            weights.add(path + ".weight", "U32", {rows, columns / 8}, codes);
            const std::vector<double> scales(size_t(rows) * size_t(columns / 64), 0.01);
            weights.add(path + ".scales", "BF16", {rows, columns / 64},
                        SafeTensorsWriter::bf16(scales));
            weights.add(path + ".biases", "BF16", {rows, columns / 64},
                        SafeTensorsWriter::bf16(std::vector<double>(scales.size(), -0.08)));
        };
        packed("model.embed_tokens", vocabulary, hidden);
        // 16 heads of 128 make 2048, and there are as many key heads as query heads, so all four
        // matrices are square.
        for (const char* name : {"q_proj", "k_proj", "v_proj", "o_proj"})
            packed(QStringLiteral("model.layers.0.self_attn.") + name, hidden, hidden);
        for (const char* name : {"gate_proj", "up_proj", "down_proj"})
            packed(QStringLiteral("model.layers.0.mlp.") + name, hidden, hidden);
        const std::vector<double> ones(size_t(hidden), 1.0);
        for (const char* name :
             {"model.layers.0.input_layernorm.weight",
              "model.layers.0.post_attention_layernorm.weight", "model.norm.weight"})
            weights.add(name, "BF16", {hidden}, SafeTensorsWriter::bf16(ones));
        QVERIFY(weights.write(model + "/model.safetensors"));
        TestFiles::write(model + "/config.json",
                         QJsonDocument(QJsonObject{{"model_type", "llama"},
                                                   {"hidden_size", hidden},
                                                   {"intermediate_size", hidden},
                                                   {"num_hidden_layers", 1},
                                                   {"num_attention_heads", 16},
                                                   {"num_key_value_heads", 16},
                                                   {"vocab_size", vocabulary},
                                                   {"tie_word_embeddings", true},
                                                   {"quantization",
                                                    QJsonObject{{"group_size", 64}, {"bits", 4}}}})
                             .toJson());
    }
    const qint64 modelBytes = QFileInfo(model + "/model.safetensors").size();
    // The limit on memory at the end means something only if the model is much larger than it.
    QVERIFY(modelBytes > 70 * 1024 * 1024);

    // Reset the peak: from here on it counts the conversion alone.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        QSKIP("this kernel cannot reset the peak resident memory");
    // QFile buffers what is written, so the byte reaches the kernel at the latest here. It has to
    // happen before the first measurement.
    clear.close();
    // VmRSS is the memory in use now and VmHWM the highest since the reset, so their difference is
    // the most the conversion added at any moment.
    const qint64 before = ProcessMemory::statusBytes("VmRSS");
    const GgufConversion::Result result = GgufConversion::run(model);
    const qint64 peak = ProcessMemory::statusBytes("VmHWM");
    QVERIFY2(result.ok, qPrintable(result.errorText));
    QVERIFY(result.bytesWritten > 70 * 1024 * 1024);
    // The vocabulary's rows and seven times 2048 more, each 2048 / 32 = 64 blocks long: 79872 * 64
    // = 5111808.
    QCOMPARE(result.q4_1Blocks, (qint64(vocabulary) + 7 * hidden) * hidden / 32);
    // bf16 has 8 significant bits and f16 has 11, and 0.01 and 0.08 lie well inside f16's normal
    // range, so nothing is lost.
    QCOMPARE(result.inexactScales, qint64(0));
    const qint64 grown = peak - before;
    qInfo("converted %lld bytes; resident memory grew by at most %lld bytes", qlonglong(modelBytes),
          qlonglong(grown));
    QVERIFY2(grown < 32 * 1024 * 1024, qPrintable(QString::number(grown)));
}

// A header that reads back whole can still describe a model llama.cpp
// cannot build: the conversion's last check asks llama.cpp's own loader,
// which refuses it without the weights.
void GgufConversionTest::llamaRefusesAModelItCannotBuild() {
    QTemporaryDir dir;
    const QString model = dir.filePath("model");
    QVERIFY(TinyModelWriter(shapeOf("qwen2", 64, 51)).write(model));
    const GgufConversion::Result result = GgufConversion::run(model);
    QVERIFY2(result.ok, qPrintable(result.errorText));

    // One layer more than its tensors hold, the data as it was.
    QString error;
    const gguf_context_ptr header = GgufFile::readHeader(result.ggufPath, &error);
    QVERIFY2(header, qPrintable(error));
    // Changes only the header in memory; the converted file stays good for the comparison at the
    // end.
    gguf_set_val_u32(header.get(), "qwen2.block_count", 3);
    const QString damaged = dir.filePath("damaged.gguf");
    // Writes the header alone. The tensor data is then appended from the converted file, starting
    // at its data offset; replacing one number by another keeps the header's length, so the
    // offsets still fit.
    QVERIFY(gguf_write_to_file(header.get(), QFile::encodeName(damaged).constData(),
                               /*only_meta=*/true));
    QFile from(result.ggufPath), to(damaged);
    QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::Append));
    QVERIFY(from.seek(qint64(gguf_get_data_offset(header.get()))));
    QVERIFY(to.write(from.readAll()) > 0);
    // Closing writes out what is still buffered, before the file is opened by its path.
    to.close();

    QVERIFY2(GgufFile::readHeader(damaged, &error), qPrintable(error));
    QVERIFY(!GgufFile::loadsInLlama(damaged));
    // The good file still loads, so the refusal comes from the layer count and not from the loader
    // or its setup.
    QVERIFY(GgufFile::loadsInLlama(result.ggufPath));
}

// A damaged model.gguf (a disk error, a file cut short) is refused with a
// reason, never read out of bounds or allowed to ask for a huge allocation.
void GgufConversionTest::fuzzHeaderReader() {
    const gguf_context_ptr header(gguf_init_empty());
    gguf_set_val_str(header.get(), "general.architecture", "llama");
    gguf_set_val_u32(header.get(), "llama.block_count", 2);
    gguf_set_val_f32(header.get(), "llama.rope.freq_base", 10000);
    // GGUF stores a bool as one byte, so the array is passed as int8_t.
    const int8_t pattern[] = {1, 0};
    gguf_set_arr_data(header.get(), "llama.attention.sliding_window_pattern", GGUF_TYPE_BOOL,
                      pattern, std::size(pattern));
    const char* tokens[] = {"<unk>", "<s>", "</s>", "a", "b"};
    gguf_set_arr_str(header.get(), "tokenizer.ggml.tokens", tokens, std::size(tokens));
    const std::vector<int32_t> types(300, 1);
    gguf_set_arr_data(header.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(),
                      types.size());
    // Room for the descriptions of three tensors and, with the last argument true, none for their
    // data. A fourth tensor needs a larger factor.
    const ggml_context_ptr descriptions(ggml_init({3 * ggml_tensor_overhead(), nullptr, true}));
    const auto addTensor = [&](const char* name, ggml_type type, std::vector<int64_t> extents) {
        ggml_tensor* tensor =
            ggml_new_tensor(descriptions.get(), type, int(extents.size()), extents.data());
        ggml_set_name(tensor, name);
        gguf_add_tensor(header.get(), tensor);
    };
    addTensor("token_embd.weight", GGML_TYPE_Q4_1, {64, 5});
    addTensor("output_norm.weight", GGML_TYPE_F32, {64});
    addTensor("blk.0.attn_q.weight", GGML_TYPE_BF16, {64, 64});
    QByteArray base(qsizetype(gguf_get_meta_size(header.get())), Qt::Uninitialized);
    gguf_get_meta_data(header.get(), base.data());
    const qsizetype headerSize = base.size();
    const int64_t last = gguf_get_n_tensors(header.get()) - 1;
    // Tensors are laid out in the order they were added, so the end of the last one is the end of
    // the data. Its content does not matter, only that the file is long enough.
    base.append(qsizetype(gguf_get_tensor_offset(header.get(), last) +
                          gguf_get_tensor_size(header.get(), last)),
                '\x5a');
    // The damaged files are kept in memory: rewriting one on the disk
    // thousands of times would measure the disk, not the reader.
    const int memory = ::memfd_create("damaged.gguf", MFD_CLOEXEC);
    QVERIFY(memory >= 0);
    // Closes the descriptor on every way out, including the early return of a failed QVERIFY.
    const auto closeMemory = qScopeGuard([memory] { ::close(memory); });
    // The reader takes a path, and this one leads to the file in memory.
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(memory);
    // Emptying the file first keeps the tail of a longer predecessor from staying behind a shorter
    // one.
    const auto store = [memory](const QByteArray& bytes) {
        return ::ftruncate(memory, 0) == 0 &&
               ::pwrite(memory, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    };
    QVERIFY(store(base));
    // The undamaged file has to be accepted, or a reader that refuses everything would pass the
    // loop below.
    QVERIFY(GgufFile::readHeader(path, nullptr));

    const QuietGgml quiet;
    const AllocationProbe probe;
    // The fixed seed makes every run damage the files in the same way, so a failure can be
    // repeated.
    std::mt19937 random(20261105);
    // Gives a number from 0 to n - 1, and 0 for an empty range, where the remainder would divide
    // by zero.
    const auto below = [&](qsizetype n) { return n <= 0 ? 0 : qsizetype(random() % uint32_t(n)); };
    // Besides small numbers these are the edges where a count stops fitting a signed 32-bit, an
    // unsigned 32-bit or a signed 64-bit number, or overflows when multiplied by an element size.
    const uint64_t lengths[] = {0, 1, 255, 1ull << 31, 1ull << 32, 1ull << 62, ~0ull, ~0ull >> 1};
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes = base;
        // One to four changes on top of one another. The buffer may shrink on the way, so each
        // step looks at its current size.
        for (int m = 0, mutations = 1 + int(below(4)); m < mutations; ++m) {
            // The header is damaged; the file may end anywhere.
            const qsizetype at = below(std::min(bytes.size(), headerSize));
            switch (below(5)) {
            case 0: // flip a bit
                if (!bytes.isEmpty())
                    bytes[at] = char(bytes[at] ^ (1 << below(8)));
                break;
            case 1: // a random byte
                if (!bytes.isEmpty())
                    bytes[at] = char(below(256));
                break;
            case 2: // a count or length no file can hold
                // The eight bytes must lie inside the buffer; they may start anywhere, hence the
                // memcpy.
                if (at + 8 <= bytes.size()) {
                    const uint64_t length = lengths[below(std::size(lengths))];
                    std::memcpy(bytes.data() + at, &length, 8);
                }
                break;
            case 3: // cut a piece out
                // Takes out 1 to 16 bytes, after which all that follows is read at the wrong
                // place.
                bytes.remove(at, below(16) + 1);
                break;
            default: // cut short
                // Any length from 0 to the full size, so the file may also end up empty or stay as
                // it was.
                bytes.truncate(below(bytes.size() + 1));
            }
        }
        QVERIFY(store(bytes));
        QString error;
        const gguf_context_ptr read = GgufFile::readHeader(path, &error);
        // A refusal without a reason is a failure too.
        QVERIFY(read || !error.isEmpty());
        if (!read)
            continue;
        ++accepted;
        for (int64_t t = 0; t < gguf_get_n_tensors(read.get()); ++t) {
            // A header that is accepted may only describe tensors that end within the file, as a
            // reader of the data relies on these offsets.
            QVERIFY(gguf_get_data_offset(read.get()) + gguf_get_tensor_offset(read.get(), t) +
                        gguf_get_tensor_size(read.get(), t) <=
                    size_t(bytes.size()));
        }
    }
    // Nothing near what a count or length in the file claims.
    QVERIFY2(probe.largest() < 1024 * 1024, qPrintable(QString::number(probe.largest())));
    qInfo("%d of 20000 damaged files still read (only harmless changes); largest allocation %zu "
          "bytes",
          accepted, probe.largest());
}

QTEST_GUILESS_MAIN(GgufConversionTest)
#include "tst_ggufconversion.moc"
