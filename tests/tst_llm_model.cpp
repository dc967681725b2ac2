// The decoder against a plain double-precision reference forward pass over
// the dequantised weights of tiny models written by the test, for both
// architectures and both kernel builds; the KV cache against recomputation;
// prompts in one go against token by token; and loading errors.
#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "SafeTensorsWriter.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "llm/DecoderModel.h"
#include "llm/ThreadPool.h"
#include "llm/kernels/QuantKernels.h"
#include "llm/kernels/QuantizedActivations.h"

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

// The runtime multiplies 4-bit matrices (columns a multiple of 64, groups of
// a multiple of 32) by 8-bit activations: per block of 32 values one scale,
// max |x| / 127, and the values rounded to whole steps of it. The reference
// rounds the same way, so what it checks stays every other part of the pass.
bool usesInt8Activations(const TinyModelShape& shape, bool quantized, int cols) {
    return quantized && shape.bits == 4 && cols % 64 == 0 && shape.groupSize % 32 == 0;
}

Vector quantizedActivations(const Vector& x, bool& nearEdge) {
    Vector y(x.size());
    for (size_t b = 0; b < x.size(); b += 32) {
        double maximum = 0;
        for (size_t i = b; i < b + 32; ++i)
            maximum = std::max(maximum, std::fabs(x[i]));
        const float scale = float(maximum) / 127.0f;
        const float inverse = maximum > 0 ? 127.0f / float(maximum) : 0.0f;
        for (size_t i = b; i < b + 32; ++i) {
            const double steps = x[i] * inverse;
            nearEdge = nearEdge || std::fabs(steps - std::floor(steps) - 0.5) < 2e-5;
            y[i] = double(scale) * std::nearbyint(float(x[i]) * inverse);
        }
    }
    return y;
}

// Marks `nearEdge` when a rounding was too close to call.
Vector product(const TinyModelShape& shape, bool quantized, const DenseMatrix& m, const Vector& x,
               bool& nearEdge, const Vector& bias = {}) {
    if (!usesInt8Activations(shape, quantized, m.cols))
        return matvec(m, x, bias);
    return matvec(m, quantizedActivations(x, nearEdge), bias);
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
// values it reads) had an activation rounding too close to call.
std::vector<Vector> referenceLogits(const TinyModelWriter& model, const std::vector<int>& tokens,
                                    std::vector<bool>& nearEdge) {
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
            q[size_t(t)] = product(s, s.quantized, layer.q, h, edge[size_t(t)], layer.qBias);
            k[size_t(t)] = product(s, s.quantized, layer.k, h, edge[size_t(t)], layer.kBias);
            v[size_t(t)] = product(s, s.quantized, layer.v, h, edge[size_t(t)], layer.vBias);
            for (int head = 0; head < s.heads; ++head)
                rotate(q[size_t(t)].data() + head * hd, hd, t, freqs);
            for (int head = 0; head < s.kvHeads; ++head)
                rotate(k[size_t(t)].data() + head * hd, hd, t, freqs);
        }
        for (int t = 0; t < n; ++t) {
            Vector attended(size_t(s.heads * hd), 0.0);
            for (int head = 0; head < s.heads; ++head) {
                const int group = head / (s.heads / s.kvHeads);
                Vector scores;
                for (int j = 0; j <= t; ++j) {
                    double dot = 0;
                    for (int d = 0; d < hd; ++d)
                        dot += q[size_t(t)][size_t(head * hd + d)] *
                               k[size_t(j)][size_t(group * hd + d)];
                    scores.push_back(dot / std::sqrt(double(hd)));
                }
                const double maximum = *std::max_element(scores.begin(), scores.end());
                double sum = 0;
                for (double& sc : scores)
                    sum += (sc = std::exp(sc - maximum));
                for (int j = 0; j <= t; ++j) {
                    for (int d = 0; d < hd; ++d)
                        attended[size_t(head * hd + d)] +=
                            scores[size_t(j)] / sum * v[size_t(j)][size_t(group * hd + d)];
                }
            }
            const Vector o =
                product(s, s.quantized, layer.o, attended, edge[size_t(t)], layer.oBias);
            for (size_t i = 0; i < o.size(); ++i)
                x[size_t(t)][i] += o[i];
            const Vector h = rmsNorm(x[size_t(t)], layer.postAttentionNorm, s.rmsNormEps);
            const Vector gate = product(s, s.quantized, layer.gate, h, edge[size_t(t)]);
            const Vector up = product(s, s.quantized, layer.up, h, edge[size_t(t)]);
            Vector act(gate.size());
            for (size_t i = 0; i < gate.size(); ++i)
                act[i] = gate[i] / (1 + std::exp(-gate[i])) * up[i];
            const Vector down = product(s, s.quantized, layer.down, act, edge[size_t(t)]);
            for (size_t i = 0; i < down.size(); ++i)
                x[size_t(t)][i] += down[i];
        }
    }
    std::vector<Vector> logits;
    const bool quantizedOutput = s.quantized && (!s.tiedEmbeddings || s.quantizedEmbeddings);
    for (int t = 0; t < n; ++t)
        logits.push_back(product(s, quantizedOutput, model.outputLayer(),
                                 rmsNorm(x[size_t(t)], model.finalNorm(), s.rmsNormEps),
                                 edge[size_t(t)]));
    nearEdge.assign(tokens.size(), false);
    for (int t = 0; t < n; ++t)
        nearEdge[size_t(t)] = edge[size_t(t)] || (t > 0 && nearEdge[size_t(t - 1)]);
    return logits;
}

