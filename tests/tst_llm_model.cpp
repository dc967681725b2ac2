// The engine against a plain double-precision reference forward pass over
// the dequantised weights of tiny models written by the test (as the
// repositories ship them, converted to GGUF as a download converts them),
// for both architectures of the reference and the variants of their
// configs; prompts longer than a chunk; and GGUF files llama.cpp must refuse
// without harm.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "ConvertedModel.h"
#include "ProcessMemory.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "llm/engine/LlamaModel.h"
#include "llm/engine/LlamaSession.h"
#include "llm/engine/ZeroedMemory.h"
#include "llm/gguf/GgufConversion.h"
#include "llm/products/Bf16MatrixProduct.h"

Q_DECLARE_METATYPE(TinyModelShape)

namespace {

using Vector = std::vector<double>;

Vector matvec(const DenseMatrix& m, const Vector& x, const Vector& bias = {}) {
    Vector y(size_t(m.rows), 0.0);
    for (int r = 0; r < m.rows; ++r) {
        double total = bias.empty() ? 0.0 : bias[size_t(r)];
        for (int c = 0; c < m.cols; ++c)
            total += m.at(r, c) * x[size_t(c)];
        y[size_t(r)] = total;
    }
    return y;
}

// How llama.cpp multiplies by a stored matrix. A 4-bit one (groups of a
// multiple of 32, stored as Q4_1) takes 8-bit activations: per block of 32
// values one step, max |x| / 127, and the values rounded to whole steps of
// it (see q4_1Product). An f16 one (float weights stored so, and other quantisations,
// which the conversion dequantises to f16) takes f16 activations, a bf16
// one bf16 activations. The reference rounds the same way, so what it
// checks stays every other part of the pass.
enum class Storage { q4_1, f16, bf16, f32 };

Storage storageOf(const TinyModelShape& shape, bool quantized) {
    if (quantized)
        return shape.bits == 4 && shape.groupSize % 32 == 0 ? Storage::q4_1 : Storage::f16;
    if (shape.floatDType == "F16")
        return Storage::f16;
    return shape.floatDType == "BF16" ? Storage::bf16 : Storage::f32;
}

double toHalf(double value) {
    return double(float(qfloat16(float(value))));
}

double toBfloat16(double value) {
    const uint32_t bits = std::bit_cast<uint32_t>(float(value));
    return double(std::bit_cast<float>((bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000u));
}

// A 4-bit matrix times 8-bit activations as llama.cpp computes it, block of
// 32 by block: the codes' dot product scaled by both steps, plus the group's
// bias times the activations' sum, which the block keeps as an f16.
// `edgeMargin`: how close to half a step a rounding is too close to call.
Vector q4_1Product(const DenseMatrix& m, const Vector& x, bool& nearEdge, double edgeMargin) {
    const int blocks = m.cols / 32;
    std::vector<double> step(static_cast<size_t>(blocks)), sum(static_cast<size_t>(blocks));
    std::vector<int> codes(x.size());
    for (int b = 0; b < blocks; ++b) {
        double maximum = 0;
        for (int i = b * 32; i < (b + 1) * 32; ++i)
            maximum = std::max(maximum, std::fabs(x[size_t(i)]));
        const float d = float(maximum) / 127.0f;
        const float inverse = maximum > 0 ? 127.0f / float(maximum) : 0.0f;
        int total = 0;
        for (int i = b * 32; i < (b + 1) * 32; ++i) {
            const double steps = x[size_t(i)] * inverse;
            nearEdge = nearEdge || std::fabs(steps - std::floor(steps) - 0.5) < edgeMargin;
            codes[size_t(i)] = int(std::nearbyint(float(x[size_t(i)]) * inverse));
            total += codes[size_t(i)];
        }
        step[size_t(b)] = toHalf(d);
        sum[size_t(b)] = toHalf(d * float(total));
    }
    const int groups = m.cols / m.groupSize;
    Vector y(size_t(m.rows), 0.0);
    for (int r = 0; r < m.rows; ++r) {
        for (int b = 0; b < blocks; ++b) {
            const size_t g = size_t(r) * size_t(groups) + size_t(b * 32 / m.groupSize);
            const double scale = m.groupScales[g], bias = m.groupBiases[g];
            double dot = 0;
            for (int i = b * 32; i < (b + 1) * 32; ++i)
                dot += std::nearbyint((m.at(r, i) - bias) / scale) * codes[size_t(i)];
            y[size_t(r)] += scale * step[size_t(b)] * dot + bias * sum[size_t(b)];
        }
    }
    return y;
}

Vector rounded(const Vector& x, double (*round)(double)) {
    Vector y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = round(x[i]);
    return y;
}

// How a product's tokens run. A product over a batch of 32 or more tokens,
// by a matrix of at least 32 rows and columns, goes to PromptProductBackend:
// the weights widened to f32 (f16 ones keep their rounding), the activations
// as they are, and on processors with AVX-512 BF16 both then rounded to bf16
// (Bf16MatrixProduct). What follows such a batch (the output token's own products)
// meets activations with f32 rounding in them, where otherwise they are
// exact to a few ulps: its roundings are too close to call sooner.
enum class Pass { unbatched, batched, afterBatch };

bool runsOnBlas(const DenseMatrix& m, Pass pass) {
    return pass == Pass::batched && m.rows >= 32 && m.cols >= 32;
}

// Marks `nearEdge` when a rounding was too close to call.
Vector product(const TinyModelShape& shape, bool quantized, const DenseMatrix& m, const Vector& x,
               bool& nearEdge, const Vector& bias = {}, Pass pass = Pass::unbatched) {
    const Storage storage = storageOf(shape, quantized);
    if (runsOnBlas(m, pass)) {
        const bool inBf16 = Bf16MatrixProduct::isAvailable();
        DenseMatrix stored = m;
        for (double& w : stored.values) {
            if (storage == Storage::f16)
                w = toHalf(w);
            if (inBf16)
                w = toBfloat16(w);
        }
        return matvec(stored, inBf16 ? rounded(x, &toBfloat16) : x, bias);
    }
    switch (storage) {
    case Storage::q4_1: {
        Vector y = q4_1Product(m, x, nearEdge, pass == Pass::unbatched ? 2e-5 : 2e-3);
        for (size_t i = 0; i < bias.size(); ++i)
            y[i] += bias[i];
        return y;
    }
    case Storage::f16: {
        DenseMatrix stored = m;
        for (double& w : stored.values)
            w = toHalf(w);
        return matvec(stored, rounded(x, &toHalf), bias);
    }
    case Storage::bf16:
        return matvec(m, rounded(x, &toBfloat16), bias);
    case Storage::f32:
        break;
    }
    return matvec(m, x, bias);
}

Vector rmsNorm(const Vector& x, const Vector& weight, double eps) {
    double squares = 0;
    for (double v : x)
        squares += v * v;
    const double scale = 1.0 / std::sqrt(squares / double(x.size()) + eps);
    Vector y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = x[i] * scale * weight[i];
    return y;
}

// Rotation frequencies, with the llama3 rule: wavelengths beyond
// original/low are divided by the factor, those under original/high kept,
// and the band between interpolated.
Vector frequencies(const TinyModelShape& shape, int headDim) {
    Vector result;
    for (int i = 0; i < headDim / 2; ++i) {
        double f = std::pow(shape.ropeTheta, -2.0 * i / headDim);
        if (shape.llama3RopeScaling) {
            const double factor = 8, low = 1, high = 4, original = 64;
            const double wavelength = 2 * std::numbers::pi / f;
            if (wavelength > original / low) {
                f = f / factor;
            } else if (wavelength >= original / high) {
                const double t = (original / wavelength - low) / (high - low);
                f = (1 - t) * f / factor + t * f;
            }
        }
        result.push_back(f);
    }
    return result;
}

void rotate(double* v, int headDim, int position, const Vector& freqs) {
    const int half = headDim / 2;
    for (int i = 0; i < half; ++i) {
        const double angle = position * freqs[size_t(i)];
        const double a = v[i], b = v[i + half];
        v[i] = a * std::cos(angle) - b * std::sin(angle);
        v[i + half] = b * std::cos(angle) + a * std::sin(angle);
    }
}

// Full recomputation of every position's logits, no cache. `nearEdge`
// receives, per position, whether it or an earlier one (whose keys and
// values it reads) had an activation rounding too close to call. `batched`:
// the tokens run as batches of 32 or more (see runsOnBlas); the logits are
// still one token's product.
std::vector<Vector> referenceLogits(const TinyModelWriter& model, const std::vector<int>& tokens,
                                    std::vector<bool>& nearEdge, bool batched = false) {
    const Pass rows = batched ? Pass::batched : Pass::unbatched;
    const Pass outputRow = batched ? Pass::afterBatch : Pass::unbatched;
    const TinyModelShape& s = model.shape();
    const int hd = model.headDim();
    const int n = int(tokens.size());
    const Vector freqs = frequencies(s, hd);
    std::vector<Vector> x(tokens.size());
    // bool, not vector<bool>: products mark it through a reference.
    std::unique_ptr<bool[]> edge(new bool[tokens.size()]());
    for (int t = 0; t < n; ++t) {
        const DenseMatrix& e = model.embedding();
        x[size_t(t)].assign(e.values.begin() + tokens[size_t(t)] * e.cols,
                            e.values.begin() + (tokens[size_t(t)] + 1) * e.cols);
    }
    for (const TinyLayerWeights& layer : model.layers()) {
        std::vector<Vector> q(tokens.size()), k(tokens.size()), v(tokens.size());
        for (int t = 0; t < n; ++t) {
            const Vector h = rmsNorm(x[size_t(t)], layer.inputNorm, s.rmsNormEps);
            q[size_t(t)] = product(s, s.quantized, layer.q, h, edge[size_t(t)], layer.qBias, rows);
            k[size_t(t)] = product(s, s.quantized, layer.k, h, edge[size_t(t)], layer.kBias, rows);
            v[size_t(t)] = product(s, s.quantized, layer.v, h, edge[size_t(t)], layer.vBias, rows);
            for (int head = 0; head < s.heads; ++head)
                rotate(q[size_t(t)].data() + head * hd, hd, t, freqs);
            for (int head = 0; head < s.kvHeads; ++head)
                rotate(k[size_t(t)].data() + head * hd, hd, t, freqs);
            // The cache holds keys and values as f16; queries meet them so.
            q[size_t(t)] = rounded(q[size_t(t)], &toHalf);
            k[size_t(t)] = rounded(k[size_t(t)], &toHalf);
            v[size_t(t)] = rounded(v[size_t(t)], &toHalf);
        }
        for (int t = 0; t < n; ++t) {
            Vector attended(size_t(s.heads * hd), 0.0);
            for (int head = 0; head < s.heads; ++head) {
                const int group = head / (s.heads / s.kvHeads);
                // llama.cpp's attention for up to 63 prompt tokens: the
                // softmax as it goes, the values summed in f16.
                double maximum = -INFINITY, sum = 0;
                Vector weighted(size_t(hd), 0.0);
                for (int j = 0; j <= t; ++j) {
                    double dot = 0;
                    for (int d = 0; d < hd; ++d)
                        dot += q[size_t(t)][size_t(head * hd + d)] *
                               k[size_t(j)][size_t(group * hd + d)];
                    const float score = float(dot) * float(1.0 / std::sqrt(double(hd)));
                    float rescale = 1.0f, share = 1.0f;
                    if (score > maximum) {
                        rescale = std::exp(float(maximum - score));
                        maximum = score;
                        for (double& w : weighted)
                            w = toHalf(float(w) * rescale);
                    } else {
                        share = std::exp(float(score - maximum));
                    }
                    for (int d = 0; d < hd; ++d)
                        weighted[size_t(d)] =
                            toHalf(float(weighted[size_t(d)]) +
                                   float(v[size_t(j)][size_t(group * hd + d)]) * share);
                    sum = float(sum) * rescale + share;
                }
                for (int d = 0; d < hd; ++d)
                    attended[size_t(head * hd + d)] = weighted[size_t(d)] / sum;
            }
            const Vector o =
                product(s, s.quantized, layer.o, attended, edge[size_t(t)], layer.oBias, rows);
            for (size_t i = 0; i < o.size(); ++i)
                x[size_t(t)][i] += o[i];
            // The last layer's feed-forward runs for the output token alone.
            const Pass feedForward = &layer == &model.layers().back() ? outputRow : rows;
            const Vector h = rmsNorm(x[size_t(t)], layer.postAttentionNorm, s.rmsNormEps);
            const Vector gate =
                product(s, s.quantized, layer.gate, h, edge[size_t(t)], {}, feedForward);
            const Vector up =
                product(s, s.quantized, layer.up, h, edge[size_t(t)], {}, feedForward);
            Vector act(gate.size());
            for (size_t i = 0; i < gate.size(); ++i)
                act[i] = gate[i] / (1 + std::exp(-gate[i])) * up[i];
            const Vector down =
                product(s, s.quantized, layer.down, act, edge[size_t(t)], {}, feedForward);
            for (size_t i = 0; i < down.size(); ++i)
                x[size_t(t)][i] += down[i];
        }
    }
    std::vector<Vector> logits;
    const bool quantizedOutput = s.quantized && (!s.tiedEmbeddings || s.quantizedEmbeddings);
    for (int t = 0; t < n; ++t)
        logits.push_back(product(s, quantizedOutput, model.outputLayer(),
                                 rmsNorm(x[size_t(t)], model.finalNorm(), s.rmsNormEps),
                                 edge[size_t(t)], {}, outputRow));
    nearEdge.assign(tokens.size(), false);
    for (int t = 0; t < n; ++t)
        nearEdge[size_t(t)] = edge[size_t(t)] || (t > 0 && nearEdge[size_t(t - 1)]);
    return logits;
}

std::vector<int> someTokens(int count, int vocab, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int> tokens;
    for (int i = 0; i < count; ++i)
        tokens.push_back(int(random() % uint32_t(vocab)));
    return tokens;
}

// Largest difference, relative to the size of the reference logits.
double relativeError(const float* actual, const Vector& expected) {
    double scale = 1, worst = 0;
    for (double e : expected)
        scale = std::max(scale, std::fabs(e));
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    return worst / scale;
}

// Logits against expected ones: within `tight`, or, at positions where the
// reference met an 8-bit activation on a rounding edge (the engine's float
// value and the reference's double one may then round to neighbouring
// steps), within the effect of such a step.
class LogitsCheck {
public:
    LogitsCheck(double tight, const std::vector<bool>& nearEdge)
        : m_tight(tight), m_nearEdge(nearEdge) {}
    bool add(double error, int position) const {
        return error < (m_nearEdge[size_t(position)] ? 2e-2 : m_tight);
    }

private:
    double m_tight;
    const std::vector<bool>& m_nearEdge;
};

// Worst logit difference allowed, relative to the largest logit. The 4-bit
// models agree to about 5e-4; f16 products of a few tokens at once sum in
// another order than the reference.
constexpr double kTolerance = 3e-3;
// After a batch whose products ran in bf16: the engine rounds activations it
// holds in f32, the reference ones it holds in double, and now and then the
// two round to neighbouring bf16 values, each such step moving a product by
// up to 2⁻⁸ of one of its terms.
constexpr double kBf16Tolerance = 1e-2;

double batchedTolerance() {
    return Bf16MatrixProduct::isAvailable() ? kBf16Tolerance : kTolerance;
}

TinyModelShape withChanges(std::function<void(TinyModelShape&)> change) {
    TinyModelShape shape;
    change(shape);
    return shape;
}

} // namespace

class LlmModelTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void logitsMatchReference_data();
    void logitsMatchReference();
    void promptLongerThanAChunk();
    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();
    void perLayerEmbeddingsAreReadRowByRow();
    void bf16ProductsAreRightToTheirRounding_data();
    void bf16ProductsAreRightToTheirRounding();
    void zeroingLeavesOnlyTheSpan_data();
    void zeroingLeavesOnlyTheSpan();
    void contextRoomTakesMemoryAsItFills();
    void promptProductsWidenNoWholeWeight();
};

