/*
 * Queues loads, unloads and generations as closures on one worker thread and sends their results
 * back to the thread each caller chose. The model, its session and its config are used only inside
 * those closures and so need no lock; the loaded flag and directory are kept under a mutex for
 * other threads to read. A load builds the new model completely before it replaces the old one. A
 * generation lends the session to TokenGenerator and forwards its tokens and outcome through a
 * relay.
 */
#include "llm/engine/ModelRunner.h"

#include <utility>

#include <QMetaObject>
#include <QMutexLocker>

#include "llm/CancellationToken.h"
#include "llm/engine/LlamaModel.h"
#include "llm/engine/LlamaSession.h"
#include "llm/gguf/GgufConversion.h"

// Carries callbacks to the thread of a caller's context object. A signal
// connection (unlike a raw pointer) is dropped safely when the context is
// destroyed, even while the worker is emitting.
class ModelRunnerRelay : public QObject {
    Q_OBJECT
signals:
    void call(const std::function<void()>& callback);
};

namespace {

using Relay = std::shared_ptr<ModelRunnerRelay>;

// Made on the calling thread; the worker thread emits through it.
Relay makeRelay(QObject* context, QThread* worker) {
    if (!context)
        return nullptr;
    Relay relay = std::make_shared<ModelRunnerRelay>();
    QObject::connect(
        relay.get(), &ModelRunnerRelay::call, context,
        [](const std::function<void()>& callback) { callback(); }, Qt::QueuedConnection);
    // An object can only be pushed away from the thread it lives in, so the move happens here, on
    // the thread that made the relay.
    relay->moveToThread(worker);
    return relay;
}

// With a null relay the callback runs inline and holds up the worker until it returns. Otherwise
// the queued event carries its own copy of the callback and the worker goes on at once.
void deliver(const Relay& relay, std::function<void()> callback) {
    if (relay)
        emit relay->call(callback);
    else
        callback();
}

} // namespace

