// Sampling, the generation loop on token ids (greedy determinism, stop
// tokens, the token limit, a full context, cancellation), the session's
// reuse of the prefix two prompts share, and the runner that serialises
// loads and generations on its worker thread, all on tiny models converted
// to GGUF and run by llama.cpp.
#include <cmath>
#include <map>
#include <random>

#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "ChildTest.h"
#include "ConvertedModel.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "llm/CancellationToken.h"
#include "llm/engine/BusyProcessors.h"
#include "llm/engine/EngineThreads.h"
#include "llm/engine/LlamaModel.h"
#include "llm/engine/LlamaSession.h"
#include "llm/engine/ModelRunner.h"
#include "llm/engine/Sampler.h"
#include "llm/engine/TokenGenerator.h"
#include "llm/gguf/GgufConversion.h"
#include "llm/products/Bf16MatrixProduct.h"
#include "llm/products/OpenBlasLibrary.h"
#include "llm/products/PromptProductBackend.h"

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

Run run(LlamaSession& session, const std::vector<int>& prompt,
        const GenerationParameters& parameters, const CancellationToken* cancellation = nullptr,
        std::function<bool(int)> extra = {}) {
    Run result;
    result.outcome = TokenGenerator::generate(
        session, prompt, parameters,
        [&](int token) {
            result.tokens.push_back(token);
            return extra ? extra(token) : true;
        },
        cancellation);
    return result;
}

std::vector<float> copy(std::span<const float> logits) {
    return {logits.begin(), logits.end()};
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size())
        return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    return worst;
}