void LlmModelTest::logitsMatchReference_data() {
    QTest::addColumn<TinyModelShape>("shape");
    QTest::newRow("qwen2 tied, quantised embeddings, f16 scales, group 32") << TinyModelShape{};
    QTest::newRow("qwen2 untied, bf16 scales, group 64, float embeddings")
        << withChanges([](TinyModelShape& s) {
               s.tiedEmbeddings = false;
               s.groupSize = 64;
               s.scaleDType = "BF16";
               s.quantizedEmbeddings = false;
               s.floatDType = "BF16";
           });
    QTest::newRow("llama, llama3 rope scaling, head_dim 24, one kv head, bf16")
        << withChanges([](TinyModelShape& s) {
               s.modelType = "llama";
               s.llama3RopeScaling = true;
               s.ropeTheta = 500000;
               s.headDim = 24;
               s.kvHeads = 1;
               s.scaleDType = "BF16";
               s.rmsNormEps = 1e-5;
           });
    QTest::newRow("llama untied, attention bias, tie flag left out")
        << withChanges([](TinyModelShape& s) {
               s.modelType = "llama";
               s.tiedEmbeddings = false;
               s.writeTieFlag = false;
               s.attentionBias = true;
           });
    QTest::newRow("llama float weights, full multi-head") << withChanges([](TinyModelShape& s) {
        s.modelType = "llama";
        s.quantized = false;
        s.kvHeads = 4;
        s.floatDType = "F16";
    });
    QTest::newRow("qwen2 in three shards") << withChanges([](TinyModelShape& s) { s.shards = 3; });
    QTest::newRow("qwen2 8-bit") << withChanges([](TinyModelShape& s) { s.bits = 8; });
    QTest::newRow("qwen2 group 128") << withChanges([](TinyModelShape& s) {
        s.hiddenSize = 128;
        s.intermediateSize = 256;
        s.groupSize = 128;
    });
    QTest::newRow("qwen2 group 512, 2-bit") << withChanges([](TinyModelShape& s) {
        s.hiddenSize = 512;
        s.intermediateSize = 512;
        s.heads = 8;
        s.groupSize = 512;
        s.bits = 2;
        s.layers = 1;
    });
}

