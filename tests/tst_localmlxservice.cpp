// The on-device model service against a stand-in hub on 127.0.0.1 that
// serves tiny models written by the test: download with progress, load,
// failures, overlapping requests, deletion, the prompt, streaming and
// cancellation, the state table, and a reflection through the request service.
#include <memory>
#include <optional>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "HubStandIn.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "TinyTokenizer.h"
#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "ai/DefaultSystemPrompt.h"
#include "ai/LocalMLXService.h"
#include "ai/LocalModelPresentation.h"
#include "llm/engine/LlamaModel.h"
#include "llm/engine/LlamaSession.h"
#include "llm/gguf/GgufConversion.h"
#include "llm/tokenizer/ChatFormat.h"
#include "llm/tokenizer/Tokenizer.h"
#include "platform/UserDefaults.h"
#include "platform/files/Paths.h"

using State = LocalMLXService::ModelState;
using Result = LocalMLXService::GenerationResult;

namespace {

// These ids double as relative paths. modelPath() appends them to the temporary directory, so
// "test-owner/Tiny-Llama-4bit" is a folder two levels deep, and init() serves it under the same
// id. A new model needs writing in initTestCase() and an entry in init()'s list.
const QString kLlama = QStringLiteral("test-owner/Tiny-Llama-4bit");
const QString kQwen = QStringLiteral("test-owner/Tiny-Qwen2-4bit");
// Written as a complete llama model whose config.json then gets the model_type "mamba", so the
// architecture name is the one thing there is to refuse.
const QString kUnsupported = QStringLiteral("test-owner/Tiny-Mamba-4bit");
// The provider's default model and the catalogue's two recommended ones, as
// tiny models with their configs' structure.
const QString kGemma2 = QStringLiteral("mlx-community/gemma-2-2b-it-4bit");
const QString kGemma4E2B = QStringLiteral("mlx-community/gemma-4-e2b-it-4bit");
const QString kGemma4E4B = QStringLiteral("mlx-community/gemma-4-e4b-it-4bit");
const QString kBroken = QStringLiteral("test-owner/Tiny-Broken-4bit");
// Neither written nor served, so asking the hub for it ends in HTTP 404.
const QString kMissing = QStringLiteral("test-owner/Missing");
const QString kPersona = QStringLiteral("你是一位温和的倾听者");
// Serves both as the reflection request and as the prompt for the long replies that keep the
// runner busy. The blossom takes two UTF-16 units and four UTF-8 bytes, so the text also exercises
// characters beyond the basic plane.
const QString kReflection = QStringLiteral(
    "请帮我反思以下这篇日志，给出你的洞察和建议：\n\n今天去公园散步，樱花开了🌸，心情很好。");
// LocalMLXService::promptText() turns these into "user: a\nassistant: b", the prompt the reference
// replies are computed with.
const QList<ChatMessage> kTwoMessages{{"user", "a"}, {"assistant", "b"}};

// Folds the kind and its payload into one string, so a single QCOMPARE checks both and prints
// something readable on a mismatch. Progress is formatted in its shortest form: 0 gives
// "downloading(0)", 0.5 gives "downloading(0.5)", and "downloading(1)" stands for exactly 1.
QString describe(const State& state) {
    switch (state.kind) {
    case State::notDownloaded:
        return "notDownloaded";
    case State::ready:
        return "ready";
    case State::loading:
        return "loading";
    case State::loaded:
        return "loaded";
    case State::downloading:
        return QString("downloading(%1)").arg(state.progress);
    case State::error:
        return "error(" + state.errorText + ")";
    }
    return {};
}

// Temperature 0 takes chance out of the choice of tokens. The tests compare the service's reply
// with referenceReply() character for character, which needs two separate runs to agree.
// Everything but the temperature and the length stays at the service's defaults.
GenerationParameters greedy(int maxNewTokens) {
    GenerationParameters parameters = LocalMLXService::defaultGenerationParameters();
    parameters.temperature = 0;
    parameters.maxNewTokens = maxNewTokens;
    return parameters;
}

// A tiny model of `family` whose tokenizer gives every character the tests
// send a token of its own and whose vocabulary holds only whole characters,
// so whatever it generates is valid text.
// `family`: "llama", "qwen2", "gemma2", "gemma4-e2b" or "gemma4-e4b".
bool writeModel(const QString& directory, const QString& family, uint32_t seed) {
    // Keeps what precedes the first hyphen: "gemma4-e2b" and "gemma4-e4b" both become "gemma4",
    // while "llama" and "qwen2" stay as they are. The full family name is needed again below to
    // tell the two Gemma 4 variants apart.
    const QString modelType = family.section('-', 0, 0);
    // The default system prompt is listed beside kPersona because the request-service test takes
    // its persona from the settings. A test that sends text with new characters should add that
    // text here.
    const TinyTokenizer::WholeCharacters tokenizer = TinyTokenizer::wholeCharactersJson(
        modelType, {kPersona, kReflection, defaultSystemPrompt()});
    TinyModelShape shape =
        modelType.startsWith("gemma") ? tinyGemmaShape(modelType) : TinyModelShape{};
    shape.modelType = modelType;
    // The model's output has one entry per id, so limiting the vocabulary to the reachable ids
    // keeps it from generating an id the tokenizer has no text for.
    shape.vocabSize = tokenizer.reachableIds;
    shape.eosTokenIds = {tokenizer.endOfTextId};
    // Prompt and reply share these positions. The longest replies the tests ask for are 1024
    // tokens, after a prompt of one token per character, so a much smaller value would cut them
    // short.
    shape.maxPositions = 4096;
    shape.tiedEmbeddings = false; // tied tiny models tend to repeat their last token
    shape.llama3RopeScaling = family == QLatin1String("llama");
    // The seed decides the random weights and with them the replies. Several tests depend on the
    // outcome: the llama and qwen2 replies must differ, and the qwen2 one must run to 1024 tokens
    // without meeting a stop token. After changing a seed, check those assertions again.
    shape.seed = seed;
    if (modelType.startsWith("gemma")) {
        // Gemma ties its embeddings; the end of a turn stops a reply too.
        shape.tiedEmbeddings = true;
        shape.eosTokenIds = {tokenizer.endOfTextId, 5};
        // Shorter than the prompts on purpose: "user: a\nassistant: b" alone is 20 characters,
        // hence 20 tokens, so attention limited to the last 8 positions really leaves some of them
        // out.
        shape.slidingWindow = 8;
    }
    // tinyGemmaShape() was given just "gemma4", so both variants start from the same shape and the
    // differences of E4B are applied on top.
    if (family == "gemma4-e4b") {
        // E2B: one KV head, double-wide MLP; E4B: two KV heads, plain MLP.
        shape.doubleWideMlp = false;
        shape.kvHeads = 2;
    }
    // The tokenizer is written only once the model files are. Comparing its size on disk with the
    // bytes meant for it catches a write that failed or stopped halfway.
    return TinyModelWriter(shape).write(directory) &&
           QFileInfo(TestFiles::write(directory + "/tokenizer.json", tokenizer.json)).size() ==
               tokenizer.json.size();
}

// Changes one key and keeps the rest of config.json. A failing QVERIFY returns from this helper
// alone: the test is marked as failed, but its caller runs on.
void setModelType(const QString& directory, const QString& modelType) {
    const QString path = directory + "/config.json";
    QJsonObject config = QJsonDocument::fromJson(TestFiles::read(path)).object();
    QVERIFY(!config.isEmpty());
    config.insert("model_type", modelType);
    TestFiles::write(path, QJsonDocument(config).toJson());
}

// A served model folder as a download leaves it: a copy, converted to GGUF
// (once per folder and test run).
QString convertedCopy(const QString& served) {
    static QTemporaryDir copies;
    static QHash<QString, QString> made;
    if (const auto found = made.constFind(served); found != made.constEnd())
        return *found;
    // The number of folders made so far is the name of the next one: "0", then "1", and so on. It
    // stays unique because each new copy is entered in the map before another name is formed.
    const QString copy = copies.filePath(QString::number(made.size()));
    QDir().mkpath(copy);
    for (const QString& name : QDir(served).entryList(QDir::Files))
        QFile::copy(served + "/" + name, copy + "/" + name);
    // A failure is logged rather than asserted, because QVERIFY contains a plain return and so
    // does not compile in a function that returns a value.
    const GgufConversion::Result converted = GgufConversion::run(copy);
    if (!converted.ok)
        qWarning("reference conversion: %s", qPrintable(converted.errorText));
    made.insert(served, copy);
    return copy;
}

// The reply computed here, without the service: same files, prompt and
// parameters, straight through the engine. `earlierPrompt`, when given,
// runs first in the same session, as a request before it would have.
struct Reference {
    QString text;
    // Starts as failed with zero tokens, which is what callers see when the reference model could
    // not be loaded. Tests that compare texts can check the token count first, so that two empty
    // replies do not pass for a match.
    GenerationOutcome::Reason reason = GenerationOutcome::Reason::failed;
    int tokens = 0;
};

// Loads tokenizer, chat format and weights from the converted copy, encodes the prompt with the
// persona, and collects the bytes of the generated tokens. Each call loads the model anew into a
// fresh session, so nothing carries over between references except through `earlierPrompt`.
Reference referenceReply(const QString& servedDirectory, const QString& persona,
                         const QString& prompt, GenerationParameters parameters,
                         const QString& earlierPrompt = {}) {
    Reference reference;
    const QString directory = convertedCopy(servedDirectory);
    QString error;
    const auto tokenizer = Tokenizer::load(directory, &error);
    // Each of the three loads runs only if the one before it succeeded, so `error` keeps the text
    // of the first that failed and the single null check on the model covers them all.
    const auto format = tokenizer ? ChatFormat::load(directory, *tokenizer, &error) : std::nullopt;
    std::shared_ptr<const LlamaModel> model =
        format ? LlamaModel::load(GgufConversion::ggufPath(directory), &error) : nullptr;
    if (!model) {
        qWarning("reference model: %s", qPrintable(error));
        return reference;
    }
    LlamaSession session(model);
    // The chat format wraps persona and text into the token sequence of the model's own template.
    // The copy is there because the tokenizer side uses int32_t vectors and the engine side int.
    const auto encode = [&](const QString& text) {
        const std::vector<int32_t> ids = format->encodePrompt(*tokenizer, persona, text);
        return std::vector<int>(ids.begin(), ids.end());
    };
    // Runs the earlier prompt without generating a reply, leaving the session in the state a
    // previous request would have left. Only the test that overlaps a reply with a load needs
    // this.
    if (!earlierPrompt.isEmpty() && !session.start(encode(earlierPrompt), 0, &error))
        qWarning("reference's earlier prompt: %s", qPrintable(error));
    // The stop tokens belong to the model's chat format, so whatever the caller's parameters hold
    // is replaced here. Without them the reference could run past the point where the service's
    // reply ends.
    parameters.stopTokenIds.assign(format->stopTokenIds().begin(), format->stopTokenIds().end());
    // Bytes are gathered first and decoded once at the end, so a character whose UTF-8 bytes were
    // spread over two tokens would still come out whole.
    QByteArray bytes;
    const GenerationOutcome outcome = TokenGenerator::generate(
        session, encode(prompt), parameters,
        [&](int id) {
            // Special tokens, such as an end-of-turn mark, add no text. The token count is taken
            // from the outcome instead, so it need not equal the number of tokens seen in the
            // text.
            if (!tokenizer->isSpecial(id))
                bytes += tokenizer->tokenBytes(id);
            return true;
        },
        static_cast<const CancellationToken*>(nullptr));
    reference.text = QString::fromUtf8(bytes);
    reference.reason = outcome.reason;
    reference.tokens = outcome.generatedTokens;
    return reference;
}

struct Reply {
    QStringList pieces;
    // Empty until the completion callback has run, which is how generate() tells an unfinished
    // reply from one that failed.
    std::optional<Result> result;
    bool allOnMainThread = true;
    QString text() const { return pieces.join(QString()); }
};

// Runs one generation to its end; `cancelAfter` pieces (if >= 0) cancel it.
Reply generate(LocalMLXService& service, const QList<ChatMessage>& messages, const QString& persona,
               int cancelAfter = -1) {
    // The callbacks hold the reply by shared pointer. Should the wait below time out, a piece that
    // arrives later still writes to a living object and not to this function's stack.
    auto reply = std::make_shared<Reply>();
    auto cancellation = CancellationToken::make();
    QThread* mainThread = QThread::currentThread();
    service.generate(
        messages, persona,
        [reply, cancellation, cancelAfter, mainThread](const QString& piece) {
            reply->pieces << piece;
            // Once one piece has come on another thread the flag stays false, whatever thread the
            // later ones use.
            reply->allOnMainThread &= QThread::currentThread() == mainThread;
            // Compared after the append, so the piece that triggers the cancellation is kept: with
            // 3, the third piece is stored and then the token is cancelled. The default of -1
            // never equals a size.
            if (reply->pieces.size() == cancelAfter)
                cancellation->cancel();
        },
        [reply](const Result& result) {
            if (reply->result)
                qWarning("generation finished twice");
            reply->result = result;
        },
        cancellation);
    // Waiting this way runs the event loop, which the pieces need in order to reach the main
    // thread. A plain sleep would leave them queued.
    if (!QTest::qWaitFor([&] { return reply->result.has_value(); }, 20000))
        qWarning("generation did not finish");
    QTest::qWait(50); // anything late would show now
    // Returned as a copy, so the caller's reply no longer changes.
    return *reply;
}

// Says that the work has ended, not that it went well. Callers check modelState() afterwards,
// since a failed download settles too.
bool settle(LocalMLXService& service) {
    return QTest::qWaitFor([&] { return !service.isBusy(); }, 20000);
}

// Events of one request through the request service, with their threads.
class Recorder {
public:
    // Both lists grow under one lock, so entry i of the threads always belongs to entry i of the
    // events.
    void add(const QString& event) {
        QMutexLocker locker(&m_mutex);
        m_events << event;
        m_threads << QThread::currentThread();
    }
    // Hands out a copy taken under the lock, which the test can walk through while callbacks may
    // still be adding events.
    QStringList events() const {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    QList<QThread*> threads() const {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }

private:
    // Mutable because the const getters have to lock it as well.
    mutable QMutex m_mutex;
    QStringList m_events;
    QList<QThread*> m_threads;
};

} // namespace

// QtTest runs the private slots in the order they are declared, calling init() and cleanup()
// around each test and around each row of a _data table. The model folders are written once and
// shared. Hub, downloaded models and remembered model id start anew every time, so tests other
// than the last one, which uses the shared service, can be run singly or reordered.
class LocalMLXServiceTest : public QObject {
    Q_OBJECT
public:
    // QtTest calls this before it creates the application object, so the sandbox is in place
    // before any test code asks for settings or paths.
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void promptText_data();
    void promptText();
    void startsWithTheRememberedModelAndLoadsNothing();
    void downloadShowsProgressThenLoads_data();
    void downloadShowsProgressThenLoads();
    void loadReusesTheDownloadAndWorksOffline();
    void anEarlierDownloadIsConvertedWhenLoaded_data();
    void anEarlierDownloadIsConvertedWhenLoaded();
    void failuresEndInTheErrorState_data();
    void failuresEndInTheErrorState();
    void failedSecondDownloadKeepsTheFirstModel();
    void newestRequestDecides_data();
    void newestRequestDecides();
    void replyDuringALoadComesFromOneModel();
    void deletingAnotherModelChangesNothingElse();
    void deletingTheChosenModelForgetsIt();
    void deletingTheChosenModelWhileItDownloads();
    void cancellationMidStreamDeliversNoFurtherPiece();
    void cancellationAfterTheLastTokenIsACancellation();
    void destroyedWhileBusy();
    void stateTable_data();
    void stateTable();
    void reflectionStreamsThroughTheRequestService();

private:
    std::unique_ptr<LocalMLXService> makeService();
    QString modelPath(const QString& repository) const;
    void loadQwen(LocalMLXService& service);

