// Every architecture the runtime offers against an independent runtime,
// llama.cpp (node-llama-cpp's prebuilt CPU binary): one tiny random model per
// architecture, written as our 4-bit safetensors and as a GGUF of the same
// weights dequantised to F32, runs the same token ids through both. Greedy
// tokens must agree and the logits lie within a tolerance. Also the Gemma
// tokenizer on Gemma 4's vocabulary against llama.cpp's tokenizer tests.
//
// scripts/llamacpp-reference.sh installs the reference into the build folder
// (scripts/test.sh does so before the tests); without it these tests skip.
#include <cmath>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "llm/DecoderModel.h"
#include "llm/LinearWeights.h"
#include "llm/tokenizer/Tokenizer.h"

Q_DECLARE_METATYPE(TinyModelShape)

namespace {

const QString kReference = QStringLiteral(QUILLMERE_LLAMACPP_REFERENCE);
const QString kScripts = QStringLiteral(QUILLMERE_LLAMACPP_SCRIPTS);

// Debian's python3 carries numpy; a python3 earlier on PATH may not.
QString python() {
    return QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                                 : QStringLiteral("python3");
}

// Why the reference cannot run here, or empty when it can.
QString referenceMissing() {
    if (!QFileInfo::exists(kReference + "/node_modules/node-llama-cpp/dist/index.js") ||
        !QFileInfo::exists(kReference + "/node_modules/@node-llama-cpp/linux-x64/package.json") ||
        !QFileInfo::exists(kReference + "/gguf-py/gguf/__init__.py"))
        return "llama.cpp reference not installed: run scripts/llamacpp-reference.sh " + kReference;
    QProcess probe;
    probe.start(python(), {"-c", "import numpy"});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return QStringLiteral("python3 with numpy is needed to write GGUF files");
    return {};
}

// Runs a helper; its standard output, or nothing (with a warning) on failure.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments,
                              const QProcessEnvironment& environment = {}) {
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

TinyModelShape baseShape(const QString& modelType, uint32_t seed) {
    TinyModelShape shape;
    shape.modelType = modelType;
    shape.hiddenSize = 64;
    shape.intermediateSize = 128;
    shape.heads = 4;
    shape.kvHeads = 2;
    shape.headDim = 16;
    shape.vocabSize = 320;
    shape.groupSize = 32;
    shape.layers = 2;
    shape.eosTokenIds = {2};
    shape.seed = seed;
    shape.embeddingRange = 1.0; // logits of ±15 and more: mistakes stand out
    return shape;
}

} // namespace

class LlmConformanceTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void sameLogitsAsLlamaCpp_data();
    void sameLogitsAsLlamaCpp();
    void gemma4TokenizerMatchesTheTestVectors();

private:
    QString m_missing;
};

void LlmConformanceTest::initTestCase() {
    m_missing = referenceMissing();
}

void LlmConformanceTest::sameLogitsAsLlamaCpp_data() {
    QTest::addColumn<TinyModelShape>("shape");

    TinyModelShape llama = baseShape("llama", 11);
    llama.tiedEmbeddings = false;
    QTest::newRow("llama") << llama;

    TinyModelShape qwen = baseShape("qwen2", 12);
    QTest::newRow("qwen2") << qwen;

    // Soft-caps, alternating sliding (window 4) and global layers.
    TinyModelShape gemma2 = baseShape("gemma2", 13);
    gemma2.layers = 4;
    QTest::newRow("gemma2") << gemma2;

    // The multimodal layout, query/key norms, local and global RoPE bases,
    // linear scaling ×8 on the global layers.
    TinyModelShape gemma3 = baseShape("gemma3", 14);
    gemma3.layers = 4;
    gemma3.nested = true;
    gemma3.slidingLayers = {true, false, true, false};
    gemma3.ropeTheta = 1e6;
    gemma3.ropeLinearFactor = 8;
    QTest::newRow("gemma3") << gemma3;

    // Per-layer embeddings, the last two layers sharing keys and values,
    // global heads twice as wide with proportional RoPE, the double-wide MLP,
    // value norm and layer scalars.
    TinyModelShape gemma4 = baseShape("gemma4", 15);
    gemma4.layers = 6;
    gemma4.nested = true;
    gemma4.slidingLayers = {true, true, true, false, true, false};
    gemma4.kvSharedLayers = 2;
    gemma4.globalHeadDim = 32;
    gemma4.perLayerInput = 32;
    gemma4.doubleWideMlp = true;
    gemma4.ropeTheta = 1e6;
    gemma4.kvHeads = 1;
    QTest::newRow("gemma4") << gemma4;
}

