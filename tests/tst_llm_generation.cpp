// Sampling, the generation loop on token ids (greedy determinism, stop
// tokens, the token limit, a full context, cancellation) and the runner that
// serialises loads and generations on its worker thread.
#include <cmath>

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "llm/CancellationToken.h"
#include "llm/DecoderModel.h"
#include "llm/ModelRunner.h"
#include "llm/Sampler.h"
#include "llm/TokenGenerator.h"

using Reason = GenerationOutcome::Reason;

namespace {

GenerationParameters greedy(int maxNewTokens, std::vector<int> stops = {}) {
    GenerationParameters parameters;
    parameters.maxNewTokens = maxNewTokens;
    parameters.temperature = 0;
    parameters.stopTokenIds = std::move(stops);
    return parameters;
}

struct Run {
    std::vector<int> tokens;
    GenerationOutcome outcome;
};

Run run(DecoderModel& model, const std::vector<int>& prompt, const GenerationParameters& parameters,
        const CancellationToken* cancellation = nullptr, std::function<bool(int)> extra = {}) {
    Run result;
    result.outcome = TokenGenerator::generate(
        model, prompt, parameters,
        [&](int token) {
            result.tokens.push_back(token);
            return extra ? extra(token) : true;
        },
        cancellation);
    return result;
}

} // namespace

class LlmGenerationTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void greedyPicksTheFirstHighest();
    void samplingIsSeededAndFollowsTheDistribution();
    void topPKeepsTheNucleus();
    void greedyGenerationIsDeterministic();
    void stopsAtStopTokens();
    void stopsAtTheTokenLimit();
    void stopsWhenTheContextIsFull();
    void cancellationDeliversNoFurtherToken();
    void callerCanStop();
    void badPrompts();
    void runnerStreamsOnTheCallersThread();
    void runnerCancellationMidStream();
    void runnerQueuesRequestsInOrder();
    void runnerLoadFailures();

private:
    QTemporaryDir m_dir;
    QString m_modelPath;
    std::unique_ptr<DecoderModel> m_model;
    const std::vector<int> m_prompt{5, 17, 42, 8, 99, 3};
};

void LlmGenerationTest::initTestCase() {
    TinyModelShape shape;
    shape.seed = 7;
    shape.tiedEmbeddings = false; // tied tiny models tend to repeat their last token
    m_modelPath = m_dir.filePath("tiny");
    QVERIFY(TinyModelWriter(shape).write(m_modelPath));
    QString error;
    m_model = DecoderModel::load(m_modelPath, &error);
    QVERIFY2(m_model, qPrintable(error));
}

void LlmGenerationTest::greedyPicksTheFirstHighest() {
    Sampler sampler(0, 1, 1);
    const std::vector<float> logits{0.5f, 2.0f, NAN, 2.0f, -1.0f};
    QCOMPARE(sampler.sample(logits), 1);
    Sampler negativeTemperature(-1, 1, 1);
    QCOMPARE(negativeTemperature.sample(logits), 1);
}

void LlmGenerationTest::samplingIsSeededAndFollowsTheDistribution() {
    const std::vector<float> logits{std::log(1.0f), std::log(3.0f), NAN, -INFINITY};
    Sampler a(1.0f, 1.0f, 42), b(1.0f, 1.0f, 42), c(1.0f, 1.0f, 43);
    std::vector<int> fromA, fromB, fromC;
    int counts[4] = {};
    for (int i = 0; i < 4000; ++i) {
        fromA.push_back(a.sample(logits));
        fromB.push_back(b.sample(logits));
        fromC.push_back(c.sample(logits));
        ++counts[fromA.back()];
    }
    QCOMPARE(fromA, fromB);
    QVERIFY(fromA != fromC);
    QCOMPARE(counts[2], 0); // NaN never
    QCOMPARE(counts[3], 0); // probability zero never
    QVERIFY2(std::abs(counts[1] / 4000.0 - 0.75) < 0.03, qPrintable(QString::number(counts[1])));

    // A low temperature sharpens towards the most likely token.
    Sampler cold(0.05f, 1.0f, 1);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(cold.sample(logits), 1);
}