// The next token's logits after prompts of several lengths, each in a
// fresh session (the prompt in one go) and in one session that runs them
// one after another (each from the previous one's cache).
void LlmModelTest::logitsMatchReference() {
    QFETCH(TinyModelShape, shape);
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = ConvertedModel::load(writer, dir.path());
    QVERIFY(model);
    QCOMPARE(model->vocabularySize(), shape.vocabSize);

    const std::vector<int> tokens = someTokens(37, shape.vocabSize, 5);
    // The growing session runs batches of under 32 tokens; a fresh one of
    // 32 or more runs as one batch.
    std::vector<bool> nearEdge, nearEdgeBatched;
    const std::vector<Vector> expected = referenceLogits(writer, tokens, nearEdge);
    const std::vector<Vector> expectedBatched =
        referenceLogits(writer, tokens, nearEdgeBatched, /*batched=*/true);
    const LogitsCheck check(kTolerance, nearEdge);
    const LogitsCheck checkBatched(batchedTolerance(), nearEdgeBatched);
    LlamaSession growing(model);
    QString error;
    for (int length : {1, 2, 9, 20, 36, 37}) {
        const std::span<const int> prompt = std::span(tokens).first(size_t(length));
        LlamaSession fresh(model);
        QVERIFY2(fresh.start(prompt, 0, &error), qPrintable(error));
        QVERIFY2(growing.start(prompt, 0, &error), qPrintable(error));
        for (LlamaSession* session : {&fresh, &growing}) {
            const bool batched = session == &fresh && length >= 32;
            const std::span<const float> logits = session->logits();
            QCOMPARE(logits.size(), size_t(shape.vocabSize));
            const double err = relativeError(
                logits.data(), (batched ? expectedBatched : expected)[size_t(length - 1)]);
            QVERIFY2((batched ? checkBatched : check).add(err, length - 1),
                     qPrintable(QStringLiteral("%1 tokens, %2 session: error %3")
                                    .arg(length)
                                    .arg(session == &fresh ? "fresh" : "growing")
                                    .arg(err)));
        }
    }
}