    // The source side of the downloads: what the hub serves and what the references are computed
    // from. The tests read from it but leave it unchanged after initTestCase().
    QTemporaryDir m_files;
    // Made anew for each test. Resetting it within a test plays the offline case, so code that
    // runs afterwards has to check it for null.
    std::unique_ptr<HubStandIn> m_hub;
};

// Writes each model folder once for the whole run. Tests that need a misbehaving download change
// the hub's routes, not these files.
void LocalMLXServiceTest::initTestCase() {
    QVERIFY(m_files.isValid());
    QVERIFY(writeModel(modelPath(kLlama), "llama", 4));
    QVERIFY(writeModel(modelPath(kQwen), "qwen2", 12));
    QVERIFY(writeModel(modelPath(kGemma2), "gemma2", 9));
    QVERIFY(writeModel(modelPath(kGemma4E2B), "gemma4-e2b", 7));
    QVERIFY(writeModel(modelPath(kGemma4E4B), "gemma4-e4b", 8));
    QVERIFY(writeModel(modelPath(kUnsupported), "llama", 4));
    setModelType(modelPath(kUnsupported), "mamba");
    // Weights of the right size that are no safetensors file.
    QVERIFY(writeModel(modelPath(kBroken), "qwen2", 5));
    // A safetensors file begins with an eight-byte header length, followed by the header in JSON.
    // Overwriting the first 64 bytes with 0xff ruins both. The file's size stays the same, so the
    // download itself counts as complete and the failure comes from reading the weights.
    const QString weights = modelPath(kBroken) + "/model.safetensors";
    QByteArray bytes = TestFiles::read(weights);
    // With 64 bytes or fewer, the replacement would leave no tensor data or even lengthen the
    // file, and the size would no longer match.
    QVERIFY(bytes.size() > 64);
    TestFiles::write(weights, bytes.replace(0, 64, QByteArray(64, '\xff')));
}

// A new hub forgets the request counts and route changes of the previous test. Together with the
// emptied models directory and the removed id, each test starts like a first launch.
void LocalMLXServiceTest::init() {
    m_hub = std::make_unique<HubStandIn>();
    QVERIFY(m_hub->isListening());
    // kMissing is left out on purpose, which is what makes the hub answer 404 for it.
    for (const QString& repository :
         {kLlama, kQwen, kGemma2, kGemma4E2B, kGemma4E4B, kUnsupported, kBroken})
        m_hub->serveDirectory(repository, modelPath(repository));
    // Read by a hub client when it is made, i.e. at a service's first download.
    qputenv("HF_ENDPOINT", m_hub->url().toEncoded());
    QDir(LocalMLXService::modelFolders().modelsDirectory()).removeRecursively();
    UserDefaults::standard().removeObject("mlx_model_id");
}

// Does nothing for the tests that already reset the hub to go offline.
void LocalMLXServiceTest::cleanup() {
    m_hub.reset();
}

// A second service made within a test plays the restarted application: it picks up the remembered
// model id from the defaults when it is constructed, so a test that sets that id must do so before
// calling this.
std::unique_ptr<LocalMLXService> LocalMLXServiceTest::makeService() {
    return std::make_unique<LocalMLXService>();
}

// The folder a model is served from. Where the service keeps its own download is given by
// LocalMLXService::modelFolders().
QString LocalMLXServiceTest::modelPath(const QString& repository) const {
    return m_files.filePath(repository);
}

// A download ends in a load, so no separate loadModel() is needed. If a check fails here the test
// is marked as failed, but the calling test continues after this call.
void LocalMLXServiceTest::loadQwen(LocalMLXService& service) {
    service.downloadModel(kQwen);
    QVERIFY(settle(service));
    QCOMPARE(describe(service.modelState()), "loaded");
}

void LocalMLXServiceTest::promptText_data() {
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QString>("prompt");
    // A newline separates the messages, and none follows the last. The references in the other
    // tests spell out this format by hand, so a change to it shows up there too.
    QTest::newRow("two messages") << kTwoMessages << "user: a\nassistant: b";
    QTest::newRow("none") << QList<ChatMessage>{} << "";
    QTest::newRow("one") << QList<ChatMessage>{{"user", "你好"}} << "user: 你好";
    // Newlines and quotes in the content are not escaped, and an empty content still leaves its
    // role with the colon and the space after it.
    QTest::newRow("content kept as it is")
        << QList<ChatMessage>{{"user", "line 1\nline 2 \"q\""}, {"assistant", ""}}
        << "user: line 1\nline 2 \"q\"\nassistant: ";
}

void LocalMLXServiceTest::promptText() {
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QString, prompt);
    QCOMPARE(LocalMLXService::promptText(messages), prompt);
}