// Gemma shapes: window 4, so a few tokens reach past it.
TinyModelShape gemmaShape(const QString& modelType) {
    TinyModelShape shape;
    shape.modelType = modelType;
    shape.headDim = 16;
    shape.layers = 4;
    if (modelType == "gemma3") {
        shape.nested = true;
        shape.slidingLayers = {true, false, true, false};
        shape.ropeLinearFactor = 8;
    } else if (modelType == "gemma4") {
        shape.useGemma4Layers();
        shape.doubleWideMlp = true;
        shape.kvHeads = 1;
    }
    return shape;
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
// reference met an 8-bit activation on a rounding edge (the runtime's float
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

TinyModelShape withChanges(std::function<void(TinyModelShape&)> change) {
    TinyModelShape shape;
    change(shape);
    return shape;
}

class KernelChoice {
public:
    explicit KernelChoice(bool portable) { setPortableKernelsForced(portable); }
    ~KernelChoice() { setPortableKernelsForced(false); }
};

} // namespace

class LlmModelTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void logitsMatchReference_data();
    void logitsMatchReference();
    void cacheMatchesRecomputation_data();
    void cacheMatchesRecomputation();
    void longPromptAcrossBlocksAndChunks();
    void kernelBuildsAgree_data();
    void kernelBuildsAgree();
    void cancellationBetweenPromptChunks();
    void lastTokenLogitsAreTheLastRow();
    void tokensOutsideTheVocabularyAndContextAreRefused();
    void loadErrors_data();
    void loadErrors();
    void unsupportedArchitecture();
    void gemmaCacheChunksAndSteps_data();
    void gemmaCacheChunksAndSteps();
    void gemmaConfigAgainstWeights_data();
    void gemmaConfigAgainstWeights();
    void threadPoolRunsEveryTaskOnce();
    void repackedWeightsAreHeldOnce();

private:
    std::unique_ptr<DecoderModel> writeAndLoad(const TinyModelWriter& writer, QTemporaryDir& dir);
};

std::unique_ptr<DecoderModel> LlmModelTest::writeAndLoad(const TinyModelWriter& writer,
                                                         QTemporaryDir& dir) {
    if (!writer.write(dir.path()))
        return nullptr;
    QString error;
    auto model = DecoderModel::load(dir.path(), &error);
    if (!model)
        qWarning() << "load failed:" << error;
    return model;
}

void LlmModelTest::logitsMatchReference_data() {
    QTest::addColumn<TinyModelShape>("shape");
    QTest::addColumn<bool>("portable");
    const QList<QPair<const char*, TinyModelShape>> shapes{
        {"qwen2 tied, quantised embeddings, f16 scales, group 32", TinyModelShape{}},
        {"qwen2 untied, bf16 scales, group 64, float embeddings",
         withChanges([](TinyModelShape& s) {
             s.tiedEmbeddings = false;
             s.groupSize = 64;
             s.scaleDType = "BF16";
             s.quantizedEmbeddings = false;
             s.floatDType = "BF16";
         })},
        {"llama, llama3 rope scaling, head_dim 24, one kv head, bf16",
         withChanges([](TinyModelShape& s) {
             s.modelType = "llama";
             s.llama3RopeScaling = true;
             s.ropeTheta = 500000;
             s.headDim = 24;
             s.kvHeads = 1;
             s.scaleDType = "BF16";
             s.rmsNormEps = 1e-5;
         })},
        {"llama untied, attention bias, tie flag left out", withChanges([](TinyModelShape& s) {
             s.modelType = "llama";
             s.tiedEmbeddings = false;
             s.writeTieFlag = false;
             s.attentionBias = true;
         })},
        {"llama float weights, full multi-head", withChanges([](TinyModelShape& s) {
             s.modelType = "llama";
             s.quantized = false;
             s.kvHeads = 4;
             s.floatDType = "F16";
         })},
        {"qwen2 in three shards", withChanges([](TinyModelShape& s) { s.shards = 3; })},
        {"qwen2 8-bit", withChanges([](TinyModelShape& s) { s.bits = 8; })},
        {"qwen2 group 128", withChanges([](TinyModelShape& s) {
             s.hiddenSize = 128;
             s.intermediateSize = 256;
             s.groupSize = 128;
         })},
        {"qwen2 group 512, 2-bit", withChanges([](TinyModelShape& s) {
             s.hiddenSize = 512;
             s.intermediateSize = 512;
             s.heads = 8;
             s.groupSize = 512;
             s.bits = 2;
             s.layers = 1;
         })},
    };
    for (const auto& [name, shape] : shapes) {
        QTest::addRow("%s, portable", name) << shape << true;
        if (simdKernelsAvailable())
            QTest::addRow("%s, simd", name) << shape << false;
    }
}