// A prompt of more than one chunk continues its cache from chunk to chunk.
void LlmModelTest::promptLongerThanAChunk() {
    TinyModelShape shape;
    shape.layers = 1;
    const int length = LlamaSession::kChunkTokens + 90;
    shape.maxPositions = length + 128;
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = ConvertedModel::load(writer, dir.path());
    QVERIFY(model);
    const std::vector<int> tokens = someTokens(length, shape.vocabSize, 3);
    std::vector<bool> nearEdge;
    const std::vector<Vector> expected =
        referenceLogits(writer, tokens, nearEdge, /*batched=*/true);
    LlamaSession session(model);
    QString error;
    QVERIFY2(session.start(tokens, 0, &error), qPrintable(error));
    QCOMPARE(session.length(), length);
    const double err = relativeError(session.logits().data(), expected.back());
    QVERIFY2(LogitsCheck(batchedTolerance(), nearEdge).add(err, length - 1),
             qPrintable(QString::number(err)));
}

void LlmModelTest::damagedFilesAreRefused_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expected"); // how the reason begins
    QTest::newRow("no file") << "remove"
                             << "找不到模型文件 model.gguf";
    QTest::newRow("not a GGUF") << "garbage"
                                << "无法加载模型文件 model.gguf";
    QTest::newRow("cut short") << "truncate"
                               << "无法加载模型文件 model.gguf";
    QTest::newRow("empty") << "empty"
                           << "无法加载模型文件 model.gguf";
    QTest::newRow("an architecture llama.cpp does not know") << "architecture"
                                                             << "无法加载模型文件 model.gguf";
}