void LlmGenerationTest::topPKeepsTheNucleus() {
    // Probabilities 0.5, 0.3, 0.15, 0.05 over 200 tokens (the rest impossible).
    std::vector<float> logits(200, -INFINITY);
    logits[10] = std::log(0.5f);
    logits[20] = std::log(0.3f);
    logits[30] = std::log(0.15f);
    logits[40] = std::log(0.05f);
    Sampler topHalf(1.0f, 0.5f, 3);
    for (int i = 0; i < 300; ++i)
        QCOMPARE(topHalf.sample(logits), 10);
    Sampler top75(1.0f, 0.75f, 3);
    int counts[200] = {};
    for (int i = 0; i < 3000; ++i)
        ++counts[top75.sample(logits)];
    QCOMPARE(counts[30] + counts[40], 0);
    QVERIFY(std::abs(counts[10] / 3000.0 - 0.625) < 0.04);
    // Many equal tokens: the nucleus grows past the first sorted head.
    std::vector<float> flat(1000, 0.0f);
    Sampler wide(1.0f, 0.9f, 5);
    int highest = 0;
    for (int i = 0; i < 2000; ++i)
        highest = std::max(highest, wide.sample(flat));
    QVERIFY(highest >= 800 && highest < 900);
}

void LlmGenerationTest::greedyGenerationIsDeterministic() {
    const Run first = run(*m_model, m_prompt, greedy(12));
    const Run second = run(*m_model, m_prompt, greedy(12));
    QCOMPARE(first.outcome.reason, Reason::tokenLimit);
    QCOMPARE(first.tokens.size(), size_t(12));
    QCOMPARE(first.outcome.generatedTokens, 12);
    QCOMPARE(first.outcome.promptTokens, 6);
    QCOMPARE(first.tokens, second.tokens);

    // The same as picking the highest logit by hand.
    KVCache cache = m_model->createCache();
    std::vector<float> logits;
    QString error;
    QVERIFY(m_model->forward(m_prompt, cache, logits, DecoderModel::Logits::lastToken, &error));
    for (int expected : first.tokens) {
        const int best = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        QCOMPARE(best, expected);
        const int token[] = {best};
        QVERIFY(m_model->forward(token, cache, logits, DecoderModel::Logits::lastToken, &error));
    }

    // Sampled output repeats with its seed.
    GenerationParameters sampled;
    sampled.maxNewTokens = 12;
    sampled.seed = 99;
    QCOMPARE(run(*m_model, m_prompt, sampled).tokens, run(*m_model, m_prompt, sampled).tokens);
}

void LlmGenerationTest::stopsAtStopTokens() {
    const std::vector<int> free = run(*m_model, m_prompt, greedy(12)).tokens;
    // The last token that did not come before ends the reply there.
    size_t at = free.size() - 1;
    while (std::find(free.begin(), free.begin() + ptrdiff_t(at), free[at]) !=
           free.begin() + ptrdiff_t(at))
        --at;
    QVERIFY(at > 0);
    const Run stopped = run(*m_model, m_prompt, greedy(12, {1000, free[at]}));
    QCOMPARE(stopped.outcome.reason, Reason::stopToken);
    QCOMPARE(stopped.tokens, std::vector<int>(free.begin(), free.begin() + ptrdiff_t(at)));

    const Run immediately = run(*m_model, m_prompt, greedy(12, {free[0]}));
    QCOMPARE(immediately.outcome.reason, Reason::stopToken);
    QVERIFY(immediately.tokens.empty());
}

void LlmGenerationTest::stopsAtTheTokenLimit() {
    for (int limit : {0, 1, 5}) {
        const Run limited = run(*m_model, m_prompt, greedy(limit));
        QCOMPARE(limited.outcome.reason, Reason::tokenLimit);
        QCOMPARE(int(limited.tokens.size()), limit);
    }
    QCOMPARE(GenerationParameters{}.maxNewTokens, 1024);
    QCOMPARE(GenerationParameters{}.temperature, 0.6f);
    QCOMPARE(GenerationParameters{}.topP, 1.0f);
}