void LlmConformanceTest::sameLogitsAsLlamaCpp() {
    QFETCH(TinyModelShape, shape);
    if (!m_missing.isEmpty())
        QSKIP(qPrintable(m_missing));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString modelDir = dir.filePath("model");
    QVERIFY(TinyModelWriter(shape).write(modelDir));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PYTHONPATH", kReference + "/gguf-py");
    const QString gguf = dir.filePath("model.gguf");
    QVERIFY(run(python(), {kScripts + "/gguf_from_model.py", modelDir, gguf}, environment));

    // 16 ids: past the window of 4, so the sliding layers mask.
    std::vector<int> ids;
    QStringList idTexts;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(3 + (i * 37 + 11) % (shape.vocabSize - 3));
        idTexts << QString::number(ids.back());
    }
    const auto output =
        run("node", {kScripts + "/llamacpp_logits.mjs", kReference, gguf, idTexts.join(',')});
    QVERIFY(output);
    const QJsonArray positions = QJsonDocument::fromJson(*output).object()["positions"].toArray();
    QCOMPARE(positions.size(), qsizetype(ids.size()));

    QString error;
    const auto model = DecoderModel::load(modelDir, &error);
    QVERIFY2(model, qPrintable(error));

    // The fast path rounds activations to 8 bits, as llama.cpp's quantised
    // types do; against its float pass it is near, not exact.
    std::vector<float> rounded;
    {
        KVCache cache = model->createCache();
        QVERIFY(model->forward(ids, cache, rounded, DecoderModel::Logits::everyToken, &error));
    }
    // How the model is read is judged on float activations.
    LinearWeights::setInt8Activations(false);
    const auto restore = qScopeGuard([] { LinearWeights::setInt8Activations(true); });
    // The whole prompt at once, and the same ids one by one.
    KVCache cache = model->createCache();
    std::vector<float> prompt;
    QVERIFY2(model->forward(ids, cache, prompt, DecoderModel::Logits::everyToken, &error),
             qPrintable(error));
    KVCache stepCache = model->createCache();
    std::vector<float> steps, step;
    for (const int id : ids) {
        QVERIFY(model->forward(std::span<const int>(&id, 1), stepCache, step,
                               DecoderModel::Logits::lastToken, &error));
        steps.insert(steps.end(), step.begin(), step.end());
    }

    const int vocabulary = shape.vocabSize;
    double worst = 0, largest = 0;
    for (size_t t = 0; t < ids.size(); ++t) {
        const QJsonObject position = positions[qsizetype(t)].toObject();
        const QJsonArray reference = position["logits"].toArray();
        QCOMPARE(reference.size(), qsizetype(vocabulary));
        int ours = 0;
        for (int v = 0; v < vocabulary; ++v) {
            const double expected = reference[v].toDouble();
            largest = std::max(largest, std::abs(expected));
            for (const std::vector<float>* logits : {&prompt, &steps}) {
                const double got = (*logits)[t * size_t(vocabulary) + size_t(v)];
                worst = std::max(worst, std::abs(got - expected));
            }
            if (prompt[t * size_t(vocabulary) + size_t(v)] >
                prompt[t * size_t(vocabulary) + size_t(ours)])
                ours = v;
        }
        QCOMPARE(ours, position["token"].toInt());
    }
    qInfo("%s: max |ours - llama.cpp| = %.2e over logits up to %.1f", qPrintable(shape.modelType),
          worst, largest);
    // llama.cpp's GELU goes through an f16 table: about 1e-3 relative.
    QVERIFY2(worst < 2e-2 + 2e-3 * largest, qPrintable(QString::number(worst)));

    double worstRounded = 0;
    for (size_t i = 0; i < rounded.size(); ++i) {
        const QJsonArray reference =
            positions[qsizetype(i / size_t(vocabulary))].toObject()["logits"].toArray();
        worstRounded = std::max(
            worstRounded,
            std::abs(rounded[i] - reference[qsizetype(i % size_t(vocabulary))].toDouble()));
    }
    qInfo("%s: with 8-bit activations, max |ours - llama.cpp| = %.2e", qPrintable(shape.modelType),
          worstRounded);
    QVERIFY2(worstRounded < 5e-2 + 3e-2 * largest, qPrintable(QString::number(worstRounded)));
}

// Gemma 4's vocabulary as llama.cpp ships it for its tokenizer tests, written
// as a tokenizer.json, against those tests' texts and expected ids.
void LlmConformanceTest::gemma4TokenizerMatchesTheTestVectors() {
    if (!m_missing.isEmpty())
        QSKIP(qPrintable(m_missing));
    const QString vocabulary = kReference + "/llama.cpp/models/ggml-vocab-gemma-4.gguf";
    QVERIFY(QFileInfo::exists(vocabulary));
    QTemporaryDir dir;
    QVERIFY(run(python(), {kScripts + "/tokenizer_from_vocab.py", vocabulary, dir.path()}));
    QString error;
    const auto tokenizer = Tokenizer::load(dir.path(), &error);
    QVERIFY2(tokenizer, qPrintable(error));

    QFile inputs(vocabulary + ".inp"), outputs(vocabulary + ".out");
    QVERIFY(inputs.open(QIODevice::ReadOnly) && outputs.open(QIODevice::ReadOnly));
    const QStringList texts =
        QString::fromUtf8(inputs.readAll()).split(QStringLiteral("\n__ggml_vocab_test__\n"));
    const QStringList expected = QString::fromUtf8(outputs.readAll()).split('\n');
    QVERIFY(texts.size() > 30);
    int checked = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QString text = texts[i];
        if (i == texts.size() - 1 && text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        QStringList ids;
        for (const int32_t id : tokenizer->encode(text))
            ids << QString::number(id);
        QCOMPARE(ids.join(' '), expected.value(i).trimmed());
        ++checked;
    }
    qInfo("%d texts", checked);
}

QTEST_GUILESS_MAIN(LlmConformanceTest)
#include "tst_llm_conformance.moc"