void LocalMLXServiceTest::startsWithTheRememberedModelAndLoadsNothing() {
    const GenerationParameters parameters = LocalMLXService::defaultGenerationParameters();
    // greedy() starts from these defaults and changes just two of them, so this is where a change
    // to the others would be noticed.
    QCOMPARE(parameters.maxNewTokens, 1024);
    QCOMPARE(parameters.temperature, 0.6f);
    QCOMPARE(parameters.topP, 1.0f);

    auto fresh = makeService();
    QCOMPARE(fresh->currentModelID(), QString());
    // No model ever chosen: loading ends in notDownloaded without the hub.
    fresh->loadModel();
    // Checked without running the event loop: with no model chosen, the state is settled by the
    // time loadModel() returns.
    QCOMPARE(describe(fresh->modelState()), "notDownloaded");

    // Set before the service is made, because the id is read at construction.
    UserDefaults::standard().set(kQwen, "mlx_model_id");
    auto restarted = makeService();
    QCOMPARE(restarted->currentModelID(), kQwen);
    // Remembering a model does not load it. Until loadModel() is called the state remains
    // notDownloaded, even though an id is known.
    QCOMPARE(describe(restarted->modelState()), "notDownloaded");
    QCOMPARE(restarted->loadedModelID(), QString());
    const Reply reply = generate(*restarted, kTwoMessages, kPersona);
    QCOMPARE(reply.result->kind, Result::failed);
    // The text is written out here to pin the wording. Other tests compare with
    // modelNotLoadedDescription() instead.
    QCOMPARE(reply.result->errorText, QString("本地模型未加载，请先下载并加载模型"));
    QTest::qWait(50);
    QCOMPARE(m_hub->requests.size(), 0);
    // Not even an empty directory is left behind, so constructing a service and asking it for a
    // reply leave the disk alone.
    QVERIFY(!QFileInfo::exists(LocalMLXService::modelFolders().modelsDirectory()));
}