ModelRunner::ModelRunner(QObject* parent) : QObject(parent) {
    m_thread.setObjectName(QStringLiteral("ModelRunner"));
    // It has no parent because Qt refuses to move an object with a parent to another thread.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

ModelRunner::~ModelRunner() {
    // The flag goes first: quit() takes effect only once the running job returns to the event
    // loop, and a generation ends early only by seeing the flag. The wait must finish before any
    // member goes, since the jobs use `this`.
    m_stopping.store(true);
    m_thread.quit();
    m_thread.wait();
    delete m_worker; // also drops the requests still queued
}

QString ModelRunner::noModelLoadedText() {
    return QStringLiteral("本地模型未加载，请先下载并加载模型");
}

// Queued even when called on the worker itself, so a callback running there that asks for another
// generation lines up behind the current job instead of nesting inside it.
void ModelRunner::post(std::function<void()> work) {
    QMetaObject::invokeMethod(m_worker, std::move(work), Qt::QueuedConnection);
}

QString ModelRunner::loadCancelledText() {
    return QStringLiteral("加载已取消");
}

void ModelRunner::load(const QString& directory, QObject* context, LoadHandler onLoaded,
                       std::shared_ptr<CancellationToken> cancellation) {
    // The capture list is evaluated now, so `context` is used only during this call and may be
    // destroyed while the request waits.
    post([this, directory, relay = makeRelay(context, &m_thread), onLoaded = std::move(onLoaded),
          cancellation = std::move(cancellation)] {
        if (m_stopping.load())
            return;
        const auto cancelled = [&] { return cancellation && cancellation->isCancelled(); };
        LoadResult result;
        QString error;
        std::optional<ModelConfig> config;
        std::shared_ptr<const LlamaModel> model =
            cancelled() ? nullptr : loadModel(directory, cancellation, &config, &error);
        // Asked again after the (long) load: a newer request may have come meanwhile.
        if (cancelled()) {
            // Dropping the finished model sends a late cancel down the failure branch, so the
            // model in use stays.
            model.reset();
            error = loadCancelledText();
        }
        if (model) {
            // The session takes its share of the model before the pointer is moved from on the
            // next line. The old model is held until both assignments are done.
            m_session = std::make_unique<LlamaSession>(model);
            m_model = std::move(model);
            m_config = std::move(config);
            result.ok = true;
            // The lock ends with this block, before deliver(): a callback run directly on the
            // worker may call isLoaded(), which takes the same non-recursive mutex.
            QMutexLocker locker(&m_stateMutex);
            m_loaded = true;
            m_loadedDirectory = directory;
        } else {
            result.errorText = error;
        }
        // After a failed load this is the config of the model still in use, so ok can be false
        // while a config is present.
        result.config = m_config;
        if (onLoaded)
            deliver(relay, [onLoaded, result] { onLoaded(result); });
    });
}

// The config first (a model we cannot run says so whatever else its folder
// holds), then the GGUF, converted here from an earlier download's
// safetensors. Runs on the worker, so one folder is never converted twice at once.
std::shared_ptr<const LlamaModel>
ModelRunner::loadModel(const QString& directory,
                       const std::shared_ptr<CancellationToken>& cancellation,
                       std::optional<ModelConfig>* config, QString* error) {
    *config = ModelConfig::load(directory + QStringLiteral("/config.json"), error);
    if (!*config)
        return nullptr;
    if (GgufConversion::needsConversion(directory)) {
        const GgufConversion::Result converted = GgufConversion::run(directory, {}, cancellation);
        if (!converted.ok) {
            *error = converted.errorText;
            return nullptr;
        }
    }
    // The callback answers true to go on, the opposite sense of isCancelled in generate().
    return LlamaModel::load(GgufConversion::ggufPath(directory), error, [this, cancellation] {
        return !m_stopping.load() && !(cancellation && cancellation->isCancelled());
    });
}

void ModelRunner::unload() {
    // Generations queued earlier still run on the model, and isLoaded() stays true until this
    // job's turn comes.
    post([this] {
        m_session.reset();
        m_model.reset();
        m_config.reset();
        QMutexLocker locker(&m_stateMutex);
        m_loaded = false;
        m_loadedDirectory.clear();
    });
}

void ModelRunner::generate(std::vector<int> promptIds, GenerationParameters parameters,
                           std::shared_ptr<CancellationToken> cancellation, QObject* context,
                           TokenHandler onToken, FinishHandler onFinished) {
    post([this, promptIds = std::move(promptIds), parameters = std::move(parameters),
          cancellation = std::move(cancellation), relay = makeRelay(context, &m_thread),
          onToken = std::move(onToken), onFinished = std::move(onFinished)] {
        const auto isCancelled = [&] {
            return m_stopping.load() || (cancellation && cancellation->isCancelled());
        };
        GenerationOutcome outcome;
        // The session is set and reset together with the model, so this test covers both.
        if (!m_model) {
            outcome.reason = GenerationOutcome::Reason::failed;
            outcome.errorText = noModelLoadedText();
        } else {
            outcome = TokenGenerator::generate(
                *m_session, promptIds, parameters,
                [&](int token) {
                    if (onToken) {
                        deliver(relay, [onToken, cancellation, token] {
                            if (!cancellation || !cancellation->isCancelled())
                                onToken(token);
                        });
                    }
                    // Cancelling goes through isCancelled, so a generation here never ends as
                    // stoppedByCaller.
                    return true;
                },
                isCancelled);
        }
        // Sent through the same relay as the tokens, so it arrives after them; unlike them it is
        // delivered even when cancelled.
        if (onFinished)
            deliver(relay, [onFinished, outcome] { onFinished(outcome); });
    });
}

bool ModelRunner::isLoaded() const {
    QMutexLocker locker(&m_stateMutex);
    return m_loaded;
}

QString ModelRunner::loadedDirectory() const {
    QMutexLocker locker(&m_stateMutex);
    return m_loadedDirectory;
}

#include "ModelRunner.moc"