std::vector<int> someTokens(int count, int vocabulary, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int> tokens;
    for (int i = 0; i < count; ++i)
        tokens.push_back(int(random() % uint32_t(vocabulary)));
    return tokens;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The logits after a prompt of 100 tokens run as one, and after the same
// prompt fed 31 tokens at a time (31, 31, 31, then 7).
std::pair<std::vector<float>, std::vector<float>>
logitsWholeAndInSmallBatches(const std::shared_ptr<const LlamaModel>& model) {
    const std::vector<int> prompt = someTokens(100, model->vocabularySize(), 5);
    QString error;
    LlamaSession whole(model);
    if (!whole.start(prompt, 0, &error))
        qWarning("whole prompt: %s", qPrintable(error));
    LlamaSession batched(model);
    for (size_t end = 31;; end += 31) {
        end = std::min(end, prompt.size());
        if (!batched.start(std::span(prompt).first(end), 0, &error))
            qWarning("batch: %s", qPrintable(error));
        if (end == prompt.size())
            break;
    }
    return {copy(whole.logits()), copy(batched.logits())};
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
    void samplingReachesEveryPartOfAVocabulary_data();
    void samplingReachesEveryPartOfAVocabulary();
    void topPKeepsTheNucleus();
    void greedyGenerationIsDeterministic();
    void stopsAtStopTokens();
    void stopsAtTheTokenLimit();
    void stopsWhenTheContextIsFull();
    void cancellationDeliversNoFurtherToken();
    void callerCanStop();
    void badPrompts();
    void promptsReuseTheSharedPrefix_data();
    void promptsReuseTheSharedPrefix();
    void cancellationInsideAPromptChunk();
    void promptsWithoutOpenBlasStayOffIt();
    void promptsWithoutOpenBlasChild();
    void runnerStreamsOnTheCallersThread();
    void runnerCancellationMidStream();
    void runnerQueuesRequestsInOrder();
    void runnerLoadFailures();
    void runnerConvertsAFolderOfSafetensors();
    void threadsFollowTheIdleProcessors_data();
    void threadsFollowTheIdleProcessors();
    void othersBusyFromTheKernelsCounters();

private:
    QTemporaryDir m_dir;
    QString m_modelPath;
    std::shared_ptr<const LlamaModel> m_model;
    std::unique_ptr<LlamaSession> m_session;
    const std::vector<int> m_prompt{5, 17, 42, 8, 99, 3};
};

void LlmGenerationTest::initTestCase() {
    TinyModelShape shape;
    shape.seed = 7;
    shape.tiedEmbeddings = false; // tied tiny models tend to repeat their last token
    m_modelPath = m_dir.filePath("tiny");
    m_model = ConvertedModel::load(shape, m_modelPath);
    QVERIFY(m_model);
    m_session = std::make_unique<LlamaSession>(m_model);
}

void LlmGenerationTest::greedyPicksTheFirstHighest() {
    Sampler sampler(0, 1, 1);
    const std::vector<float> logits{0.5f, 2.0f, NAN, 2.0f, -1.0f};
    QCOMPARE(sampler.sample(logits), 1);
    Sampler negativeTemperature(-1, 1, 1);
    QCOMPARE(negativeTemperature.sample(logits), 1);
    Sampler tooColdToDivideBy(1e-40f, 1, 1); // 1 / temperature is infinite
    QCOMPARE(tooColdToDivideBy.sample(logits), 1);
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

void LlmGenerationTest::samplingReachesEveryPartOfAVocabulary_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rare");   // probability 1/4
    QTest::addColumn<int>("common"); // probability 3/4
    QTest::newRow("first and last of Gemma's") << 262147 << 0 << 262146;
    QTest::newRow("either side of a block's edge") << 262147 << 511 << 512;
    QTest::newRow("in the last, partial lanes") << 1029 << 1026 << 1028;
    QTest::newRow("neighbours mid-vocabulary") << 151936 << 100001 << 100000;
}

void LlmGenerationTest::samplingReachesEveryPartOfAVocabulary() {
    QFETCH(int, count);
    QFETCH(int, rare);
    QFETCH(int, common);
    // Everything else is impossible: far below the two, minus infinity or NaN.
    std::vector<float> logits(size_t(count), -INFINITY);
    for (int i = 1; i < count; i += 97)
        logits[size_t(i)] = i % 2 ? NAN : -120.0f;
    logits[size_t(rare)] = 40.0f;
    logits[size_t(common)] = 40.0f + 0.6f * std::log(3.0f);
    Sampler sampler(0.6f, 1.0f, 11);
    std::map<int, int> counts;
    for (int i = 0; i < 4000; ++i)
        ++counts[sampler.sample(logits)];
    QCOMPARE(counts[rare] + counts[common], 4000);
    QVERIFY2(std::abs(counts[common] / 4000.0 - 0.75) < 0.03,
             qPrintable(QString::number(counts[common])));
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
    const Run first = run(*m_session, m_prompt, greedy(12));
    const Run second = run(*m_session, m_prompt, greedy(12));
    QCOMPARE(first.outcome.reason, Reason::tokenLimit);
    QCOMPARE(first.tokens.size(), size_t(12));
    QCOMPARE(first.outcome.generatedTokens, 12);
    QCOMPARE(first.outcome.promptTokens, 6);
    QCOMPARE(first.tokens, second.tokens);

    // The same as picking the highest logit by hand, in a session of its own.
    LlamaSession session(m_model);
    QString error;
    QVERIFY(session.start(m_prompt, 12, &error));
    for (int expected : first.tokens) {
        const std::span<const float> logits = session.logits();
        QCOMPARE(logits.size(), size_t(101));
        const int best = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        QCOMPARE(best, expected);
        QVERIFY(session.append(best, &error));
    }

    // Sampled output repeats with its seed.
    GenerationParameters sampled;
    sampled.maxNewTokens = 12;
    sampled.seed = 99;
    QCOMPARE(run(*m_session, m_prompt, sampled).tokens, run(*m_session, m_prompt, sampled).tokens);
}

void LlmGenerationTest::stopsAtStopTokens() {
    const std::vector<int> free = run(*m_session, m_prompt, greedy(12)).tokens;
    // The last token that did not come before ends the reply there.
    size_t at = free.size() - 1;
    while (std::find(free.begin(), free.begin() + ptrdiff_t(at), free[at]) !=
           free.begin() + ptrdiff_t(at))
        --at;
    QVERIFY(at > 0);
    const Run stopped = run(*m_session, m_prompt, greedy(12, {1000, free[at]}));
    QCOMPARE(stopped.outcome.reason, Reason::stopToken);
    QCOMPARE(stopped.tokens, std::vector<int>(free.begin(), free.begin() + ptrdiff_t(at)));

    const Run immediately = run(*m_session, m_prompt, greedy(12, {free[0]}));
    QCOMPARE(immediately.outcome.reason, Reason::stopToken);
    QVERIFY(immediately.tokens.empty());
}

void LlmGenerationTest::stopsAtTheTokenLimit() {
    for (int limit : {0, 1, 5}) {
        const Run limited = run(*m_session, m_prompt, greedy(limit));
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
    auto model = ConvertedModel::load(shape, dir.path());
    QVERIFY(model);
    LlamaSession session(model);
    // Six prompt positions leave four; the token sampled at the last position still comes.
    const Run full = run(session, m_prompt, greedy(100));
    QCOMPARE(full.outcome.reason, Reason::contextFull);
    QCOMPARE(full.tokens.size(), size_t(5));

    const Run tooLong = run(session, std::vector<int>(11, 3), greedy(5));
    QCOMPARE(tooLong.outcome.reason, Reason::failed);
    QCOMPARE(tooLong.outcome.errorText, QStringLiteral("超出模型的上下文长度 (10 个词元)"));
    QVERIFY(tooLong.tokens.empty());
}

void LlmGenerationTest::cancellationDeliversNoFurtherToken() {
    CancellationToken cancellation;
    const Run cancelled = run(*m_session, m_prompt, greedy(50), &cancellation, [&](int) {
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
    const Run never = run(*m_session, m_prompt, greedy(50), &before);
    QCOMPARE(never.outcome.reason, Reason::cancelled);
    QVERIFY(never.tokens.empty());

    // Cancelled while the prompt runs, before its first chunk.
    int asked = 0;
    std::vector<int> tokens;
    const GenerationOutcome duringPrompt = TokenGenerator::generate(
        *m_session, m_prompt, greedy(50),
        [&](int token) {
            tokens.push_back(token);
            return true;
        },
        [&] { return ++asked >= 2; });
    QCOMPARE(duringPrompt.reason, Reason::cancelled);
    QCOMPARE(duringPrompt.promptTokens, 6);
    QVERIFY(tokens.empty());
}

void LlmGenerationTest::callerCanStop() {
    const Run stopped = run(*m_session, m_prompt, greedy(50), nullptr, [](int) { return false; });
    QCOMPARE(stopped.outcome.reason, Reason::stoppedByCaller);
    QCOMPARE(stopped.tokens.size(), size_t(1));
    QCOMPARE(stopped.outcome.generatedTokens, 0);
}

void LlmGenerationTest::badPrompts() {
    const Run empty = run(*m_session, {}, greedy(5));
    QCOMPARE(empty.outcome.reason, Reason::failed);
    QCOMPARE(empty.outcome.errorText, QStringLiteral("提示为空"));
    const Run outside = run(*m_session, {1, 2, 500}, greedy(5));
    QCOMPARE(outside.outcome.reason, Reason::failed);
    QCOMPARE(outside.outcome.errorText, QStringLiteral("词元 500 超出词表 (大小 101)"));
}

void LlmGenerationTest::promptsReuseTheSharedPrefix_data() {
    QTest::addColumn<QString>("modelType");
    QTest::addColumn<int>("shared");      // tokens both prompts begin with
    QTest::addColumn<int>("firstTail");   // then the first prompt's own
    QTest::addColumn<int>("replied");     // tokens run after the first prompt
    QTest::addColumn<int>("secondTail");  // the second prompt's own
    QTest::addColumn<bool>("afterReply"); // the second prompt goes on from the reply
    QTest::addColumn<bool>("grows");      // the second prompt needs a bigger context
    QTest::addColumn<bool>("reuses");     // it starts from what the two share
    QTest::newRow("follow-up after a reply")
        << "qwen2" << 30 << 0 << 6 << 20 << true << false << true;
    QTest::newRow("diverging prompts") << "qwen2" << 20 << 11 << 4 << 20 << false << false << true;
    QTest::newRow("the same prompt again")
        << "qwen2" << 31 << 0 << 0 << 0 << false << false << true;
    QTest::newRow("nothing shared") << "qwen2" << 0 << 30 << 3 << 30 << false << false << true;
    // The prompt and its reply's room fill 256 positions; the context made for
    // them also holds a next turn of that size, which the follow-up fits in.
    QTest::newRow("a follow-up within the next turn's room")
        << "qwen2" << 200 << 0 << 56 << 20 << true << false << true;
    // The first prompt's context holds 512 positions (its reply's room and
    // a next turn's); the second needs more (compared with a session that
    // had room from the start).
    QTest::newRow("a context that must grow")
        << "qwen2" << 30 << 0 << 220 << 300 << true << true << true;
    // Windows of 4: the prompts part far behind the window's reach.
    QTest::newRow("gemma2, diverging past the window")
        << "gemma2" << 20 << 11 << 5 << 10 << false << false << true;
    QTest::newRow("gemma4, diverging past the window")
        << "gemma4" << 20 << 11 << 5 << 10 << false << false << true;
    // Windowed layers hold their window and a prompt chunk (1,028 positions,
    // rounded up to 1,280): a reply that stays within them keeps the shared
    // start, a longer one overwrites it, and the second prompt runs whole.
    QTest::newRow("gemma2, diverging before a long reply")
        << "gemma2" << 20 << 11 << 900 << 10 << false << false << true;
    QTest::newRow("gemma2, diverging before a reply past the windowed layers")
        << "gemma2" << 20 << 11 << 1400 << 10 << false << false << false;
    QTest::newRow("gemma4, a follow-up after a reply past the windowed layers")
        << "gemma4" << 20 << 0 << 1400 << 10 << true << false << true;
    QTest::newRow("gemma4, a context that must grow")
        << "gemma4" << 30 << 0 << 220 << 300 << true << true << true;
    // The windowed layers' state moves over after the reply has overwritten
    // their oldest positions.
    QTest::newRow("gemma4, growing after a reply past the windowed layers")
        << "gemma4" << 20 << 0 << 1400 << 1700 << true << true << true;
}

// A second prompt starts from the tokens it shares with what the session
// holds (the first prompt and what ran after it) and gives the logits a
// fresh session computes for it token by token. llama.cpp's rounding
// depends on how tokens are batched (a batch of 32 or more multiplies on the
// BLAS backend, attention of 64 or more prompt tokens at once, and of one
// token over 512 or more positions, run in another order), so these prompts
// and what each call runs stay under 32 tokens and the results must agree
// to the bit. Longer ones are compared with the same calls in a session that had
// the room for all of them from the start.
void LlmGenerationTest::promptsReuseTheSharedPrefix() {
    QFETCH(QString, modelType);
    QFETCH(int, shared);
    QFETCH(int, firstTail);
    QFETCH(int, replied);
    QFETCH(int, secondTail);
    QFETCH(bool, afterReply);
    QFETCH(bool, grows);
    QFETCH(bool, reuses);
    TinyModelShape shape =
        modelType.startsWith("gemma") ? tinyGemmaShape(modelType) : TinyModelShape{};
    shape.maxPositions = 4096;
    QTemporaryDir dir;
    auto model = ConvertedModel::load(shape, dir.path());
    QVERIFY(model);
    const int vocabulary = shape.vocabSize;
    const std::vector<int> prefix = someTokens(shared, vocabulary, 1);
    const std::vector<int> first = joined(prefix, someTokens(firstTail, vocabulary, 2));

    LlamaSession session(model);
    QString error;
    QVERIFY2(session.start(first, replied, &error), qPrintable(error));
    QCOMPARE(session.reusedTokens(), 0);
    std::vector<int> held = first;
    for (int i = 0; i < replied; ++i) {
        const std::span<const float> logits = session.logits();
        const int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        QVERIFY(session.append(next, &error));
        held.push_back(next);
    }
    QCOMPARE(session.length(), int(held.size()));
    const std::vector<int> second =
        joined(afterReply ? held : prefix, someTokens(secondTail, vocabulary, 3));

    // What can be kept: the common start, short of the last token, whose
    // logits are wanted.
    size_t common = 0;
    while (common < held.size() && common + 1 < second.size() && held[common] == second[common])
        ++common;
    QVERIFY(int(common) >= std::min(shared, int(second.size()) - 1));
    QCOMPARE(int(second.size()) > session.length() + session.roomLeft(), grows);
    QVERIFY2(session.start(second, 0, &error), qPrintable(error));
    QCOMPARE(session.reusedTokens(), reuses ? int(common) : 0);
    QCOMPARE(session.length(), int(second.size()));

    LlamaSession fresh(model);
    if (second.size() > 256) {
        QVERIFY(fresh.start(first, int(held.size() + second.size()), &error));
        for (size_t i = first.size(); i < held.size(); ++i)
            QVERIFY(fresh.append(held[i], &error));
        QVERIFY(fresh.start(second, 0, &error));
        QCOMPARE(fresh.reusedTokens(), int(common));
    } else {
        QVERIFY(fresh.start(std::span(second).first(1), int(second.size()), &error));
        for (size_t i = 1; i < second.size(); ++i)
            QVERIFY(fresh.append(second[i], &error));
    }
    QCOMPARE(largestDifference(copy(session.logits()), copy(fresh.logits())), 0.0);
}

// A cancellation seen while a chunk of the prompt is being computed stops
// it there; the session keeps only what it held before and runs the next
// prompt as if nothing had happened.
void LlmGenerationTest::cancellationInsideAPromptChunk() {
    TinyModelShape shape;
    shape.maxPositions = 2048;
    QTemporaryDir dir;
    auto model = ConvertedModel::load(shape, dir.path());
    QVERIFY(model);
    const std::vector<int> prompt = someTokens(LlamaSession::kChunkTokens + 200, 101, 4);
    LlamaSession session(model);
    QString error = "unchanged";
    int asked = 0;
    // The first question comes before the chunk starts; later ones from
    // inside its computation.
    QVERIFY(!session.start(prompt, 0, &error, [&] { return ++asked > 3; }));
    QVERIFY(asked > 3);
    QCOMPARE(error, QString());
    QCOMPARE(session.length(), 0);

    QVERIFY2(session.start(prompt, 0, &error), qPrintable(error));
    QCOMPARE(session.reusedTokens(), 0);
    LlamaSession fresh(model);
    QVERIFY(fresh.start(prompt, 0, &error));
    QCOMPARE(largestDifference(copy(session.logits()), copy(fresh.logits())), 0.0);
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
    QCOMPARE(tokens, run(*m_session, m_prompt, greedy(12)).tokens);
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

// A folder an earlier version downloaded holds the repository's
// safetensors and no GGUF: the runner converts it before loading.
void LlmGenerationTest::runnerConvertsAFolderOfSafetensors() {
    TinyModelShape shape;
    shape.seed = 7;
    shape.tiedEmbeddings = false;
    QTemporaryDir dir;
    QVERIFY(TinyModelWriter(shape).write(dir.path()));
    QVERIFY(GgufConversion::needsConversion(dir.path()));
    ModelRunner runner;
    std::optional<ModelRunner::LoadResult> loaded;
    runner.load(dir.path(), this, [&](const ModelRunner::LoadResult& r) { loaded = r; });
    QTRY_VERIFY(loaded.has_value());
    QVERIFY2(loaded->ok, qPrintable(loaded->errorText));
    QVERIFY(QFileInfo::exists(GgufConversion::ggufPath(dir.path())));
    QVERIFY(!GgufConversion::needsConversion(dir.path()));

    std::vector<int> tokens;
    std::optional<GenerationOutcome> finished;
    runner.generate(
        m_prompt, greedy(12), nullptr, this, [&](int token) { tokens.push_back(token); },
        [&](const GenerationOutcome& outcome) { finished = outcome; });
    QTRY_VERIFY(finished.has_value());
    // The same weights as the model converted before: the same reply.
    LlamaSession session(m_model);
    QCOMPARE(tokens, run(session, m_prompt, greedy(12)).tokens);
}

void LlmGenerationTest::threadsFollowTheIdleProcessors_data() {
    QTest::addColumn<double>("othersBusy");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("threads");
    QTest::newRow("quiet") << 0.0 << 8 << 8;
    QTest::newRow("a desktop's small change") << 0.3 << 8 << 8;
    QTest::newRow("one processor taken") << 1.0 << 8 << 7;
    QTest::newRow("four busy programs") << 4.0 << 8 << 4;
    QTest::newRow("four, squeezed by our own threads") << 3.6 << 8 << 5;
    QTest::newRow("nearly all taken") << 7.9 << 8 << 1;
    QTest::newRow("more than all") << 12.0 << 8 << 1;
    QTest::newRow("a single processor") << 0.0 << 1 << 1;
}

void LlmGenerationTest::threadsFollowTheIdleProcessors() {
    QFETCH(double, othersBusy);
    QFETCH(int, limit);
    QFETCH(int, threads);
    QCOMPARE(EngineThreads::forLoad(othersBusy, limit), threads);
}

// Busy time of all allowed processors less this process's own, per second.
void LlmGenerationTest::othersBusyFromTheKernelsCounters() {
    const int perSecond = int(sysconf(_SC_CLK_TCK));
    BusyProcessors::Sample earlier{BusyProcessors::Clock::now(), 1000, 300, true};
    BusyProcessors::Sample later = earlier;
    later.time += std::chrono::milliseconds(500);
    // Half a second: 2.5 processors busy, 1.5 of them ours.
    later.allBusyTicks += 5 * perSecond / 4;
    later.ownTicks += 3 * perSecond / 4;
    QCOMPARE(BusyProcessors::othersBusyBetween(earlier, later), 1.0);
    later.valid = false;
    QCOMPARE(BusyProcessors::othersBusyBetween(earlier, later), 0.0);

    const BusyProcessors::Sample now = BusyProcessors::read();
    QVERIFY(now.valid);
    QVERIFY(now.allBusyTicks >= now.ownTicks);
}

QTEST_GUILESS_MAIN(LlmGenerationTest)
// Without OpenBLAS a prompt's large products go to the bf16 product where
// the processor has it and otherwise stay on llama.cpp's own kernels (the
// process would end on a product sent to the missing library). With
// OpenBLAS or the bf16 product a whole prompt rounds differently from one
// fed in batches too small for them, which shows the comparison tells the
// paths apart.
void LlmGenerationTest::promptsWithoutOpenBlasStayOffIt() {
    if (ChildTest::isChild())
        QSKIP("the parent's part");
    QVERIFY(OpenBlasLibrary::instance().isLoaded());
    const auto [whole, batched] = logitsWholeAndInSmallBatches(m_model);
    QVERIFY(largestDifference(whole, batched) > 0);

    QProcessEnvironment added;
    const QString inherited = qEnvironmentVariable("LD_LIBRARY_PATH");
    added.insert(QStringLiteral("LD_LIBRARY_PATH"),
                 QStringLiteral(WITHOUT_OPENBLAS_DIR) +
                     (inherited.isEmpty() ? QString() : QLatin1Char(':') + inherited));
    const ChildTest::Result child =
        ChildTest::run(QStringLiteral("promptsWithoutOpenBlasChild"), added);
    QVERIFY2(child.passed, child.output.constData());
    QVERIFY2(child.output.contains("OpenBLAS has no cblas_sgemm"), child.output.constData());
}

void LlmGenerationTest::promptsWithoutOpenBlasChild() {
    if (!ChildTest::isChild())
        QSKIP("run by promptsWithoutOpenBlasStayOffIt in a process of its own");
    QVERIFY(!OpenBlasLibrary::instance().isLoaded());
    QCOMPARE(PromptProductBackend::takesProducts(), Bf16MatrixProduct::isAvailable());
    const auto [whole, batched] = logitsWholeAndInSmallBatches(m_model);
    QCOMPARE(whole.size(), size_t(m_model->vocabularySize()));
    const double difference = largestDifference(whole, batched);
    if (Bf16MatrixProduct::isAvailable()) {
        QVERIFY(difference > 0);
    } else {
        // Both on llama.cpp's kernels, which quantise the activations to 8
        // bits and treat batches of 32 or more differently: on this tiny
        // random model about 2 % apart, as far as f32 products are from them.
        double largest = 0;
        for (const float logit : whole)
            largest = std::max(largest, double(std::fabs(logit)));
        QVERIFY2(difference <= 5e-2 * largest,
                 qPrintable(QStringLiteral("%1 of %2").arg(difference).arg(largest)));
    }
}

#include "tst_llm_generation.moc"