// A model file damaged on disk is refused with a reason; nothing crashes.
void LlmModelTest::damagedFilesAreRefused() {
    QFETCH(QString, damage);
    QFETCH(QString, expected);
    const TinyModelWriter writer{TinyModelShape{}};
    QTemporaryDir dir;
    QVERIFY(ConvertedModel::load(writer, dir.path()));
    const QString path = GgufConversion::ggufPath(dir.path());
    QByteArray bytes = TestFiles::read(path);
    if (damage == "remove") {
        QVERIFY(QFile::remove(path));
    } else if (damage == "garbage") {
        TestFiles::write(path, QByteArray(4096, '\x5a'));
    } else if (damage == "truncate") {
        TestFiles::write(path, bytes.left(bytes.size() - 1000));
    } else if (damage == "empty") {
        TestFiles::write(path, QByteArray());
    } else if (damage == "architecture") {
        // The architecture's name is a metadata string; another of the same length.
        const int at = bytes.indexOf("qwen2");
        QVERIFY(at > 0);
        bytes.replace(at, 5, "qwen9");
        TestFiles::write(path, bytes);
    }
    QString error;
    QVERIFY(!LlamaModel::load(path, &error));
    QVERIFY2(error.startsWith(expected), qPrintable(error));
}

// Bytes of `path` this process has mapped into memory.
qint64 residentBytesOf(const QString& path) {
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    qint64 total = 0;
    bool inTarget = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (!line.isEmpty() && !line.contains(':'))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-')) // a mapping's heading
            inTarget = fields.size() >= 6 && fields.back() == target;
        else if (inTarget && fields.value(0) == "Rss:")
            total += fields.value(1).toLongLong() * 1024;
    }
    return total;
}