void LocalMLXServiceTest::downloadShowsProgressThenLoads_data() {
    QTest::addColumn<QString>("repository");
    QTest::newRow("llama") << kLlama;
    QTest::newRow("qwen2") << kQwen;
    QTest::newRow("gemma2, the provider's default") << kGemma2;
    QTest::newRow("gemma4 e2b, recommended") << kGemma4E2B;
    QTest::newRow("gemma4 e4b, recommended") << kGemma4E4B;
}

void LocalMLXServiceTest::downloadShowsProgressThenLoads() {
    QFETCH(QString, repository);
    // Sent in one go, tiny weights could arrive without a progress value between 0 and 1. Pacing
    // spreads them out, which the count of intermediate values below relies on.
    m_hub->routes[HubStandIn::filePath(repository, "model.safetensors")].paced = true;
    auto service = makeService();
    QList<State> states;
    // The slot reads the state back from the service, so the list holds what a listener sees at
    // the moment of the signal.
    connect(service.get(), &LocalMLXService::modelStateChanged, this,
            [&] { states << service->modelState(); });
    QSignalSpy idChanged(service.get(), &LocalMLXService::currentModelIDChanged);

    service->downloadModel(repository);
    // From here to the settle() call no event loop has run. These checks therefore pin what
    // downloadModel() does before it returns: id chosen, id stored, one signal sent, progress at
    // 0.
    QCOMPARE(service->currentModelID(), repository);
    QCOMPARE(UserDefaults::standard().string("mlx_model_id"), std::optional<QString>(repository));
    QCOMPARE(idChanged.size(), 1);
    QCOMPARE(describe(service->modelState()), "downloading(0)");
    QVERIFY(settle(*service));

    // downloading(0), rising progress up to exactly 1, then loaded.
    QVERIFY(states.size() >= 4);
    QCOMPARE(describe(states.first()), "downloading(0)");
    QCOMPARE(describe(states.last()), "loaded");
    QCOMPARE(describe(states[states.size() - 2]), "downloading(1)");
    int between = 0;
    // Walks everything between the first state and the final "loaded". For 0, 0.3, 0.7, 1, loaded,
    // i runs from 1 to 3, each value must exceed the one before, and `between` ends at 2. The
    // strict comparison also rules out a repeated value.
    for (qsizetype i = 1; i + 1 < states.size(); ++i) {
        QCOMPARE(states[i].kind, State::downloading);
        QVERIFY(states[i].progress > states[i - 1].progress);
        between += states[i].progress > 0 && states[i].progress < 1;
    }
    QVERIFY(between >= 2);
    QCOMPARE(service->loadedModelID(), repository);

    // A reply streams from the loaded model, for the prompt "user: a\nassistant: b".
    service->setGenerationParametersForTesting(greedy(40));
    const Reply reply = generate(*service, kTwoMessages, kPersona);
    QCOMPARE(reply.result->kind, Result::completed);
    const Reference expected =
        referenceReply(modelPath(repository), kPersona, "user: a\nassistant: b", greedy(40));
    // A reply of a few tokens could match by accident, so the comparison asks for more than ten.
    QVERIFY(expected.tokens > 10);
    QCOMPARE(reply.text(), expected.text);
    // Another prompt would have given another reply: the comparison tells prompts apart.
    for (const QString& other :
         QStringList{"user: a\n\nassistant: b", "a\nb", "user: a assistant: b"})
        QVERIFY(referenceReply(modelPath(repository), kPersona, other, greedy(40)).text !=
                expected.text);
    // More than one piece shows that the reply was streamed and not handed over whole at the end.
    QVERIFY(reply.pieces.size() > 1);
    for (const QString& piece : reply.pieces) {
        QVERIFY(!piece.isEmpty());
        // A replacement character would mean that a piece was cut in the middle of a character's
        // UTF-8 bytes.
        QVERIFY(!piece.contains(QChar::ReplacementCharacter));
    }
    QVERIFY(reply.allOnMainThread);
}

void LocalMLXServiceTest::loadReusesTheDownloadAndWorksOffline() {
    {
        // The inner scope destroys the first service before the second is made, as a restart
        // would.
        auto service = makeService();
        loadQwen(*service);
    }
    // After a restart: loading shows no progress and fetches only the listing.
    const int requestsBefore = int(m_hub->requests.size());
    auto restarted = makeService();
    QCOMPARE(restarted->currentModelID(), kQwen);
    QList<State> states;
    connect(restarted.get(), &LocalMLXService::modelStateChanged, this,
            [&] { states << restarted->modelState(); });
    restarted->loadModel();
    QCOMPARE(describe(restarted->modelState()), "loading");
    QVERIFY(settle(*restarted));
    QCOMPARE(describe(restarted->modelState()), "loaded");
    // One change to loading and one to loaded. A third entry would mean that progress was shown
    // although nothing needed downloading.
    QCOMPARE(states.size(), 2);
    QCOMPARE(int(m_hub->requests.size()), requestsBefore + 1);
    // One listing from the first download and one from this load. The single additional request
    // checked above is thus the listing, and no model file was fetched again.
    QCOMPARE(m_hub->requestsFor(HubStandIn::listingPath(kQwen)), 2);

    // With the hub gone, the complete download still loads.
    m_hub.reset();
    // HF_ENDPOINT still names the address of the hub that is gone, so this service's requests find
    // nobody listening.
    auto offline = makeService();
    offline->loadModel();
    QVERIFY(settle(*offline));
    QCOMPARE(describe(offline->modelState()), "loaded");
    QCOMPARE(generate(*offline, kTwoMessages, kPersona).result->kind, Result::completed);
}

void LocalMLXServiceTest::anEarlierDownloadIsConvertedWhenLoaded_data() {
    QTest::addColumn<bool>("hubAnswers");
    QTest::newRow("hub answers") << true;
    QTest::newRow("offline") << false;
}