void LlmGenerationTest::stopsWhenTheContextIsFull() {
    TinyModelShape shape;
    shape.maxPositions = 10;
    QTemporaryDir dir;
    QVERIFY(TinyModelWriter(shape).write(dir.path()));
    QString error;
    auto model = DecoderModel::load(dir.path(), &error);
    QVERIFY(model);
    // Six prompt positions leave four; the token sampled at the last position still comes.
    const Run full = run(*model, m_prompt, greedy(100));
    QCOMPARE(full.outcome.reason, Reason::contextFull);
    QCOMPARE(full.tokens.size(), size_t(5));

    const Run tooLong = run(*model, std::vector<int>(11, 3), greedy(5));
    QCOMPARE(tooLong.outcome.reason, Reason::failed);
    QCOMPARE(tooLong.outcome.errorText, QStringLiteral("超出模型的上下文长度 (10 个词元)"));
    QVERIFY(tooLong.tokens.empty());
}

void LlmGenerationTest::cancellationDeliversNoFurtherToken() {
    CancellationToken cancellation;
    const Run cancelled = run(*m_model, m_prompt, greedy(50), &cancellation, [&](int) {
        static int seen = 0;
        if (++seen == 3)
            cancellation.cancel();
        return true;
    });
    QCOMPARE(cancelled.outcome.reason, Reason::cancelled);
    QCOMPARE(cancelled.tokens.size(), size_t(3));
    QCOMPARE(cancelled.outcome.generatedTokens, 3);

    CancellationToken before;
    before.cancel();
    const Run never = run(*m_model, m_prompt, greedy(50), &before);
    QCOMPARE(never.outcome.reason, Reason::cancelled);
    QVERIFY(never.tokens.empty());

    // Cancelled while the prompt runs, between two of its chunks.
    m_model->setPrefillChunkSize(2);
    int asked = 0;
    std::vector<int> tokens;
    const GenerationOutcome duringPrompt = TokenGenerator::generate(
        *m_model, m_prompt, greedy(50),
        [&](int token) {
            tokens.push_back(token);
            return true;
        },
        [&] { return ++asked >= 2; });
    m_model->setPrefillChunkSize(512);
    QCOMPARE(duringPrompt.reason, Reason::cancelled);
    QCOMPARE(duringPrompt.promptTokens, 6);
    QVERIFY(tokens.empty());
}

void LlmGenerationTest::callerCanStop() {
    const Run stopped = run(*m_model, m_prompt, greedy(50), nullptr, [](int) { return false; });
    QCOMPARE(stopped.outcome.reason, Reason::stoppedByCaller);
    QCOMPARE(stopped.tokens.size(), size_t(1));
    QCOMPARE(stopped.outcome.generatedTokens, 0);
}

void LlmGenerationTest::badPrompts() {
    const Run empty = run(*m_model, {}, greedy(5));
    QCOMPARE(empty.outcome.reason, Reason::failed);
    QCOMPARE(empty.outcome.errorText, QStringLiteral("提示为空"));
    const Run outside = run(*m_model, {1, 2, 500}, greedy(5));
    QCOMPARE(outside.outcome.reason, Reason::failed);
    QCOMPARE(outside.outcome.errorText, QStringLiteral("词元 500 超出词表 (大小 101)"));
}

void LlmGenerationTest::runnerStreamsOnTheCallersThread() {
    ModelRunner runner;
    QVERIFY(!runner.isLoaded());
    std::optional<ModelRunner::LoadResult> loaded;
    runner.load(m_modelPath, this, [&](const ModelRunner::LoadResult& result) {
        QCOMPARE(QThread::currentThread(), thread());
        loaded = result;
    });
    QTRY_VERIFY(loaded.has_value());
    QVERIFY2(loaded->ok, qPrintable(loaded->errorText));
    QCOMPARE(loaded->config->vocabSize, 101);
    QCOMPARE(loaded->config->eosTokenIds, std::vector<int>{2});
    QVERIFY(runner.isLoaded());
    QCOMPARE(runner.loadedDirectory(), m_modelPath);

    std::vector<int> tokens;
    std::optional<GenerationOutcome> finished;
    bool offThread = false;
    runner.generate(
        m_prompt, greedy(12), CancellationToken::make(), this,
        [&](int token) {
            offThread |= QThread::currentThread() != thread();
            QVERIFY(!finished);
            tokens.push_back(token);
        },
        [&](const GenerationOutcome& outcome) { finished = outcome; });
    QTRY_VERIFY(finished.has_value());
    QVERIFY(!offThread);
    QCOMPARE(finished->reason, Reason::tokenLimit);
    QCOMPARE(tokens, run(*m_model, m_prompt, greedy(12)).tokens);
}