// Gemma 4's per-layer embedding table, most of this model's file, stays on
// disk when the model loads: its rows are read as tokens need them.
void LlmModelTest::perLayerEmbeddingsAreReadRowByRow() {
    TinyModelShape shape = tinyGemmaShape(QStringLiteral("gemma4"));
    shape.vocabSize = 16384;
    shape.perLayerInput = 64;
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = ConvertedModel::load(writer, dir.path());
    QVERIFY(model);
    const QString path = GgufConversion::ggufPath(dir.path());
    const qint64 fileSize = QFileInfo(path).size();
    const qint64 resident = residentBytesOf(path);
    QVERIFY2(resident >= 0 && resident < fileSize / 2,
             qPrintable(QStringLiteral("%1 of %2 bytes in memory").arg(resident).arg(fileSize)));
    LlamaSession session(model);
    QString error;
    QVERIFY2(session.start(someTokens(4, shape.vocabSize, 9), 0, &error), qPrintable(error));
}

namespace {

// Weights for the bf16 product as a prompt's products hand them over: f32
// rows, ggml's Q4_1 blocks, or blocks of another layout that only a widening
// function of their own reads. `values` holds what each stands for.
struct StoredWeights {
    std::vector<std::uint8_t> bytes;
    std::vector<double> values; // n × k
    Bf16MatrixProduct::Weights weights;
};

// A layout of our own: a float scale, then 32 signed bytes.
constexpr int kScaledBlockValues = 32;
constexpr std::size_t kScaledBlockBytes = sizeof(float) + kScaledBlockValues;

void widenScaledBlocks(const void* blocks, float* values, std::int64_t count) {
    const auto* block = static_cast<const std::uint8_t*>(blocks);
    for (std::int64_t i = 0; i < count; i += kScaledBlockValues, block += kScaledBlockBytes) {
        float scale;
        std::memcpy(&scale, block, sizeof scale);
        for (int j = 0; j < kScaledBlockValues; ++j)
            values[i + j] = scale * float(std::int8_t(block[sizeof(float) + j]));
    }
}

// `padding` more values (f32) or blocks (the others) at the end of every row.
StoredWeights storedWeights(const QString& format, int n, int k, int padding,
                            std::mt19937& random) {
    using Format = Bf16MatrixProduct::Weights::Format;
    StoredWeights stored;
    stored.values.resize(std::size_t(n) * k);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto put = [&](std::size_t at, const void* data, std::size_t size) {
        std::memcpy(stored.bytes.data() + at, data, size);
    };
    if (format == QLatin1String("f32")) {
        const std::size_t rowBytes = std::size_t(k + padding) * sizeof(float);
        stored.bytes.resize(n * rowBytes);
        for (int row = 0; row < n; ++row) {
            for (int i = 0; i < k + padding; ++i) {
                const float v = value(random);
                put(row * rowBytes + i * sizeof(float), &v, sizeof v);
                if (i < k)
                    stored.values[std::size_t(row) * k + i] = v;
            }
        }
        stored.weights = {.format = Format::f32, .rowBytes = rowBytes};
    } else if (format == QLatin1String("q4_1")) {
        constexpr std::size_t blockBytes = 20;
        const std::size_t rowBytes = std::size_t(k / 32 + padding) * blockBytes;
        stored.bytes.resize(n * rowBytes);
        std::generate(stored.bytes.begin(), stored.bytes.end(), [&] { return byte(random); });
        for (int row = 0; row < n; ++row) {
            for (int block = 0; block < k / 32 + padding; ++block) {
                const std::size_t at = row * rowBytes + block * blockBytes;
                const qfloat16 d(std::abs(value(random)) / 4), m(value(random) / 8);
                put(at, &d, sizeof d);
                put(at + 2, &m, sizeof m);
                for (int j = 0; j < 16 && block < k / 32; ++j) {
                    const std::uint8_t codes = stored.bytes[at + 4 + j];
                    double* out = &stored.values[std::size_t(row) * k + block * 32];
                    out[j] = (codes & 0x0f) * double(float(d)) + double(float(m));
                    out[j + 16] = (codes >> 4) * double(float(d)) + double(float(m));
                }
            }
        }
        stored.weights = {.format = Format::q4_1,
                          .rowBytes = rowBytes,
                          .blockValues = 32,
                          .blockBytes = blockBytes};
    } else {
        const std::size_t rowBytes =
            std::size_t(k / kScaledBlockValues + padding) * kScaledBlockBytes;
        stored.bytes.resize(n * rowBytes);
        std::generate(stored.bytes.begin(), stored.bytes.end(), [&] { return byte(random); });
        for (int row = 0; row < n; ++row) {
            for (int block = 0; block < k / kScaledBlockValues + padding; ++block) {
                const std::size_t at = row * rowBytes + block * kScaledBlockBytes;
                const float scale = value(random) / 128;
                put(at, &scale, sizeof scale);
                for (int j = 0; j < kScaledBlockValues && block < k / kScaledBlockValues; ++j)
                    stored.values[std::size_t(row) * k + block * kScaledBlockValues + j] =
                        double(scale) * std::int8_t(stored.bytes[at + sizeof(float) + j]);
            }
        }
        stored.weights = {.format = Format::blocks,
                          .rowBytes = rowBytes,
                          .blockValues = kScaledBlockValues,
                          .blockBytes = kScaledBlockBytes,
                          .toFloat = &widenScaledBlocks};
    }
    stored.weights.data = stored.bytes.data();
    return stored;
}

} // namespace