void LlmModelTest::logitsMatchReference() {
    QFETCH(TinyModelShape, shape);
    QFETCH(bool, portable);
    KernelChoice kernels(portable);
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);

    const std::vector<int> tokens = someTokens(37, shape.vocabSize, 5);
    std::vector<bool> nearEdge;
    const std::vector<Vector> expected = referenceLogits(writer, tokens, nearEdge);

    // All at once (the blocked product) ...
    KVCache cache = model->createCache();
    std::vector<float> logits;
    QString error;
    QVERIFY2(model->forward(tokens, cache, logits, DecoderModel::Logits::everyToken, &error),
             qPrintable(error));
    QCOMPARE(cache.length(), 37);
    QCOMPARE(logits.size(), size_t(37) * size_t(shape.vocabSize));
    const LogitsCheck referenceCheck(2e-4, nearEdge), apartCheck(5e-5, nearEdge);
    for (int t = 0; t < 37; ++t) {
        const double err =
            relativeError(logits.data() + size_t(t) * shape.vocabSize, expected[size_t(t)]);
        QVERIFY2(referenceCheck.add(err, t),
                 qPrintable(QStringLiteral("position %1: error %2").arg(t).arg(err)));
    }
    // ... and one token at a time (matrix-vector products and the cache),
    // which also equals the prompt pass position by position.
    const std::vector<float> prompt = logits;
    KVCache stepCache = model->createCache();
    for (int t = 0; t < 37; ++t) {
        const int token[] = {tokens[size_t(t)]};
        QVERIFY(model->forward(token, stepCache, logits, DecoderModel::Logits::lastToken, &error));
        const double err = relativeError(logits.data(), expected[size_t(t)]);
        QVERIFY2(referenceCheck.add(err, t),
                 qPrintable(QStringLiteral("step %1: error %2").arg(t).arg(err)));
        const float* row = prompt.data() + size_t(t) * shape.vocabSize;
        const Vector promptRow(row, row + shape.vocabSize);
        const double apart = relativeError(logits.data(), promptRow);
        QVERIFY2(
            apartCheck.add(apart, t),
            qPrintable(QStringLiteral("step %1 against the prompt pass: %2").arg(t).arg(apart)));
    }
}

void LlmModelTest::cacheMatchesRecomputation_data() {
    QTest::addColumn<bool>("portable");
    QTest::newRow("portable") << true;
    if (simdKernelsAvailable())
        QTest::newRow("simd") << false;
}

// A prompt, then decoded tokens fed back one by one: each step's logits
// equal those of running the whole sequence again from scratch.
void LlmModelTest::cacheMatchesRecomputation() {
    QFETCH(bool, portable);
    KernelChoice kernels(portable);
    TinyModelShape shape;
    shape.modelType = "llama";
    shape.llama3RopeScaling = true;
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);

    std::vector<int> sequence = someTokens(12, shape.vocabSize, 9);
    KVCache cache = model->createCache();
    std::vector<float> logits;
    QString error;
    QVERIFY(model->forward(sequence, cache, logits, DecoderModel::Logits::lastToken, &error));
    for (int step = 0; step < 10; ++step) {
        const int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        sequence.push_back(next);
        const int token[] = {next};
        QVERIFY(model->forward(token, cache, logits, DecoderModel::Logits::lastToken, &error));

        KVCache fresh = model->createCache();
        std::vector<float> recomputed;
        QVERIFY(
            model->forward(sequence, fresh, recomputed, DecoderModel::Logits::lastToken, &error));
        double worst = 0;
        for (size_t i = 0; i < logits.size(); ++i)
            worst = std::max(worst, double(std::fabs(logits[i] - recomputed[i])));
        QVERIFY2(worst < 1e-4, qPrintable(QStringLiteral("step %1: %2").arg(step).arg(worst)));
    }
}