// A model an earlier version downloaded (its repository's files and the
// marker of a whole download, no GGUF) becomes a GGUF when it is loaded,
// without fetching its weights again, and answers as a fresh download does.
void LocalMLXServiceTest::anEarlierDownloadIsConvertedWhenLoaded() {
    QFETCH(bool, hubAnswers);
    // Where earlier versions put it.
    const QString folder = Paths::cachesDirectory() + "/models/" + kQwen;
    QVERIFY(QDir().mkpath(folder));
    // Used twice: as the files to copy and as the content of the marker, so the marker names
    // exactly what is in the folder.
    const QStringList files{"config.json", "model.safetensors", "tokenizer.json"};
    for (const QString& name : files)
        QVERIFY(QFile::copy(modelPath(kQwen) + "/" + name, folder + "/" + name));
    TestFiles::write(
        folder + "/.download-complete.json",
        QJsonDocument(QJsonObject{{"files", QJsonArray::fromStringList(files)}}).toJson());
    UserDefaults::standard().set(kQwen, "mlx_model_id");
    // The offline row shows that the conversion gets by with the files on disk alone.
    if (!hubAnswers)
        m_hub.reset();

    auto service = makeService();
    service->loadModel();
    QVERIFY(settle(*service));
    QCOMPARE(describe(service->modelState()), "loaded");
    QVERIFY(QFileInfo(GgufConversion::ggufPath(folder)).size() > 0);
    // The original weights are removed once the GGUF exists, so the model does not take up its
    // space twice.
    QCOMPARE(QDir(folder).entryList({"*.safetensors"}, QDir::Files), QStringList());
    // With the hub up, zero requests for the weights show that the GGUF was made from the copied
    // file and not from a new download.
    if (m_hub)
        QCOMPARE(m_hub->requestsFor(HubStandIn::filePath(kQwen, "model.safetensors")), 0);

    service->setGenerationParametersForTesting(greedy(24));
    const QString prompt = "user: a\nassistant: b";
    const Reference expected = referenceReply(modelPath(kQwen), kPersona, prompt, greedy(24));
    QVERIFY(expected.tokens > 0);
    QCOMPARE(generate(*service, kTwoMessages, kPersona).text(), expected.text);
}

void LocalMLXServiceTest::failuresEndInTheErrorState_data() {
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("failure"); // how the hub misbehaves
    QTest::addColumn<QString>("message"); // "" for the runtime's own text
    QTest::newRow("no such repository") << kMissing << ""
                                        << "找不到模型仓库 " + kMissing + " (HTTP 404)";
    QTest::newRow("file missing") << kQwen << "tokenizer.json missing"
                                  << "下载失败 (HTTP 404): tokenizer.json";
    // The full size is known only once the model has been written, so %1 is filled in by the test.
    QTest::newRow("file truncated")
        << kQwen << "weights truncated"
        << "下载不完整: model.safetensors (收到 100 字节，应为 %1 字节)";
    QTest::newRow("unsupported architecture") << kUnsupported << ""
                                              << "不支持的模型架构: mamba";
    // The empty message makes the test work out the expected text itself, by running the
    // conversion on the same files.
    QTest::newRow("unreadable weights") << kBroken << ""
                                        << "";
    QTest::newRow("hostile id") << "../../x"
                                << ""
                                << "无效的模型仓库 ID: ../../x";
}

void LocalMLXServiceTest::failuresEndInTheErrorState() {
    QFETCH(QString, repository);
    QFETCH(QString, failure);
    QFETCH(QString, message);
    // The failure names are understood only here. A new one in the table needs a branch of its
    // own, or the hub will serve the model as usual.
    if (failure == "tokenizer.json missing") {
        m_hub->routes[HubStandIn::filePath(repository, "tokenizer.json")] = {404, "no"};
    } else if (failure == "weights truncated") {
        // A reference into the hub's routes, so setting sendOnly changes what is served. The
        // expected size comes from the full body: the hub stops after 100 bytes, and the message
        // reports 100 received out of body.size().
        HubStandIn::Route& weights =
            m_hub->routes[HubStandIn::filePath(repository, "model.safetensors")];
        message = message.arg(weights.body.size());
        weights.sendOnly = 100;
    }
    // Runs on a copy, since the served folder must stay as it is. The service converts in a
    // different folder, so the two texts agree only as long as the message does not contain the
    // folder's path.
    if (message.isEmpty()) {
        // The conversion's own reason for refusing the weights.
        QTemporaryDir copy;
        for (const QString& name : QDir(modelPath(repository)).entryList(QDir::Files))
            QVERIFY(QFile::copy(modelPath(repository) + "/" + name, copy.filePath(name)));
        const GgufConversion::Result converted = GgufConversion::run(copy.path());
        QVERIFY(!converted.ok);
        message = converted.errorText;
    }
    auto service = makeService();
    service->downloadModel(repository);
    QVERIFY(settle(*service));
    QCOMPARE(describe(service->modelState()), "error(" + message + ")");
    // The chosen id survives the failure, so a later loadModel() tries the same model again.
    QCOMPARE(service->currentModelID(), repository);
    QCOMPARE(service->loadedModelID(), QString());
    const Reply reply = generate(*service, kTwoMessages, kPersona);
    QCOMPARE(reply.result->errorText, LocalMLXService::modelNotLoadedDescription());
    if (repository == kUnsupported) {
        // Refused on its config.json alone: no weights fetched, nothing kept.
        QCOMPARE(m_hub->requestsFor(HubStandIn::filePath(repository, "model.safetensors")), 0);
        QVERIFY(!QFileInfo::exists(LocalMLXService::modelFolders().modelDirectory(repository)));
    }
}

// Chosen and loaded model are two separate things: after the failure the chosen one is kMissing,
// also in the defaults, while the loaded one is still the first.
void LocalMLXServiceTest::failedSecondDownloadKeepsTheFirstModel() {
    auto service = makeService();
    service->downloadModel(kLlama);
    QVERIFY(settle(*service));
    service->downloadModel(kMissing);
    QVERIFY(settle(*service));
    QCOMPARE(describe(service->modelState()), "error(找不到模型仓库 " + kMissing + " (HTTP 404))");
    QCOMPARE(service->currentModelID(), kMissing);
    QCOMPARE(UserDefaults::standard().string("mlx_model_id"), std::optional<QString>(kMissing));
    QCOMPARE(service->loadedModelID(), kLlama);

    // Replies still come, from the first model.
    service->setGenerationParametersForTesting(greedy(24));
    const Reply reply = generate(*service, kTwoMessages, kPersona);
    QCOMPARE(reply.result->kind, Result::completed);
    QCOMPARE(reply.text(),
             referenceReply(modelPath(kLlama), kPersona, "user: a\nassistant: b", greedy(24)).text);
}

void LocalMLXServiceTest::newestRequestDecides_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("timing"); // how the first request is under way
    // Two orders with five timings give ten rows. Having both orders keeps a service that favours
    // one particular model from passing.
    for (const auto& [first, second] : {std::pair{kQwen, kLlama}, std::pair{kLlama, kQwen}}) {
        const QString name = first == kQwen ? "qwen then llama" : "llama then qwen";
        QTest::newRow(qPrintable(name + ", at once")) << first << second << "at once";
        QTest::newRow(qPrintable(name + ", first slowed")) << first << second << "first slow";
        QTest::newRow(qPrintable(name + ", second slowed")) << first << second << "second slow";
        QTest::newRow(qPrintable(name + ", first in the runner"))
            << first << second << "first in runner";
        QTest::newRow(qPrintable(name + ", then a load")) << first << second << "then load";
    }
}

