#include "ai/LocalMLXService.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include "llm/ModelConfig.h"
#include "llm/engine/ModelRunner.h"
#include "llm/hub/HubClient.h"
#include "llm/hub/HubDownload.h"
#include "llm/tokenizer/ChatFormat.h"
#include "llm/tokenizer/StreamingDetokenizer.h"
#include "llm/tokenizer/Tokenizer.h"
#include "platform/UserDefaults.h"
#include "platform/files/Paths.h"

namespace {
const QString kModelIdKey = QStringLiteral("mlx_model_id");
LocalMLXService* sharedLocalService = nullptr;
} // namespace

// What generate() needs besides the weights, which live in the runner.
struct LocalMLXService::LoadedModel {
    QString modelId;
    std::shared_ptr<const Tokenizer> tokenizer;
    ChatFormat format;
};

// The files of a model read off the main thread, before the weights.
struct LocalMLXService::PreparedModel {
    std::shared_ptr<const LoadedModel> model;
    QString errorText;

    static PreparedModel read(const QString& modelId, const QString& directory) {
        PreparedModel prepared;
        QString error;
        // The architecture first, so a model we cannot run says so whatever
        // else its folder holds.
        if (!ModelConfig::load(directory + QStringLiteral("/config.json"), &error)) {
            prepared.errorText = error;
            return prepared;
        }
        std::shared_ptr<const Tokenizer> tokenizer = Tokenizer::load(directory, &error);
        if (!tokenizer) {
            prepared.errorText = error;
            return prepared;
        }
        std::optional<ChatFormat> format = ChatFormat::load(directory, *tokenizer, &error);
        if (!format) {
            prepared.errorText = error;
            return prepared;
        }
        prepared.model = std::make_shared<const LoadedModel>(
            LoadedModel{modelId, std::move(tokenizer), std::move(*format)});
        return prepared;
    }
};

// One download-and-load under way.
struct LocalMLXService::Operation {
    QString modelId;
    bool showsProgress = false; // a download shows its progress, a load does not
    bool abandoned = false;     // forgotten or superseded: its ending changes no state
    bool forgotten = false;     // its model was deleted: its ending changes nothing at all
    QPointer<HubDownload> download;
    // Set when superseded: the runner then skips its load if it has not begun.
    std::shared_ptr<CancellationToken> loadCancellation = CancellationToken::make();
};

QString LocalMLXService::modelNotLoadedDescription() {
    return ModelRunner::noModelLoadedText();
}

LocalMLXService& LocalMLXService::shared() {
    static LocalMLXService* const service = [] {
        // Lives as long as the process; its worker thread stops with the application.
        auto* created = new LocalMLXService();
        sharedLocalService = created;
        qAddPostRoutine(&LocalMLXService::shutDownShared);
        return created;
    }();
    return *service;
}

void LocalMLXService::shutDownShared() {
    if (!sharedLocalService)
        return;
    for (const auto& operation : sharedLocalService->m_operations)
        operation->abandoned = true;
    sharedLocalService->m_operations.clear();
    sharedLocalService->m_waitingGenerations.clear();
    sharedLocalService->m_runner.reset();
    sharedLocalService->m_hub.reset();
}

LocalMLXService::LocalMLXService(QObject* parent)
    : QObject(parent),
      m_currentModelID(UserDefaults::standard().string(kModelIdKey).value_or(QString())) {}

LocalMLXService::~LocalMLXService() {
    for (const auto& operation : m_operations)
        operation->abandoned = true;
}

QString LocalMLXService::loadedModelID() const {
    return m_modelContainer ? m_modelContainer->modelId : QString();
}

void LocalMLXService::setCurrentModelID(const QString& id) {
    if (id == m_currentModelID)
        return;
    m_currentModelID = id;
    emit currentModelIDChanged();
}

void LocalMLXService::setModelState(const ModelState& state) {
    if (state == m_modelState)
        return;
    m_modelState = state;
    emit modelStateChanged();
}

ModelFolders LocalMLXService::modelFolders() {
    return ModelFolders(Paths::cachesDirectory());
}

HubClient& LocalMLXService::hub() {
    if (!m_hub)
        m_hub = std::make_unique<HubClient>(modelFolders());
    return *m_hub;
}

ModelRunner& LocalMLXService::runner() {
    if (!m_runner)
        m_runner = std::make_unique<ModelRunner>();
    return *m_runner;
}

void LocalMLXService::setGenerationParametersForTesting(
    std::optional<GenerationParameters> parameters) {
    m_testParameters = std::move(parameters);
}