void LlmModelTest::bf16ProductsAreRightToTheirRounding_data() {
    QTest::addColumn<QString>("format"); // the weights' (B's) storage
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("padding"); // extra values or blocks at the end of every row
    QTest::addColumn<int>("threads");
    QTest::newRow("a prompt's chunk, whole tiles") << "f32" << 96 << 64 << 512 << 0 << 4;
    QTest::newRow("ragged rows and columns, odd k") << "f32" << 37 << 45 << 99 << 0 << 3;
    QTest::newRow("k over several packed blocks") << "f32" << 25 << 33 << 1201 << 0 << 2;
    QTest::newRow("rows longer than the product") << "f32" << 13 << 40 << 70 << 7 << 4;
    QTest::newRow("one of each") << "f32" << 1 << 1 << 1 << 0 << 1;
    QTest::newRow("a column short of a tile, many threads") << "f32" << 200 << 31 << 64 << 3 << 8;
    QTest::newRow("more threads than pieces") << "f32" << 12 << 32 << 32 << 0 << 16;
    QTest::newRow("Q4_1, over two packed blocks") << "q4_1" << 96 << 64 << 1056 << 0 << 4;
    QTest::newRow("Q4_1, ragged, rows longer") << "q4_1" << 37 << 45 << 160 << 1 << 3;
    QTest::newRow("Q4_1, one block") << "q4_1" << 1 << 1 << 32 << 0 << 1;
    QTest::newRow("other blocks, widened by their function")
        << "blocks" << 25 << 33 << 544 << 1 << 2;
}

// C = A·Bᵀ against sums in double: every element within what rounding both
// operands to bf16 can move it, so a misplaced row, column, pair of k or
// nibble (which moves it by about the whole sum) fails.
void LlmModelTest::bf16ProductsAreRightToTheirRounding() {
    if (!Bf16MatrixProduct::isAvailable())
        QSKIP("this processor has no AVX-512 BF16");
    QFETCH(QString, format);
    QFETCH(int, m);
    QFETCH(int, n);
    QFETCH(int, k);
    QFETCH(int, padding);
    QFETCH(int, threads);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const int lda = k + padding, ldc = n + padding;
    std::vector<float> a(std::size_t(m) * lda);
    std::generate(a.begin(), a.end(), [&] { return value(random); });
    const StoredWeights b = storedWeights(format, n, k, padding, random);
    const float untouched = 12345.0f;
    std::vector<float> c(std::size_t(m) * ldc, untouched);
    for (int round = 0; round < 2; ++round) // the second from reused buffers and threads
        Bf16MatrixProduct::instance().multiply(m, n, k, a.data(), lda, b.weights, c.data(), ldc,
                                               threads);
    for (int row = 0; row < m; ++row) {
        for (int column = 0; column < ldc; ++column) {
            const float got = c[std::size_t(row) * ldc + column];
            if (column >= n) {
                QCOMPARE(got, untouched);
                continue;
            }
            double sum = 0, magnitude = 0;
            for (int i = 0; i < k; ++i) {
                const double product =
                    double(a[std::size_t(row) * lda + i]) * b.values[std::size_t(column) * k + i];
                sum += product;
                magnitude += std::abs(product);
            }
            // Each operand within 2⁻⁹ of itself: a product within about 2⁻⁸.
            QVERIFY2(std::abs(got - sum) <= magnitude / 128 + 1e-5,
                     qPrintable(QStringLiteral("C[%1][%2] = %3, exact %4")
                                    .arg(row)
                                    .arg(column)
                                    .arg(got)
                                    .arg(sum)));
        }
    }
}

void LlmModelTest::zeroingLeavesOnlyTheSpan_data() {
    QTest::addColumn<qint64>("offset"); // from a page boundary
    QTest::addColumn<qint64>("size");
    constexpr qint64 megabyte = 1 << 20;
    QTest::newRow("a few bytes inside a page") << qint64(5) << qint64(100);
    QTest::newRow("at the threshold, ragged ends")
        << qint64(3) << qint64(ZeroedMemory::kReleaseAbove);
    QTest::newRow("just over it, ragged ends")
        << qint64(4093) << qint64(ZeroedMemory::kReleaseAbove + 5);
    QTest::newRow("whole pages") << qint64(0) << 64 * megabyte;
    QTest::newRow("many pages, ragged both ends") << qint64(1000) << 64 * megabyte + 777;
}