// Two 下载 clicks in a row, or a click then 加载: the newest request decides.
// At the end the chosen model, the one the section shows as loaded and the
// one that answers are the same, whatever order the work ends in.
void LocalMLXServiceTest::newestRequestDecides() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, timing);
    const auto pace = [&](const QString& repository) {
        m_hub->routes[HubStandIn::filePath(repository, "model.safetensors")].paced = true;
    };
    if (timing == "first slow")
        pace(first);
    if (timing == "second slow")
        pace(second);
    auto service = makeService();
    // Kept outside the branch because the replies have to go on until the second request has been
    // made. They are cancelled further down.
    std::vector<std::shared_ptr<CancellationToken>> busy;
    // Needs a loaded model first, since without one a request for a reply fails at once and would
    // occupy nothing.
    if (timing == "first in runner") {
        // Long replies keep the runner busy, so the first load waits in its queue.
        loadQwen(*service);
        service->setGenerationParametersForTesting(greedy(1024));
        for (int i = 0; i < 4; ++i) {
            busy.push_back(CancellationToken::make());
            service->generate(
                {{"user", kReflection}}, kPersona, [](const QString&) {}, [](const Result&) {},
                busy.back());
        }
    }
    service->downloadModel(first);
    if (timing == "first in runner") {
        // Progress 1 means that the files have arrived while the load has not been reported yet.
        // That is the moment this timing needs for the second request.
        QVERIFY(QTest::qWaitFor([&] { return service->modelState().progress == 1.0; }, 10000));
        QTest::qWait(50); // the tokenizer is read meanwhile, then the load is queued
    }
    // No wait before this call, so the first request is still somewhere on its way: downloading,
    // slowed down or queued in the runner.
    service->downloadModel(second);
    // By now the chosen model is `second`, so this load concerns it and must not bring `first`
    // back.
    if (timing == "then load")
        service->loadModel();
    // Comes after both requests. Cancelling earlier would free the runner and let the first load
    // finish before the second request exists.
    for (const auto& cancellation : busy)
        cancellation->cancel();
    QVERIFY(settle(*service));
    QTest::qWait(50); // anything late would show now

    QCOMPARE(describe(service->modelState()), "loaded");
    QCOMPARE(service->currentModelID(), second);
    QCOMPARE(service->loadedModelID(), second);
    // What the section shows: the chosen model's name, loaded, and its row checked.
    QCOMPARE(LocalModelPresentation::modelDisplayName(service->currentModelID()),
             second.section('/', -1));
    QCOMPARE(LocalModelPresentation::stateText(service->modelState()), "已加载");
    QCOMPARE(LocalModelPresentation::rowControl(second, service->currentModelID(),
                                                service->modelState()),
             LocalModelPresentation::RowControl::loadedMark);
    service->setGenerationParametersForTesting(greedy(24));
    const QString prompt = "user: a\nassistant: b";
    const QString expected = referenceReply(modelPath(second), kPersona, prompt, greedy(24)).text;
    // Makes sure that the two models answer differently. Were the replies equal, the comparison
    // below could not tell which model had answered.
    QVERIFY(expected != referenceReply(modelPath(first), kPersona, prompt, greedy(24)).text);
    QCOMPARE(generate(*service, kTwoMessages, kPersona).text(), expected);
}

// A reply asked for while the runner is about to switch models must not pair
// the old tokenizer with the new weights: it comes whole from one model.
void LocalMLXServiceTest::replyDuringALoadComesFromOneModel() {
    auto service = makeService();
    loadQwen(*service);
    // Long replies keep the runner busy, so the next load queues behind them.
    service->setGenerationParametersForTesting(greedy(1024));
    // Eight replies of up to 1024 tokens each are queued ahead of the load. Their completions are
    // counted, because a cancelled reply still has to report its end.
    std::vector<std::shared_ptr<CancellationToken>> busy;
    int busyEnded = 0;
    for (int i = 0; i < 8; ++i) {
        busy.push_back(CancellationToken::make());
        service->generate(
            {{"user", kReflection}}, kPersona, [](const QString&) {},
            [&](const Result&) { ++busyEnded; }, busy.back());
    }
    service->downloadModel(kLlama);
    QVERIFY(QTest::qWaitFor([&] { return service->modelState().progress == 1.0; }, 10000));
    QTest::qWait(50); // the tokenizer is read meanwhile, then the load is queued

    service->setGenerationParametersForTesting(greedy(24));
    auto reply = std::make_shared<Reply>();
    // Asked for while the old model is loaded and the new one waits behind the busy replies, which
    // is the window in which tokenizer and weights could be mixed.
    service->generate(
        kTwoMessages, kPersona, [reply](const QString& piece) { reply->pieces << piece; },
        [reply](const Result& result) { reply->result = result; }, CancellationToken::make());
    // Releases the runner, which can now reach the queued load and the short reply.
    for (const auto& cancellation : busy)
        cancellation->cancel();
    QVERIFY(QTest::qWaitFor([&] { return reply->result.has_value(); }, 20000));
    QVERIFY(settle(*service));
    QCOMPARE(busyEnded, 8);
    QCOMPARE(service->loadedModelID(), kLlama);
    const QString prompt = "user: a\nassistant: b";
    // From the new model, or from the one before, after the busy request.
    const QStringList expected{
        referenceReply(modelPath(kQwen), kPersona, prompt, greedy(24), "user: " + kReflection).text,
        referenceReply(modelPath(kLlama), kPersona, prompt, greedy(24)).text};
    // Either model may answer, depending on which side of the switch the request falls. A reply
    // mixed from both would match neither text. The reference for the old model runs the busy
    // prompt first, because its session had already worked on that one.
    QVERIFY2(expected.contains(reply->text()), qPrintable(reply->text()));
}

void LocalMLXServiceTest::deletingAnotherModelChangesNothingElse() {
    auto service = makeService();
    loadQwen(*service);
    service->downloadModel(kLlama);
    QVERIFY(settle(*service));
    QCOMPARE(service->loadedModelID(), kLlama);
    const QString models = LocalMLXService::modelFolders().modelsDirectory();
    QVERIFY(QFileInfo::exists(models + "/" + kQwen + "/config.json"));

    // The spies are attached after both downloads, so they count just what the deletions cause.
    QSignalSpy stateChanged(service.get(), &LocalMLXService::modelStateChanged);
    QSignalSpy idChanged(service.get(), &LocalMLXService::currentModelIDChanged);
    // Three cases that must leave the loaded model alone: one that is on disk but not in use, one
    // that was never downloaded, and an id that names no repository.
    service->deleteModel(kQwen);
    service->deleteModel("test-owner/never-downloaded");
    service->deleteModel("../..");
    QVERIFY(!QFileInfo::exists(models + "/" + kQwen));
    QVERIFY(QFileInfo::exists(models + "/" + kLlama + "/config.json"));
    QCOMPARE(stateChanged.size(), 0);
    QCOMPARE(idChanged.size(), 0);
    QCOMPARE(describe(service->modelState()), "loaded");
    QCOMPARE(service->currentModelID(), kLlama);
    QCOMPARE(service->loadedModelID(), kLlama);
    QCOMPARE(UserDefaults::standard().string("mlx_model_id"), std::optional<QString>(kLlama));
    // The files being there is not enough: the loaded model must also still answer.
    const Reply reply = generate(*service, kTwoMessages, kPersona);
    QCOMPARE(reply.result->kind, Result::completed);
}

