#include "ai/AIService.h"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>

#include "ai/AIError.h"
#include "ai/StreamRequest.h"
#include "ai/StreamingCall.h"
#include "llm/CancellationToken.h"

namespace {

std::atomic<qint64> idleTimeoutMilliseconds{60'000};
AIService* sharedService = nullptr;

std::optional<StreamRequest> remoteRequest(const QList<ChatMessage>& messages,
                                           const AISettingsSnapshot& settings) {
    switch (settings.provider.value()) {
    case AIProvider::claude:
        return StreamRequest::anthropic(settings.apiKey, settings.model, settings.systemPrompt,
                                        messages);
    case AIProvider::gemini:
        return StreamRequest::gemini(settings.apiKey, settings.baseURL, settings.model,
                                     settings.systemPrompt, messages);
    default: // deepseek, qwen, kimi, openai (localMLX never comes here)
        return StreamRequest::openAICompatible(settings.apiKey, settings.baseURL, settings.model,
                                               settings.systemPrompt, messages);
    }
}

} // namespace

AIService::AIService() = default;
AIService::~AIService() = default;

AIService& AIService::shared() {
    static AIService* const service = [] {
        // Both live for the whole process; the thread is stopped when the
        // application object goes away.
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("AIService"));
        auto* created = new AIService;
        created->moveToThread(thread);
        thread->start();
        sharedService = created;
        qAddPostRoutine(&AIService::stopSharedService);
        return created;
    }();
    return *service;
}

void AIService::stopSharedService() {
    AIService* service = sharedService;
    QThread* thread = service->thread();
    QMetaObject::invokeMethod(
        service, [service] { service->shutDown(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
}

std::chrono::milliseconds AIService::idleTimeout() {
    return std::chrono::milliseconds(idleTimeoutMilliseconds.load());
}

void AIService::setIdleTimeout(std::chrono::milliseconds timeout) {
    idleTimeoutMilliseconds.store(timeout.count());
}

AIService::RequestId AIService::streamChat(const QList<ChatMessage>& messages,
                                           const AISettingsSnapshot& settings, TokenHandler onToken,
                                           CompletionHandler onComplete, ErrorHandler onError) {
    const RequestId id = ++m_lastRequestId;
    auto callbacks = std::make_shared<ChatCallbacks>(std::move(onToken), std::move(onComplete),
                                                     std::move(onError));
    QMetaObject::invokeMethod(
        this,
        [this, messages, settings, callbacks] { startRequest(messages, settings, callbacks); },
        Qt::QueuedConnection);
    return id;
}

void AIService::cancel() {
    QMetaObject::invokeMethod(
        this, [this] { cancelRunning(); }, Qt::QueuedConnection);
}

void AIService::startRequest(const QList<ChatMessage>& messages, const AISettingsSnapshot& settings,
                             const std::shared_ptr<ChatCallbacks>& callbacks) {
    cancelRunning();
    if (settings.provider == AIProvider::localMLX) {
        startLocal(messages, settings.systemPrompt, callbacks);
        return;
    }
    std::optional<StreamRequest> request = remoteRequest(messages, settings);
    if (!request) {
        callbacks->fail(AIError::makeInvalidURL().errorDescription());
        return;
    }
    m_remoteCall =
        std::make_unique<StreamingCall>(network(), std::move(*request), callbacks, idleTimeout());
    m_remoteCall->start();
}

// The on-device service lives on the main thread; its pieces are passed on
// from there, its ending comes back here to be judged.
void AIService::startLocal(const QList<ChatMessage>& messages, const QString& systemPrompt,
                           const std::shared_ptr<ChatCallbacks>& callbacks) {
    auto cancellation = CancellationToken::make();
    m_localCancellation = cancellation;
    QMetaObject::invokeMethod(
        qApp,
        [this, messages, systemPrompt, callbacks, cancellation] {
            auto onToken = [callbacks, cancellation](const QString& piece) {
                if (!cancellation->isCancelled())
                    callbacks->token(piece);
            };
            auto onFinished = [this, callbacks,
                               cancellation](const LocalMLXService::GenerationResult& result) {
                QMetaObject::invokeMethod(
                    this,
                    [this, result, cancellation, callbacks] {
                        finishLocal(result, cancellation, callbacks);
                    },
                    Qt::QueuedConnection);
            };
            LocalMLXService::shared().generate(messages, systemPrompt, std::move(onToken),
                                               std::move(onFinished), cancellation);
        },
        Qt::QueuedConnection);
}

void AIService::finishLocal(const LocalMLXService::GenerationResult& result,
                            const std::shared_ptr<CancellationToken>& cancellation,
                            const std::shared_ptr<ChatCallbacks>& callbacks) {
    using Result = LocalMLXService::GenerationResult;
    const bool cancelled = cancellation->isCancelled();
    switch (result.kind) {
    case Result::cancelled:
        callbacks->complete();
        break;
    case Result::completed:
        if (cancelled)
            callbacks->endSilently();
        else
            callbacks->complete();
        break;
    case Result::failed:
        if (cancelled)
            callbacks->endSilently();
        else
            callbacks->fail(result.errorText);
        break;
    }
}

void AIService::cancelRunning() {
    if (m_remoteCall) {
        m_remoteCall->cancel();
        m_remoteCall.reset();
    }
    if (m_localCancellation) {
        m_localCancellation->cancel();
        m_localCancellation.reset();
    }
}

// At exit: drop the running request without callbacks (its callers are gone).
void AIService::shutDown() {
    m_localCancellation.reset();
    m_remoteCall.reset();
    m_network.reset();
}

QNetworkAccessManager& AIService::network() {
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}