// 300 tokens span several token blocks of the product, key blocks of the
// prompt attention and, in chunks of 64, prompt chunks continuing one cache;
// decoding past 256 positions splits each head's keys over several tasks.
void LlmModelTest::longPromptAcrossBlocksAndChunks() {
    TinyModelShape shape;
    shape.layers = 1;
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);
    const int length = 300;
    const std::vector<int> tokens = someTokens(length, shape.vocabSize, 3);
    std::vector<bool> nearEdge;
    const std::vector<Vector> expected = referenceLogits(writer, tokens, nearEdge);
    const LogitsCheck logitsCheck(2e-4, nearEdge);
    const auto check = [&](const float* logits, int position) {
        const double err = relativeError(logits, expected[size_t(position)]);
        QVERIFY2(logitsCheck.add(err, position),
                 qPrintable(QStringLiteral("position %1: %2").arg(position).arg(err)));
    };

    for (int chunk : {512, 64}) {
        model->setPrefillChunkSize(chunk);
        KVCache cache = model->createCache();
        std::vector<float> logits;
        QString error;
        QVERIFY(model->forward(tokens, cache, logits, DecoderModel::Logits::everyToken, &error));
        for (int t = 0; t < length; t += 7)
            check(logits.data() + size_t(t) * shape.vocabSize, t);
    }

    KVCache cache = model->createCache();
    std::vector<float> logits;
    QString error;
    const std::span<const int> all(tokens);
    QVERIFY(model->forward(all.first(250), cache, logits, DecoderModel::Logits::lastToken, &error));
    for (int t = 250; t < length; ++t) {
        QVERIFY(model->forward(all.subspan(size_t(t), 1), cache, logits,
                               DecoderModel::Logits::lastToken, &error));
        check(logits.data(), t);
    }
}

// The integer kernels of every build this CPU runs, on a matrix of 21 rows
// (not whole tiles) repacked into interleaved tiles, times 8-bit
// activations: the decoding product, and the prompt's unpacked tiles for 1
// to 4 tokens, all equal a double-precision sum over the dequantised
// weights and activations; so do the float product and the dequantised rows
// on the same layout.
void LlmModelTest::kernelBuildsAgree_data() {
    QTest::addColumn<int>("groupSize");
    QTest::addColumn<bool>("bfloat16");
    QTest::newRow("group 32, f16 scales") << 32 << false;
    QTest::newRow("group 64, bf16 scales") << 64 << true;
    QTest::newRow("group 128, f16 scales") << 128 << false;
}

