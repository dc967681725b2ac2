// Our conversion of every architecture the app offers, run by llama.cpp: one
// tiny random model per architecture, written as the 4-bit repositories
// ship it, is converted by the app (Q4_1 blocks) and by the test converter
// (tests/llamacpp/gguf_from_model.py, the same weights dequantised to F32);
// llama.cpp (node-llama-cpp's prebuilt CPU binary) runs the same token ids
// through both. Greedy tokens must agree and the logits lie within a
// tolerance. The configs use Llama 3's RoPE scaling and strong Gemma 2
// soft-caps, and a reference written without either shows that a
// conversion dropping one would miss by far more than the tolerance. Also
// the Gemma tokenizer on Gemma 4's vocabulary against llama.cpp's tokenizer
// tests.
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
#include "llm/gguf/GgufConversion.h"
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

// The test converter's F32 GGUF of the model, optionally without a feature.
bool writeReference(const QString& modelDir, const QString& out, const QString& without = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PYTHONPATH", kReference + "/gguf-py");
    QStringList arguments{kScripts + "/gguf_from_model.py", modelDir, out};
    if (!without.isEmpty())
        arguments << "--without" << without;
    return run(python(), arguments, environment).has_value();
}

// Every position's logits and greedy token from llama.cpp.
struct Evaluation {
    std::vector<std::vector<double>> logits;
    std::vector<int> tokens;
};

// Each model's evaluation of the same ids, from one run of llama.cpp.
std::optional<std::vector<Evaluation>> evaluate(const QStringList& models,
                                                const std::vector<int>& ids) {
    QStringList idTexts;
    for (const int id : ids)
        idTexts << QString::number(id);
    const auto output =
        run("node",
            QStringList{kScripts + "/llamacpp_logits.mjs", kReference, idTexts.join(',')} + models);
    if (!output)
        return std::nullopt;
    std::vector<Evaluation> evaluations;
    for (const QJsonValue model : QJsonDocument::fromJson(*output).object()["models"].toArray()) {
        Evaluation evaluation;
        for (const QJsonValue position : model.toObject()["positions"].toArray()) {
            std::vector<double> logits;
            for (const QJsonValue value : position.toObject()["logits"].toArray())
                logits.push_back(value.toDouble());
            evaluation.logits.push_back(std::move(logits));
            evaluation.tokens.push_back(position.toObject()["token"].toInt());
        }
        evaluations.push_back(std::move(evaluation));
    }
    if (evaluations.size() != size_t(models.size()))
        return std::nullopt;
    return evaluations;
}

double largestDifference(const Evaluation& a, const Evaluation& b) {
    double worst = 0;
    for (size_t t = 0; t < a.logits.size() && t < b.logits.size(); ++t) {
        for (size_t v = 0; v < a.logits[t].size() && v < b.logits[t].size(); ++v)
            worst = std::max(worst, std::abs(a.logits[t][v] - b.logits[t][v]));
    }
    return worst;
}

double largestLogit(const Evaluation& evaluation) {
    double largest = 0;
    for (const auto& position : evaluation.logits) {
        for (const double logit : position)
            largest = std::max(largest, std::abs(logit));
    }
    return largest;
}

TinyModelShape baseShape(const QString& modelType, uint32_t seed) {
    TinyModelShape shape = TinyModelShape::small(modelType, 64, seed); // groups of 64, as shipped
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
    void convertedModelMatchesTheFloatReference_data();
    void convertedModelMatchesTheFloatReference();
    void gemma4TokenizerMatchesTheTestVectors();

private:
    QString m_missing;
};

void LlmConformanceTest::initTestCase() {
    m_missing = referenceMissing();
}