void LocalMLXServiceTest::deletingTheChosenModelForgetsIt() {
    auto service = makeService();
    loadQwen(*service);
    service->deleteModel(kQwen);
    // Checked right after the call, without the event loop: the folder is gone by the time
    // deleteModel() returns.
    QVERIFY(!QFileInfo::exists(LocalMLXService::modelFolders().modelsDirectory() + "/" + kQwen));
    QCOMPARE(describe(service->modelState()), "notDownloaded");
    QCOMPARE(service->currentModelID(), QString());
    QCOMPARE(service->loadedModelID(), QString());
    // The key is removed, not set to an empty string, so the next start is the same as one where
    // no model was ever chosen.
    QVERIFY(!UserDefaults::standard().contains("mlx_model_id"));
    const Reply reply = generate(*service, kTwoMessages, kPersona);
    QCOMPARE(reply.result->kind, Result::failed);
    QCOMPARE(reply.result->errorText, QString("本地模型未加载，请先下载并加载模型"));
    QVERIFY(reply.pieces.isEmpty());

    // It can be downloaded again.
    loadQwen(*service);
    QCOMPARE(generate(*service, kTwoMessages, kPersona).result->kind, Result::completed);
}

// What was still on its way for the deleted model never brings it back.
void LocalMLXServiceTest::deletingTheChosenModelWhileItDownloads() {
    // The hub sends 2000 bytes of the weights and then goes quiet, which holds the progress
    // strictly between 0 and 1 for as long as the test needs. The weights file has to be larger
    // than that.
    m_hub->stallAfter(HubStandIn::filePath(kQwen, "model.safetensors"), 2000);
    auto service = makeService();
    service->downloadModel(kQwen);
    QVERIFY(QTest::qWaitFor(
        [&] { return service->modelState().progress > 0 && service->modelState().progress < 1; },
        10000));
    service->deleteModel(kQwen);
    QCOMPARE(describe(service->modelState()), "notDownloaded");
    QVERIFY(settle(*service));
    // Gives anything left over from the stopped download time to arrive. The same state is checked
    // before and after.
    QTest::qWait(100);
    QCOMPARE(describe(service->modelState()), "notDownloaded");
    QCOMPARE(service->currentModelID(), QString());
    QVERIFY(!QFileInfo::exists(LocalMLXService::modelFolders().modelsDirectory() + "/" + kQwen));

    // Also when the weights were already being loaded.
    m_hub->routes[HubStandIn::filePath(kQwen, "model.safetensors")].sendOnly = -1;
    // Both the byte limit and the stall have to be lifted, or the second download would hang like
    // the first.
    m_hub->routes[HubStandIn::filePath(kQwen, "model.safetensors")].stall = false;
    service->downloadModel(kQwen);
    // Deletes at the point where the download is over but the model is not yet reported as loaded.
    // The load that is under way must then not set the state or the loaded id.
    QVERIFY(QTest::qWaitFor([&] { return service->modelState().progress == 1.0; }, 10000));
    service->deleteModel(kQwen);
    QVERIFY(settle(*service));
    QCOMPARE(describe(service->modelState()), "notDownloaded");
    QCOMPARE(service->loadedModelID(), QString());
    QCOMPARE(generate(*service, kTwoMessages, kPersona).result->errorText,
             LocalMLXService::modelNotLoadedDescription());
}

void LocalMLXServiceTest::cancellationMidStreamDeliversNoFurtherPiece() {
    auto service = makeService();
    loadQwen(*service);
    // Long enough that the reply cannot be over before the cancellation.
    service->setGenerationParametersForTesting(greedy(1024));
    const QList<ChatMessage> messages{{"user", kReflection}};
    const Reference whole =
        referenceReply(modelPath(kQwen), kPersona, "user: " + kReflection, greedy(1024));
    // Left alone, this reply uses its full 1024 tokens and meets no stop token. The three pieces
    // further down are therefore due to the cancellation and not to a reply that ended by itself.
    QCOMPARE(whole.tokens, 1024);

    const Reply reply = generate(*service, messages, kPersona, 3);
    QCOMPARE(reply.result->kind, Result::cancelled);
    // Exactly three: the piece that triggered the cancellation counts, and any that were generated
    // but not yet delivered are dropped.
    QCOMPARE(reply.pieces.size(), 3);
    // What did arrive is the unchanged beginning of the full reply.
    QVERIFY(whole.text.startsWith(reply.text()));

    // Cancelled before it starts: nothing at all.
    auto cancellation = CancellationToken::make();
    cancellation->cancel();
    std::optional<Result> result;
    int pieces = 0;
    service->generate(
        messages, kPersona, [&](const QString&) { ++pieces; }, [&](const Result& r) { result = r; },
        cancellation);
    // Even a request cancelled beforehand reports its end, so a caller waiting for the completion
    // is not left hanging.
    QTRY_VERIFY(result.has_value());
    QCOMPARE(result->kind, Result::cancelled);
    QCOMPARE(pieces, 0);
}

// The worker reaches the end of the reply while its pieces still wait for
// the main thread; a cancellation at the first of them drops the rest, so
// the reply ends as cancelled, not as completed.
void LocalMLXServiceTest::cancellationAfterTheLastTokenIsACancellation() {
    auto service = makeService();
    loadQwen(*service);
    // Six tokens are few enough for the worker to finish during the half second in which the main
    // thread sleeps.
    service->setGenerationParametersForTesting(greedy(6));
    auto cancellation = CancellationToken::make();
    QStringList pieces;
    std::optional<Result> result;
    service->generate(
        kTwoMessages, kPersona,
        [&](const QString& piece) {
            pieces << piece;
            cancellation->cancel();
        },
        [&](const Result& r) { result = r; }, cancellation);
    // The main thread is held while the worker generates the whole reply.
    QThread::msleep(500);
    // The event loop runs here for the first time since the request, so this is when the first
    // piece is delivered and cancels the rest.
    QTRY_VERIFY(result.has_value());
    QCOMPARE(result->kind, Result::cancelled);
    QCOMPARE(pieces.size(), 1);
}

// A service that goes away mid-download, mid-load or mid-reply takes its
// work with it: nothing is reported afterwards and nothing crashes.
void LocalMLXServiceTest::destroyedWhileBusy() {
    // Stage 0 destroys the service right after the download starts, stage 1 when the files have
    // arrived and the load is due, and stage 2 while a loaded model has a reply and another
    // download under way.
    for (const int stage : {0, 1, 2}) {
        auto service = makeService();
        if (stage == 2)
            loadQwen(*service);
        int callbacks = 0;
        // In stages 0 and 1 no model is loaded, so this request fails and its completion may
        // arrive before the service is destroyed. That is why the count is compared with its value
        // at destruction and not with zero.
        service->generate(
            {{"user", kReflection}}, kPersona, [&](const QString&) { ++callbacks; },
            [&](const Result&) { ++callbacks; }, CancellationToken::make());
        // Stage 2 already has kQwen loaded, so it downloads the other model to have real work
        // pending.
        service->downloadModel(stage == 0 ? kQwen : kLlama);
        if (stage == 1)
            QVERIFY(QTest::qWaitFor([&] { return service->modelState().progress == 1.0; }, 10000));
        service.reset();
        const int before = callbacks;
        QTest::qWait(100);
        QCOMPARE(callbacks, before);
    }
}