void LlmModelTest::kernelBuildsAgree() {
    QFETCH(int, groupSize);
    QFETCH(bool, bfloat16);
    const int rows = 21, cols = 256;
    std::mt19937 random(groupSize);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<uint32_t> codes(size_t(rows) * cols / 8);
    for (uint32_t& word : codes)
        word = random();
    const int groups = cols / groupSize;
    std::vector<uint16_t> scales(size_t(rows) * groups), biases(scales.size());
    const auto store = [&](float value) -> uint16_t {
        if (bfloat16)
            return uint16_t(std::bit_cast<uint32_t>(value) >> 16);
        return std::bit_cast<uint16_t>(qfloat16(value));
    };
    const auto load = [&](uint16_t bits) -> double {
        if (bfloat16)
            return std::bit_cast<float>(uint32_t(bits) << 16);
        return double(float(std::bit_cast<qfloat16>(bits)));
    };
    for (size_t i = 0; i < scales.size(); ++i) {
        scales[i] = store(0.01f + 0.01f * std::fabs(uniform(random)));
        biases[i] = store(-0.08f * std::fabs(uniform(random)));
    }
    QuantizedMatrixView w;
    w.codes = codes.data();
    w.scales = scales.data();
    w.biases = biases.data();
    w.rows = rows;
    w.cols = cols;
    w.groupSize = groupSize;
    w.bits = 4;
    w.wordsPerRow = cols / 8;
    w.groupsPerRow = groups;
    w.bfloat16Scales = bfloat16;
    QVERIFY(int8PathFits(w));
    // The layout the integer path reads, made as the model's load makes it.
    const int64_t tiles = (rows + kInt8TileRows - 1) / kInt8TileRows;
    std::vector<uint8_t> tileBuffer(size_t(tiles * interleavedTileBytes(w)), 0xAB);
    interleaveRows(w, 0, tiles, tileBuffer.data());
    QuantizedMatrixView tiled = w;
    tiled.codes = nullptr;
    tiled.scales = nullptr;
    tiled.biases = nullptr;
    tiled.tiles = tileBuffer.data();
    tiled.tileBytes = interleavedTileBytes(w);

    const int tokens = 4;
    std::vector<float> x(size_t(tokens) * cols);
    for (float& v : x)
        v = uniform(random) * (1 + 3 * float(&v - x.data()) / float(x.size()));
    QuantizedActivations natural;
    natural.quantize(x.data(), tokens, cols, nullptr);
    // Dequantised activations and the expected products.
    std::vector<double> expected(size_t(tokens) * rows), expectedFloat(expected.size());
    const auto weightAt = [&](int r, int c) {
        const int code = int(codes[size_t(r) * (cols / 8) + c / 8] >> (4 * (c % 8))) & 15;
        const size_t g = size_t(r) * groups + size_t(c / groupSize);
        return load(scales[g]) * code + load(biases[g]);
    };
    for (int t = 0; t < tokens; ++t) {
        for (int r = 0; r < rows; ++r) {
            double total = 0, totalFloat = 0;
            for (int c = 0; c < cols; ++c) {
                const double activation = double(natural.scales(t)[c / 32]) * natural.values(t)[c];
                total += weightAt(r, c) * activation;
                totalFloat += weightAt(r, c) * x[size_t(t) * cols + c];
            }
            expected[size_t(t) * rows + r] = total;
            expectedFloat[size_t(t) * rows + r] = totalFloat;
        }
    }
    const auto close = [&](float actual, double wanted) {
        return std::fabs(double(actual) - wanted) < 1e-5 * (1 + std::fabs(wanted));
    };

    std::vector<const KernelTable*> builds{&portableKernels()};
    if (simdKernelsAvailable())
        builds.push_back(avx2Kernels());
    for (const KernelTable* kernels : builds) {
        // Decoding: one token at a time, in two runs of rows split at a tile
        // (two whole tiles, then one ending inside); nothing past the rows is
        // written.
        for (int t = 0; t < tokens; ++t) {
            std::vector<float> groupSums(size_t(groups), 0.0f), floatSums(groupSums);
            for (int b = 0; b < cols / 32; ++b)
                groupSums[size_t(b * 32 / groupSize)] += natural.blockSums(t)[b];
            for (int c = 0; c < cols; ++c)
                floatSums[size_t(c / groupSize)] += x[size_t(t) * cols + c];
            std::vector<float> y(size_t(rows + kInt8TileRows), -7.0f), yFloat(y);
            for (auto [begin, end] :
                 {std::pair{0, 2 * kInt8TileRows}, std::pair{2 * kInt8TileRows, rows}}) {
                kernels->matvecInt8(tiled, natural.values(t), natural.scales(t), groupSums.data(),
                                    y.data(), begin, end);
                // The float product on the same layout (the 8-bit path turned off).
                kernels->matvecQuantized(tiled, x.data() + size_t(t) * cols, floatSums.data(),
                                         yFloat.data(), begin, end);
            }
            for (int r = 0; r < rows; ++r) {
                QVERIFY2(close(y[size_t(r)], expected[size_t(t) * rows + r]),
                         qPrintable(QStringLiteral("%1 decoding, token %2, row %3: %4 vs %5")
                                        .arg(kernels->name)
                                        .arg(t)
                                        .arg(r)
                                        .arg(y[size_t(r)])
                                        .arg(expected[size_t(t) * rows + r])));
                QVERIFY2(close(yFloat[size_t(r)], expectedFloat[size_t(t) * rows + r]),
                         qPrintable(QStringLiteral("%1 float decoding, token %2, row %3")
                                        .arg(kernels->name)
                                        .arg(t)
                                        .arg(r)));
            }
            for (size_t r = size_t(rows); r < y.size(); ++r)
                QCOMPARE(y[r], -7.0f);
        }
        // Dequantised rows of the repacked matrix (embedding lookups).
        std::vector<float> dequantised(size_t(rows) * cols);
        kernels->dequantizeTile(tiled, 0, rows, 0, cols, dequantised.data());
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c)
                QVERIFY(close(dequantised[size_t(r) * cols + c], weightAt(r, c)));
        }
        // The prompt: tiles of 8 rows (the last one partly past the matrix).
        const int blocks = cols / 32;
        std::vector<uint8_t> packed(size_t(kInt8TileRows) * cols);
        std::vector<float> tileScales(size_t(kInt8TileRows) * blocks),
            tileBiases(tileScales.size());
        for (int r0 = 0; r0 < rows; r0 += kInt8TileRows) {
            kernels->packInt8Rows(tiled, r0, packed.data(), tileScales.data(), tileBiases.data());
            for (int count = 1; count <= kInt8TileTokens; ++count) {
                std::vector<float> out(size_t(kInt8TileTokens) * kInt8TileRows, -1.0f);
                kernels->gemmInt8Tile(packed.data(), tileScales.data(), tileBiases.data(), cols,
                                      natural.values(0), cols, natural.scales(0),
                                      natural.blockSums(0), blocks, count, out.data(),
                                      kInt8TileRows);
                for (int t = 0; t < count; ++t) {
                    for (int i = 0; i < kInt8TileRows && r0 + i < rows; ++i) {
                        const double wanted = expected[size_t(t) * rows + size_t(r0 + i)];
                        QVERIFY2(close(out[size_t(t) * kInt8TileRows + i], wanted),
                                 qPrintable(QStringLiteral("%1 prompt tile, %2 tokens: token %3, "
                                                           "row %4")
                                                .arg(kernels->name)
                                                .arg(count)
                                                .arg(t)
                                                .arg(r0 + i)));
                    }
                }
            }
        }
    }
}