void LlmGenerationTest::runnerCancellationMidStream() {
    ModelRunner runner;
    bool loaded = false;
    runner.load(m_modelPath, this, [&](const ModelRunner::LoadResult& r) { loaded = r.ok; });
    QTRY_VERIFY(loaded);
    // The worker is far ahead of the receiving thread: tokens already queued
    // when the cancel comes must not be delivered either.
    const auto cancellation = CancellationToken::make();
    std::vector<int> tokens;
    std::optional<GenerationOutcome> finished;
    runner.generate(
        m_prompt, greedy(200), cancellation, this,
        [&](int token) {
            tokens.push_back(token);
            if (tokens.size() == 3)
                cancellation->cancel();
        },
        [&](const GenerationOutcome& outcome) { finished = outcome; });
    QTRY_VERIFY(finished.has_value());
    QCOMPARE(tokens.size(), size_t(3));
    QVERIFY(finished->reason == Reason::cancelled || finished->reason == Reason::tokenLimit);
}

void LlmGenerationTest::runnerQueuesRequestsInOrder() {
    ModelRunner runner;
    QStringList events;
    runner.generate(m_prompt, greedy(3), nullptr, this, {}, [&](const GenerationOutcome& outcome) {
        QCOMPARE(outcome.reason, Reason::failed);
        QCOMPARE(outcome.errorText, QStringLiteral("本地模型未加载，请先下载并加载模型"));
        events << "before load";
    });
    runner.load(m_modelPath, this, [&](const ModelRunner::LoadResult&) { events << "loaded"; });
    for (int i = 0; i < 3; ++i) {
        runner.generate(m_prompt, greedy(4), nullptr, this, {},
                        [&, i](const GenerationOutcome& outcome) {
                            QCOMPARE(outcome.reason, Reason::tokenLimit);
                            events << QStringLiteral("generation %1").arg(i);
                        });
    }
    runner.unload();
    runner.generate(m_prompt, greedy(3), nullptr, this, {}, [&](const GenerationOutcome& outcome) {
        QCOMPARE(outcome.reason, Reason::failed);
        events << "after unload";
    });
    QTRY_COMPARE(events.size(), 6);
    QCOMPARE(events, (QStringList{"before load", "loaded", "generation 0", "generation 1",
                                  "generation 2", "after unload"}));
    QVERIFY(!runner.isLoaded());
}

void LlmGenerationTest::runnerLoadFailures() {
    ModelRunner runner;
    // A model type the runtime cannot run.
    QTemporaryDir unsupported;
    TinyModelWriter writer{TinyModelShape{}};
    QVERIFY(writer.write(unsupported.path()));
    QJsonObject config = writer.config();
    config["model_type"] = "mamba";
    TestFiles::write(QDir(unsupported.path()).filePath("config.json"),
                     QJsonDocument(config).toJson());

    std::vector<ModelRunner::LoadResult> results;
    const auto collect = [&](const ModelRunner::LoadResult& r) { results.push_back(r); };
    runner.load(unsupported.path(), this, collect);
    runner.load(m_modelPath, this, collect);
    runner.load(unsupported.path(), this, collect);
    runner.load(QDir(m_dir.path()).filePath("absent"), this, collect);
    QTRY_COMPARE(results.size(), size_t(4));
    QVERIFY(!results[0].ok);
    QCOMPARE(results[0].errorText, QStringLiteral("不支持的模型架构: mamba"));
    QVERIFY(!results[0].config);
    QVERIFY(results[1].ok);
    QVERIFY(!results[2].ok);
    QVERIFY(results[2].config); // the model loaded before stays in use
    QVERIFY(!results[3].ok);
    QVERIFY2(results[3].errorText.startsWith("无法读取 config.json"),
             qPrintable(results[3].errorText));
    QCOMPARE(runner.loadedDirectory(), m_modelPath);

    std::optional<GenerationOutcome> finished;
    runner.generate(m_prompt, greedy(2), nullptr, this, {},
                    [&](const GenerationOutcome& o) { finished = o; });
    QTRY_VERIFY(finished.has_value());
    QCOMPARE(finished->reason, Reason::tokenLimit);
}

QTEST_GUILESS_MAIN(LlmGenerationTest)
#include "tst_llm_generation.moc"