void LlmConformanceTest::convertedModelMatchesTheFloatReference_data() {
    QTest::addColumn<TinyModelShape>("shape");
    // A feature the config exercises strongly: without it the reference
    // must miss by far more than the tolerance.
    QTest::addColumn<QStringList>("features");

    // Llama 3's RoPE scaling (factor 8 beyond an original context of 64)
    // over a low base, so that most rotated pairs turn within 16 tokens.
    TinyModelShape llama = baseShape("llama", 11);
    llama.tiedEmbeddings = false;
    llama.llama3RopeScaling = true;
    llama.ropeTheta = 100;
    llama.attentionBias = true;
    QTest::newRow("llama") << llama << QStringList{"rope-scaling"};

    TinyModelShape qwen = baseShape("qwen2", 12);
    QTest::newRow("qwen2") << qwen << QStringList{};

    // Soft-caps far below the scores and logits they cap, alternating
    // sliding (window 4) and global layers.
    TinyModelShape gemma2 = baseShape("gemma2", 13);
    gemma2.layers = 4;
    gemma2.attentionSoftcap = 3;
    gemma2.finalSoftcap = 15;
    QTest::newRow("gemma2") << gemma2 << QStringList{"attention-softcap", "final-softcap"};

    // The multimodal layout, query/key norms, local and global RoPE bases,
    // linear scaling ×8 on the global layers.
    TinyModelShape gemma3 = baseShape("gemma3", 14);
    gemma3.layers = 4;
    gemma3.nested = true;
    gemma3.slidingLayers = {true, false, true, false};
    gemma3.ropeTheta = 1e6;
    gemma3.ropeLinearFactor = 8;
    QTest::newRow("gemma3") << gemma3 << QStringList{};

    // Per-layer embeddings, the last two layers sharing keys and values,
    // global heads twice as wide with proportional RoPE, the double-wide MLP,
    // value norm and layer scalars.
    TinyModelShape gemma4 = baseShape("gemma4", 15);
    gemma4.layers = 6;
    gemma4.nested = true;
    gemma4.slidingLayers = {true, true, true, false, true, false};
    gemma4.kvSharedLayers = 2;
    gemma4.globalHeadDim = 32;
    gemma4.perLayerInput = 64;
    gemma4.doubleWideMlp = true;
    gemma4.ropeTheta = 1e6;
    gemma4.kvHeads = 1;
    QTest::newRow("gemma4") << gemma4 << QStringList{};
}

void LlmConformanceTest::convertedModelMatchesTheFloatReference() {
    QFETCH(TinyModelShape, shape);
    QFETCH(QStringList, features);
    if (!m_missing.isEmpty())
        QSKIP(qPrintable(m_missing));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString modelDir = dir.filePath("model");
    QVERIFY(TinyModelWriter(shape).write(modelDir));
    const QString reference = dir.filePath("reference.gguf");
    QVERIFY(writeReference(modelDir, reference));
    for (const QString& feature : features)
        QVERIFY(writeReference(modelDir, dir.filePath(feature + ".gguf"), feature));
    const GgufConversion::Result converted = GgufConversion::run(modelDir);
    QVERIFY2(converted.ok, qPrintable(converted.errorText));

    // 32 ids: past the window of 4, so the sliding layers mask, and far
    // enough for the slow RoPE pairs to turn.
    std::vector<int> ids;
    for (int i = 0; i < 32; ++i)
        ids.push_back(3 + (i * 37 + 11) % (shape.vocabSize - 3));
    QStringList models{reference, converted.ggufPath};
    for (const QString& feature : features)
        models << dir.filePath(feature + ".gguf");
    const auto evaluations = evaluate(models, ids);
    QVERIFY(evaluations);
    const Evaluation& expected = evaluations->at(0);
    const Evaluation& ours = evaluations->at(1);
    QCOMPARE(expected.logits.size(), ids.size());
    QCOMPARE(ours.logits.size(), ids.size());
    QCOMPARE(ours.logits.front().size(), size_t(shape.vocabSize));

    // llama.cpp multiplies Q4_1 weights with activations rounded to 8 bits
    // (Q8_1 blocks), the F32 reference's with float ones: near, not exact.
    const double largest = largestLogit(expected);
    const double tolerance = 0.05 + 0.025 * largest;
    const double difference = largestDifference(ours, expected);
    qInfo("%s: max |converted - F32 reference| = %.2e over logits up to %.1f (tolerance %.2e)",
          qPrintable(shape.modelType), difference, largest, tolerance);
    QVERIFY2(difference < tolerance, qPrintable(QString::number(difference)));
    // The same greedy token wherever the reference's choice is clear of that
    // noise (its lead over the runner-up more than twice the tolerance).
    int decided = 0;
    for (size_t t = 0; t < ids.size(); ++t) {
        std::vector<double> sorted = expected.logits[t];
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
        if (sorted[0] - sorted[1] <= 2 * tolerance)
            continue;
        ++decided;
        QCOMPARE(ours.tokens[t], expected.tokens[t]);
    }
    qInfo("%s: the same greedy token at all %d of %zu positions with a clear choice",
          qPrintable(shape.modelType), decided, ids.size());
    // Random weights leave some near-ties; most positions still decide.
    QVERIFY(decided >= int(ids.size()) / 4);

    for (qsizetype i = 0; i < features.size(); ++i) {
        const double miss = largestDifference(evaluations->at(size_t(i) + 2), expected);
        qInfo("%s without %s: max difference %.2f, %.0f× the tolerance",
              qPrintable(shape.modelType), qPrintable(features[i]), miss, miss / tolerance);
        QVERIFY2(miss > 10 * tolerance, qPrintable(features[i]));
    }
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