// A prompt is asked about cancellation between its chunks only, and stops
// there with the chunks already run in the cache.
void LlmModelTest::cancellationBetweenPromptChunks() {
    const TinyModelWriter writer{TinyModelShape{}};
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);
    model->setPrefillChunkSize(4);
    const std::vector<int> tokens = someTokens(10, 101, 5);
    QString error;

    KVCache plain = model->createCache(), asked = model->createCache();
    std::vector<float> expected, logits;
    QVERIFY(model->forward(tokens, plain, expected, DecoderModel::Logits::lastToken, &error));
    int questions = 0;
    QVERIFY(model->forward(tokens, asked, logits, DecoderModel::Logits::lastToken, &error, [&] {
        ++questions;
        return false;
    }));
    QCOMPARE(questions, 2);
    QCOMPARE(logits, expected);

    KVCache stopped = model->createCache();
    questions = 0;
    QVERIFY(!model->forward(tokens, stopped, logits, DecoderModel::Logits::lastToken, &error,
                            [&] { return ++questions == 2; }));
    QCOMPARE(questions, 2);
    QCOMPARE(stopped.length(), 8);
}

void LlmModelTest::lastTokenLogitsAreTheLastRow() {
    const TinyModelWriter writer{TinyModelShape{}};
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);
    const std::vector<int> tokens = someTokens(20, 101, 4);
    KVCache a = model->createCache(), b = model->createCache();
    std::vector<float> all, last;
    QString error;
    QVERIFY(model->forward(tokens, a, all, DecoderModel::Logits::everyToken, &error));
    QVERIFY(model->forward(tokens, b, last, DecoderModel::Logits::lastToken, &error));
    QCOMPARE(last.size(), size_t(101));
    for (size_t i = 0; i < last.size(); ++i)
        QVERIFY(std::fabs(last[i] - all[19 * 101 + i]) < 1e-4f);
}

void LlmModelTest::tokensOutsideTheVocabularyAndContextAreRefused() {
    TinyModelShape shape;
    shape.maxPositions = 16;
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);
    KVCache cache = model->createCache();
    std::vector<float> logits;
    QString error;
    const std::vector<int> bad{3, 101};
    QVERIFY(!model->forward(bad, cache, logits, DecoderModel::Logits::lastToken, &error));
    QCOMPARE(error, QStringLiteral("词元 101 超出词表 (大小 101)"));
    const std::vector<int> negative{-1};
    QVERIFY(!model->forward(negative, cache, logits, DecoderModel::Logits::lastToken, &error));
    QCOMPARE(cache.length(), 0);

    KVCache foreign(3, 2, 16);
    const int fine[] = {1};
    QVERIFY(!model->forward(fine, foreign, logits, DecoderModel::Logits::lastToken, &error));
    QCOMPARE(error, QStringLiteral("KV 缓存与模型不符"));

    QVERIFY(model->forward(someTokens(16, 101, 1), cache, logits, DecoderModel::Logits::lastToken,
                           &error));
    const int one[] = {5};
    QVERIFY(!model->forward(one, cache, logits, DecoderModel::Logits::lastToken, &error));
    QCOMPARE(error, QStringLiteral("超出模型的上下文长度 (16 个词元)"));
    QCOMPARE(cache.length(), 16);
}

void LlmModelTest::loadErrors_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no config.json") << "remove config.json"
                                    << "无法读取 config.json";
    QTest::newRow("no weights") << "remove model.safetensors"
                                << "模型文件夹中没有权重文件 (*.safetensors)";
    QTest::newRow("missing tensor") << "drop model.layers.1.mlp.up_proj.scales"
                                    << "模型缺少张量 model.layers.1.mlp.up_proj.scales";
    QTest::newRow("missing qwen2 bias") << "drop model.layers.0.self_attn.k_proj.bias"
                                        << "模型缺少张量 model.layers.0.self_attn.k_proj.bias";
    QTest::newRow("shape against config")
        << "config intermediate_size 96"
        << "张量 model.layers.0.mlp.gate_proj.weight 的形状 [128, 8] 与配置不符 (应为 [96, 8])";
    QTest::newRow("quantised without quantization")
        << "config drop quantization"
        << "张量 model.embed_tokens.weight 已量化，但 config.json 没有 quantization";
    QTest::newRow("truncated weights") << "truncate model.safetensors"
                                       << "超出文件末尾";
    QTest::newRow("bad dtype of a norm") << "norm as U8"
                                         << "张量 model.norm.weight 的数据类型 U8 不受支持";
}