// ---- download, load, delete ----

void LocalMLXService::downloadModel(const QString& id) {
    setCurrentModelID(id);
    UserDefaults::standard().set(id, kModelIdKey);
    setModelState(ModelState::downloadingAt(0));
    startOperation(id, true);
}

void LocalMLXService::loadModel() {
    if (m_currentModelID.isEmpty()) {
        setModelState(ModelState{});
        return;
    }
    setModelState(ModelState{ModelState::loading, 0, {}});
    startOperation(m_currentModelID, false);
}

// Downloads what is missing (the hub client skips complete files and reuses a
// complete download when the hub gives no usable listing), then loads.
void LocalMLXService::startOperation(const QString& id, bool showsProgress) {
    supersedeOperations(id);
    auto operation = std::make_shared<Operation>();
    operation->modelId = id;
    operation->showsProgress = showsProgress;
    m_operations.push_back(operation);
    HubDownload* download = hub().download(id);
    operation->download = download;
    if (showsProgress) {
        connect(download, &HubDownload::progressChanged, this, [this, operation](double fraction) {
            if (!operation->abandoned)
                setModelState(ModelState::downloadingAt(fraction));
        });
    }
    connect(download, &HubDownload::finished, this, [this, operation, download](bool ok) {
        if (operation->abandoned)
            return;
        if (!ok)
            return finishOperation(operation, ModelState::failed(download->errorText()));
        prepareModel(operation, download->directory());
    });
}

// The newest request decides: those under way end without a trace, and a
// download of another model stops (its partial files stay for a later try).
void LocalMLXService::supersedeOperations(const QString& newId) {
    for (const auto& operation : std::exchange(m_operations, {})) {
        operation->abandoned = true;
        operation->loadCancellation->cancel();
        if (operation->download && operation->modelId != newId)
            operation->download->cancel();
    }
}

// Tokenizer and chat format are read on a pool thread: a real tokenizer.json
// takes a while to parse, and the window must not freeze meanwhile.
void LocalMLXService::prepareModel(const std::shared_ptr<Operation>& operation,
                                   const QString& directory) {
    const QString id = operation->modelId;
    // The watcher goes with the service, so a service destroyed meanwhile
    // hears nothing of the result.
    auto* watcher = new QFutureWatcher<PreparedModel>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, operation, directory] {
        const PreparedModel prepared = watcher->result();
        watcher->deleteLater();
        if (operation->abandoned)
            return;
        if (!prepared.model)
            return finishOperation(operation, ModelState::failed(prepared.errorText));
        loadWeights(operation, directory, prepared.model);
    });
    watcher->setFuture(
        QtConcurrent::run([id, directory] { return PreparedModel::read(id, directory); }));
}

void LocalMLXService::loadWeights(const std::shared_ptr<Operation>& operation,
                                  const QString& directory,
                                  std::shared_ptr<const LoadedModel> model) {
    ++m_runnerLoadsPending;
    // The runner loads one model after another and keeps the previous one
    // when a load fails, so its endings arrive here in the order its model
    // changed: storing the handle with each success keeps both in step.
    runner().load(
        directory, this,
        [this, operation, model = std::move(model)](const ModelRunner::LoadResult& r) {
            --m_runnerLoadsPending;
            if (!operation->abandoned) {
                if (r.ok) {
                    m_modelContainer = model;
                    finishOperation(operation, ModelState{ModelState::loaded, 0, {}});
                } else {
                    finishOperation(operation, ModelState::failed(r.errorText));
                }
            } else if (r.ok && !operation->forgotten) {
                // Superseded after the runner had begun: it holds this model
                // now, so the handle follows; the newer request, queued
                // behind, decides the state.
                m_modelContainer = model;
            }
            if (m_runnerLoadsPending == 0) {
                const auto waiting = std::exchange(m_waitingGenerations, {});
                for (const auto& start : waiting)
                    start();
            }
        },
        operation->loadCancellation);
}

void LocalMLXService::finishOperation(const std::shared_ptr<Operation>& operation,
                                      const ModelState& state) {
    std::erase(m_operations, operation);
    setModelState(state);
}

void LocalMLXService::deleteModel(const QString& id) {
    hub().removeModel(id); // a missing folder or a failed removal is no concern here
    if (id != m_currentModelID)
        return;
    // Whatever was still on its way would bring back a model the user let go.
    for (const auto& operation : m_operations) {
        operation->abandoned = true;
        operation->forgotten = true;
        operation->loadCancellation->cancel();
    }
    m_operations.clear();
    m_modelContainer.reset();
    if (m_runner)
        m_runner->unload(); // queued after any load already handed over
    setCurrentModelID(QString());
    setModelState(ModelState{});
    UserDefaults::standard().removeObject(kModelIdKey);
}