// The state table: what each operation shows at once, from several
// states, and where it ends.
void LocalMLXServiceTest::stateTable_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("atOnce");
    QTest::addColumn<QString>("atEnd");
    const QString missing = "error(找不到模型仓库 " + kMissing + " (HTTP 404))";
    QTest::newRow("fresh, download") << "fresh"
                                     << "download"
                                     << "downloading(0)"
                                     << "loaded";
    // No model has been chosen, so there is nothing to load and the state does not change.
    QTest::newRow("fresh, load") << "fresh"
                                 << "load"
                                 << "notDownloaded"
                                 << "notDownloaded";
    QTest::newRow("restarted, load") << "restarted"
                                     << "load"
                                     << "loading"
                                     << "loaded";
    // The state ends as an error although the first model stays loaded and usable. The check on
    // the loaded id at the end of stateTable() covers this.
    QTest::newRow("loaded, download missing") << "loaded"
                                              << "download missing"
                                              << "downloading(0)" << missing;
    QTest::newRow("loaded, load") << "loaded"
                                  << "load"
                                  << "loading"
                                  << "loaded";
    QTest::newRow("loaded, delete") << "loaded"
                                    << "delete"
                                    << "notDownloaded"
                                    << "notDownloaded";
    QTest::newRow("error, download") << "error"
                                     << "download"
                                     << "downloading(0)"
                                     << "loaded";
    // The failed id is still the chosen one, so this tries kMissing again. It shows loading, not
    // downloading, and meets the same error.
    QTest::newRow("error, load") << "error"
                                 << "load"
                                 << "loading" << missing;
    QTest::newRow("error, delete") << "error"
                                   << "delete"
                                   << "notDownloaded"
                                   << "notDownloaded";
    // The load takes over from the download: progress gives way to loading at once, and the model
    // still ends up loaded.
    QTest::newRow("downloading, load") << "downloading"
                                       << "load"
                                       << "loading"
                                       << "loaded";
    QTest::newRow("downloading, delete") << "downloading"
                                         << "delete"
                                         << "notDownloaded"
                                         << "notDownloaded";
    QTest::newRow("loading, download") << "loading"
                                       << "download"
                                       << "downloading(0)"
                                       << "loaded";
    QTest::newRow("loading, delete") << "loading"
                                     << "delete"
                                     << "notDownloaded"
                                     << "notDownloaded";
}

void LocalMLXServiceTest::stateTable() {
    QFETCH(QString, from);
    QFETCH(QString, event);
    QFETCH(QString, atOnce);
    QFETCH(QString, atEnd);
    // Stored before the service is constructed, which is when it is read.
    if (from == "restarted" || from == "loading")
        UserDefaults::standard().set(kQwen, "mlx_model_id");
    auto service = makeService();
    if (from == "loaded") {
        service->downloadModel(kQwen);
    } else if (from == "error") {
        service->downloadModel(kMissing);
    } else if (from == "downloading") {
        // Not waited for: the event must hit the download in its very first state. The same goes
        // for the loading case below.
        service->downloadModel(kQwen);
        QCOMPARE(describe(service->modelState()), "downloading(0)");
    } else if (from == "loading") {
        service->loadModel();
        QCOMPARE(describe(service->modelState()), "loading");
    }
    if (from == "loaded" || from == "error")
        QVERIFY(settle(*service));

    if (event == "download")
        service->downloadModel(kQwen);
    else if (event == "download missing")
        service->downloadModel(kMissing);
    else if (event == "load")
        service->loadModel();
    else if (event == "delete")
        service->deleteModel(service->currentModelID());
    // Still before the event loop runs, so this is the state the call itself sets.
    QCOMPARE(describe(service->modelState()), atOnce);
    QVERIFY(settle(*service));
    QCOMPARE(describe(service->modelState()), atEnd);
    // Worked through: after "loaded, download missing" the end is an error, but the start was
    // loaded, so an id is still expected. After "error, load" neither is loaded, so it must be
    // empty. A deletion always leaves it empty.
    const bool nothingLoaded = event == "delete" || (atEnd != "loaded" && from != "loaded");
    QCOMPARE(service->loadedModelID().isEmpty(), nothingLoaded);
}

// A reflection with the on-device provider, through the request service:
// pieces from the tiny model on the main thread, then exactly one completion.
void LocalMLXServiceTest::reflectionStreamsThroughTheRequestService() {
    // The request service reaches the on-device model through the shared instance, so a service
    // from makeService() would not be asked. This is the shared instance's first download, which
    // is why it picks up this test's hub address.
    LocalMLXService& shared = LocalMLXService::shared();
    shared.setGenerationParametersForTesting(greedy(48));
    shared.downloadModel(kQwen);
    QVERIFY(settle(shared));
    QCOMPARE(describe(shared.modelState()), "loaded");

    AISettings settings;
    settings.selectProvider(AIProvider::localMLX);
    // The on-device provider works without a key.
    QCOMPARE(settings.apiKey(), QString());
    QVERIFY(settings.model() != kQwen); // the model setting plays no part
    const AISettingsSnapshot snapshot = settings.snapshot();

    // Shared with the three callbacks, so it outlives this function if one of them comes late.
    auto recorder = std::make_shared<Recorder>();
    const AIRequest request = AIService::shared().streamChat(
        {{"user", kReflection}}, snapshot, this,
        {[recorder](const QString& piece) { recorder->add("token:" + piece); },
         [recorder] { recorder->add("complete"); },
         [recorder](const QString& text) { recorder->add("error:" + text); }});
    // Ends on an error as well as on completion, so a failed request is reported by the checks
    // below and not after a wait of 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder->events().contains("complete") ||
            !recorder->events().filter(QRegularExpression("^error:")).isEmpty(),
        20000);
    QTest::qWait(100);

    // One copy is used for all the checks, so they look at the same list.
    const QStringList events = recorder->events();
    QCOMPARE(events.last(), QString("complete"));
    QCOMPARE(events.count("complete"), 1);
    QString text;
    // The last entry is the completion, so everything before it must be a piece. An error among
    // them fails with its text shown.
    for (qsizetype i = 0; i + 1 < events.size(); ++i) {
        QVERIFY2(events[i].startsWith("token:"), qPrintable(events[i]));
        QVERIFY(!events[i].contains(QChar::ReplacementCharacter));
        QCOMPARE(recorder->threads()[i], QThread::currentThread());
        // Removes the six characters of "token:" to get the piece back.
        text += events[i].mid(6);
    }
    // At least two pieces besides the completion, so the reply really was streamed.
    QVERIFY(events.size() > 2);
    // The persona comes from the settings here, since streamChat() was given a snapshot of them
    // and not kPersona.
    const Reference expected = referenceReply(modelPath(kQwen), settings.systemPrompt(),
                                              "user: " + kReflection, greedy(48));
    QVERIFY(!expected.text.isEmpty());
    QCOMPARE(text, expected.text);

    // The shared instance outlives this test, so its model is deleted and the test parameters are
    // taken back.
    shared.deleteModel(kQwen);
    shared.setGenerationParametersForTesting(std::nullopt);
}

QTEST_GUILESS_MAIN(LocalMLXServiceTest)
#include "tst_localmlxservice.moc"