void LlmModelTest::loadErrors() {
    QFETCH(QString, damage);
    QFETCH(QString, expected);
    const TinyModelWriter writer{TinyModelShape{}};
    QTemporaryDir dir;
    QVERIFY(writer.write(dir.path()));
    const QString weights = dir.filePath("model.safetensors");
    const auto editConfig = [&](std::function<void(QJsonObject&)> edit) {
        QJsonObject config = writer.config();
        edit(config);
        TestFiles::write(dir.filePath("config.json"), QJsonDocument(config).toJson());
    };

    if (damage == "remove config.json") {
        QFile::remove(dir.filePath("config.json"));
    } else if (damage == "remove model.safetensors") {
        QFile::remove(weights);
    } else if (damage.startsWith("drop ")) {
        // Rewrite the weights without one tensor, from the file itself.
        QString error;
        const QByteArray bytes = TestFiles::read(weights);
        const qint64 length = qFromLittleEndian<qint64>(bytes.constData());
        const QJsonObject header = QJsonDocument::fromJson(bytes.mid(8, length)).object();
        SafeTensorsWriter rewritten;
        for (auto it = header.begin(); it != header.end(); ++it) {
            if (it.key() == "__metadata__" || it.key() == damage.mid(5))
                continue;
            const QJsonObject entry = it.value().toObject();
            std::vector<int64_t> shape;
            for (const QJsonValue& d : entry["shape"].toArray())
                shape.push_back(d.toInteger());
            const qint64 begin = entry["data_offsets"].toArray()[0].toInteger();
            const qint64 end = entry["data_offsets"].toArray()[1].toInteger();
            rewritten.add(it.key(), entry["dtype"].toString(), shape,
                          bytes.mid(8 + length + begin, end - begin));
        }
        QVERIFY(rewritten.write(weights));
    } else if (damage == "config intermediate_size 96") {
        editConfig([](QJsonObject& c) { c["intermediate_size"] = 96; });
    } else if (damage == "config drop quantization") {
        editConfig([](QJsonObject& c) { c.remove("quantization"); });
    } else if (damage == "truncate model.safetensors") {
        QFile file(weights);
        QVERIFY(file.resize(file.size() - 10));
    } else if (damage == "norm as U8") {
        QByteArray bytes = TestFiles::read(weights);
        // Same byte length, other type: the final norm's F32 becomes U8 with a 4× shape.
        const qint64 length = qFromLittleEndian<qint64>(bytes.constData());
        QByteArray json = bytes.mid(8, length);
        const QByteArray from = R"("model.norm.weight":{"data_offsets":)";
        const int at = json.indexOf(from);
        QVERIFY(at >= 0);
        const QByteArray f32 = R"("dtype":"F32","shape":[64])";
        const QByteArray u8 = R"("dtype":"U8","shape":[256])";
        const int dtypeAt = json.indexOf(f32, at);
        QVERIFY(dtypeAt >= 0);
        json.replace(dtypeAt, f32.size(), u8);
        while (json.size() < length)
            json.append(' ');
        QCOMPARE(json.size(), int(length));
        bytes.replace(8, length, json);
        TestFiles::write(weights, bytes);
    }

    QString error;
    auto model = DecoderModel::load(dir.path(), &error);
    QVERIFY(!model);
    QVERIFY2(error.contains(expected), qPrintable(error));
}

void LlmModelTest::unsupportedArchitecture() {
    for (const QString type : {"gemma", "gemma3n", "mistral"}) {
        const TinyModelWriter writer{TinyModelShape{}};
        QTemporaryDir dir;
        QVERIFY(writer.write(dir.path()));
        QJsonObject config = writer.config();
        config["model_type"] = type;
        TestFiles::write(dir.filePath("config.json"), QJsonDocument(config).toJson());
        QString error;
        QVERIFY(!DecoderModel::load(dir.path(), &error));
        QCOMPARE(error, QStringLiteral("不支持的模型架构: ") + type);
    }
}

void LlmModelTest::threadPoolRunsEveryTaskOnce() {
    ThreadPool pool(4);
    QCOMPARE(pool.threadCount(), 4);
    for (int round = 0; round < 200; ++round) {
        const int count = 1 + round % 37;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        pool.parallelFor(count, [&](int i) { hits[size_t(i)].fetch_add(1); });
        for (const auto& h : hits)
            QCOMPARE(h.load(), 1);
    }
}

namespace {

// Resident kilobytes of this process's mappings of `path` (Linux), or -1.
qint64 residentKilobytesOf(const QString& path) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression mappingLine(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    qint64 total = -1;
    bool inside = false;
    for (const QByteArray& bytes : smaps.readAll().split('\n')) {
        const QString line = QString::fromLocal8Bit(bytes);
        if (mappingLine.match(line).hasMatch()) {
            inside = line.endsWith(path);
            if (inside && total < 0)
                total = 0;
        } else if (inside && line.startsWith(QLatin1String("Rss:"))) {
            total += line.mid(4).trimmed().section(' ', 0, 0).toLongLong();
        }
    }
    return total;
}

} // namespace