// Every byte of the span reads zero afterwards and none beside it changes;
// a large span hands its pages back.
void LlmModelTest::zeroingLeavesOnlyTheSpan() {
    QFETCH(qint64, offset);
    QFETCH(qint64, size);
    constexpr std::size_t page = 4096;
    constexpr std::size_t margin = 2 * page;
    const std::size_t total = (std::size_t(offset + size) + 2 * margin + page - 1) / page * page;
    const std::unique_ptr<std::byte, decltype(&std::free)> buffer(
        static_cast<std::byte*>(std::aligned_alloc(page, total)), &std::free);
    QVERIFY(buffer);
    std::memset(buffer.get(), 0xa5, total);
    std::byte* const span = buffer.get() + margin + offset;
    const qint64 before = ProcessMemory::statusBytes("RssAnon");
    ZeroedMemory::zero(span, std::size_t(size));
    const qint64 released = before - ProcessMemory::statusBytes("RssAnon");

    const auto firstNot = [](const std::byte* from, const std::byte* to, std::byte value) {
        return std::find_if(from, to, [value](std::byte b) { return b != value; }) - from;
    };
    QCOMPARE(firstNot(span, span + size, std::byte{0}), size);
    QCOMPARE(firstNot(buffer.get(), span, std::byte{0xa5}), span - buffer.get());
    const std::byte* const end = buffer.get() + total;
    QCOMPARE(firstNot(span + size, end, std::byte{0xa5}), end - (span + size));
    if (size > 8 * qint64(ZeroedMemory::kReleaseAbove))
        QVERIFY2(released > size / 2,
                 qPrintable(QStringLiteral("%1 bytes released").arg(released)));
}

// A context is sized for the prompt, a reply and a next turn; llama.cpp
// clears its cache as it makes it, and the room must not become resident
// memory before the conversation uses it.
void LlmModelTest::contextRoomTakesMemoryAsItFills() {
    TinyModelShape shape;
    shape.hiddenSize = 256;
    shape.intermediateSize = 256;
    shape.kvHeads = 4;
    shape.maxPositions = 65536;
    QTemporaryDir dir;
    auto model = ConvertedModel::load(shape, dir.path());
    QVERIFY(model);
    // Two layers of keys and values, 4 heads of 64, f16.
    const qint64 cacheBytes = qint64(shape.maxPositions) * shape.layers * 2 * 256 * 2;
    const qint64 before = ProcessMemory::statusBytes("RssAnon");
    LlamaSession session(model);
    QString error;
    QVERIFY2(session.start(someTokens(8, shape.vocabSize, 4), shape.maxPositions / 2, &error),
             qPrintable(error));
    QCOMPARE(session.roomLeft(), shape.maxPositions - 8);
    const qint64 grown = ProcessMemory::statusBytes("RssAnon") - before;
    QVERIFY2(grown < cacheBytes / 4,
             qPrintable(QStringLiteral("%1 MB for a %2 MB cache holding 8 positions")
                            .arg(grown >> 20)
                            .arg(cacheBytes >> 20)));
}

// A prompt's products read the quantised weights as stored and widen them a
// block or a slab at a time: no f32 copy of a whole weight (64 MB for this
// model's feed-forward matrices) stays in memory after the prompt.
void LlmModelTest::promptProductsWidenNoWholeWeight() {
    TinyModelShape shape;
    shape.hiddenSize = 1024;
    shape.intermediateSize = 16384;
    shape.layers = 2; // the last runs its feed-forward for the output token alone
    QTemporaryDir dir;
    auto model = ConvertedModel::load(shape, dir.path());
    QVERIFY(model);
    const qint64 widenedWeightBytes = qint64(shape.hiddenSize) * shape.intermediateSize * 4;
    const qint64 before = ProcessMemory::statusBytes("RssAnon");
    LlamaSession session(model);
    QString error;
    QVERIFY2(session.start(someTokens(64, shape.vocabSize, 6), 0, &error), qPrintable(error));
    const qint64 grown = ProcessMemory::statusBytes("RssAnon") - before;
    QVERIFY2(grown < widenedWeightBytes / 2,
             qPrintable(QStringLiteral("%1 MB after a 64-token prompt; a widened weight is %2 MB")
                            .arg(grown >> 20)
                            .arg(widenedWeightBytes >> 20)));
}

QTEST_GUILESS_MAIN(LlmModelTest)
#include "tst_llm_model.moc"