// ---- generation ----

QString LocalMLXService::promptText(const QList<ChatMessage>& messages) {
    QStringList lines;
    lines.reserve(messages.size());
    for (const ChatMessage& message : messages)
        lines << message.role + QStringLiteral(": ") + message.content;
    return lines.join(QLatin1Char('\n'));
}

GenerationParameters LocalMLXService::defaultGenerationParameters() {
    GenerationParameters parameters;
    parameters.maxNewTokens = 1024;
    parameters.temperature = 0.6f;
    parameters.topP = 1.0f;
    return parameters;
}

void LocalMLXService::finishLater(const FinishHandler& onFinished, const GenerationResult& result) {
    QMetaObject::invokeMethod(
        this, [onFinished, result] { onFinished(result); }, Qt::QueuedConnection);
}

void LocalMLXService::generate(const QList<ChatMessage>& messages, const QString& systemPrompt,
                               TokenHandler onToken, FinishHandler onFinished,
                               std::shared_ptr<CancellationToken> cancellation) {
    if (!m_modelContainer) {
        finishLater(onFinished,
                    GenerationResult{GenerationResult::failed, modelNotLoadedDescription(), {}});
        return;
    }
    auto start = [this, prompt = promptText(messages), systemPrompt, onToken = std::move(onToken),
                  onFinished = std::move(onFinished), cancellation = std::move(cancellation)] {
        startGeneration(prompt, systemPrompt, onToken, onFinished, cancellation);
    };
    if (m_runnerLoadsPending > 0)
        m_waitingGenerations.push_back(std::move(start));
    else
        start();
}

// A fresh session per reply: nothing of an earlier reply carries over.
void LocalMLXService::startGeneration(const QString& prompt, const QString& systemPrompt,
                                      const TokenHandler& onToken, const FinishHandler& onFinished,
                                      const std::shared_ptr<CancellationToken>& cancellation) {
    const std::shared_ptr<const LoadedModel> model = m_modelContainer;
    if (!model) { // deleted while waiting for a load
        finishLater(onFinished,
                    GenerationResult{GenerationResult::failed, modelNotLoadedDescription(), {}});
        return;
    }
    const auto isCancelled = [cancellation] { return cancellation && cancellation->isCancelled(); };
    if (isCancelled()) {
        finishLater(onFinished, GenerationResult{GenerationResult::cancelled, {}, {}});
        return;
    }

    std::vector<int32_t> encoded =
        model->format.encodePrompt(*model->tokenizer, systemPrompt, prompt);
    GenerationParameters parameters = m_testParameters.value_or(defaultGenerationParameters());
    parameters.stopTokenIds.assign(model->format.stopTokenIds().begin(),
                                   model->format.stopTokenIds().end());
    if (!m_testParameters)
        parameters.seed = QRandomGenerator::global()->generate64();

    // The detokenizer holds back bytes of a character that is not complete
    // yet; it refers to the tokenizer, which `model` keeps alive.
    auto detokenizer = std::make_shared<StreamingDetokenizer>(*model->tokenizer);
    // The runner drops every token once the cancellation is set, also those
    // already queued to this thread.
    auto onTokenId = [model, detokenizer, onToken](int id) {
        const QString piece = detokenizer->push(id);
        if (!piece.isEmpty())
            onToken(piece);
    };
    auto onDone = [model, detokenizer, onToken, onFinished,
                   isCancelled](const GenerationOutcome& outcome) {
        using Reason = GenerationOutcome::Reason;
        // Cancelled first: the worker may have reached its end meanwhile, but
        // the pieces still on their way here were dropped.
        if (outcome.reason == Reason::cancelled || isCancelled())
            return onFinished(GenerationResult{GenerationResult::cancelled, {}, outcome});
        if (outcome.reason == Reason::failed)
            return onFinished(
                GenerationResult{GenerationResult::failed, outcome.errorText, outcome});
        const QString rest = detokenizer->flush();
        if (!rest.isEmpty())
            onToken(rest);
        onFinished(GenerationResult{GenerationResult::completed, {}, outcome});
    };
    runner().generate(std::vector<int>(encoded.begin(), encoded.end()), std::move(parameters),
                      cancellation, this, std::move(onTokenId), std::move(onDone));
}