// 4-bit matrices are repacked at load: the mapped file's pages they came
// from are let go, and neither the load nor decoding and prompts read them
// again, so the weights are resident once.
void LlmModelTest::repackedWeightsAreHeldOnce() {
    TinyModelShape shape;
    shape.hiddenSize = 512;
    shape.intermediateSize = 2048;
    shape.heads = 8;
    shape.layers = 1;
    shape.vocabSize = 1024;
    shape.groupSize = 64;
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);
    const QString file =
        QFileInfo(QDir(dir.path()).filePath("model.safetensors")).canonicalFilePath();
    const qint64 fileKilobytes = QFileInfo(file).size() / 1024;
    QVERIFY(fileKilobytes > 2000);
    const qint64 afterLoad = residentKilobytesOf(file);
    if (afterLoad < 0)
        QSKIP("no /proc/self/smaps entry for the mapped model");
    QVERIFY2(afterLoad < fileKilobytes / 10,
             qPrintable(QStringLiteral("%1 of %2 kB resident").arg(afterLoad).arg(fileKilobytes)));

    KVCache cache = model->createCache();
    std::vector<float> logits;
    QString error;
    QVERIFY(model->forward(someTokens(9, shape.vocabSize, 4), cache, logits,
                           DecoderModel::Logits::lastToken, &error));
    const int next[] = {3};
    QVERIFY(model->forward(next, cache, logits, DecoderModel::Logits::lastToken, &error));
    const qint64 afterUse = residentKilobytesOf(file);
    QVERIFY2(afterUse < fileKilobytes / 10,
             qPrintable(QStringLiteral("%1 of %2 kB resident").arg(afterUse).arg(fileKilobytes)));
}

void LlmModelTest::gemmaCacheChunksAndSteps_data() {
    QTest::addColumn<QString>("modelType");
    for (const char* type : {"gemma2", "gemma3", "gemma4"})
        QTest::newRow(type) << QString(type);
}

// Sliding windows, shared keys/values and per-layer inputs give the same
// logits whether a sequence runs whole, in prompt chunks, or token by token
// (which grows the cache of differently wide layers past its first 64
// positions).
void LlmModelTest::gemmaCacheChunksAndSteps() {
    QFETCH(QString, modelType);
    const TinyModelShape shape = gemmaShape(modelType);
    const TinyModelWriter writer(shape);
    QTemporaryDir dir;
    auto model = writeAndLoad(writer, dir);
    QVERIFY(model);
    const std::vector<int> tokens = someTokens(80, shape.vocabSize, 3);
    QString error;
    KVCache whole = model->createCache();
    std::vector<float> expected;
    QVERIFY(model->forward(tokens, whole, expected, DecoderModel::Logits::everyToken, &error));

    model->setPrefillChunkSize(17);
    KVCache chunked = model->createCache();
    std::vector<float> logits;
    QVERIFY(model->forward(tokens, chunked, logits, DecoderModel::Logits::everyToken, &error));
    double worst = 0;
    for (size_t i = 0; i < logits.size(); ++i)
        worst = std::max(worst, double(std::fabs(logits[i] - expected[i])));

    KVCache steps = model->createCache();
    for (size_t t = 0; t < tokens.size(); ++t) {
        QVERIFY(model->forward(std::span<const int>(&tokens[t], 1), steps, logits,
                               DecoderModel::Logits::lastToken, &error));
        for (int v = 0; v < shape.vocabSize; ++v)
            worst = std::max(worst, double(std::fabs(logits[size_t(v)] -
                                                     expected[t * shape.vocabSize + size_t(v)])));
    }
    QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));
}

void LlmModelTest::gemmaConfigAgainstWeights_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("expected"); // "" for a model that loads
    QTest::newRow("key/value heads left out: from the weights") << "drop num_key_value_heads"
                                                                << "";
    QTest::newRow("global head size other than the weights'")
        << "global_head_dim 48"
        << "张量 language_model.model.layers.2.self_attn.q_proj.weight 的形状 [128, 8] 与配置不符 "
           "(应为 [192, 8])";
    QTest::newRow("no double-wide MLP though the weights have it")
        << "use_double_wide_mlp false"
        << "张量 language_model.model.layers.3.mlp.gate_proj.weight 的形状 [256, 8] 与配置不符 "
           "(应为 [128, 8])";
    QTest::newRow("fewer shared layers than the weights")
        << "num_kv_shared_layers 1"
        << "模型缺少张量 language_model.model.layers.3.self_attn.k_proj.weight";
}

void LlmModelTest::gemmaConfigAgainstWeights() {
    QFETCH(QString, edit);
    QFETCH(QString, expected);
    const TinyModelWriter writer(gemmaShape("gemma4"));
    QTemporaryDir dir;
    QVERIFY(writer.write(dir.path()));
    QJsonObject config = writer.config();
    QJsonObject text = config["text_config"].toObject();
    if (edit.startsWith("drop "))
        text.remove(edit.section(' ', 1, 1));
    else if (edit.endsWith(" false"))
        text[edit.section(' ', 0, 0)] = false;
    else
        text[edit.section(' ', 0, 0)] = edit.section(' ', 1, 1).toInt();
    config["text_config"] = text;
    TestFiles::write(dir.filePath("config.json"), QJsonDocument(config).toJson());
    QString error;
    const auto model = DecoderModel::load(dir.path(), &error);
    if (expected.isEmpty()) {
        QVERIFY2(model, qPrintable(error));
        QCOMPARE(model->config().numKeyValueHeads, 1);
    } else {
        QVERIFY(!model);
        QCOMPARE(error, expected);
    }
}

QTEST_GUILESS_MAIN(LlmModelTest)
#include "tst_llm_model.moc"
