/*
 * Carries each chat request from the caller's thread to a single service thread through queued
 * calls; the running request and the network objects are touched there. Starting one first cancels
 * its predecessor, then goes by provider either to a StreamingCall or, for on-device generation,
 * to the main thread. Both paths report through the ReplyChannel that streamChat made. A mutex
 * guards the request counter and the newest link, which callers' threads share.
 */
#include "ai/AIService.h"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>

#include "ai/AIError.h"
#include "ai/LocalMLXService.h"
#include "ai/ReplyChannel.h"
#include "ai/StreamRequest.h"
#include "ai/StreamingCall.h"
#include "llm/CancellationToken.h"

namespace {

// Atomic because other threads may set it while the service thread reads it; startRequest reads it
// when it builds a remote call.
std::atomic<qint64> idleTimeoutMilliseconds{60'000};
AIService* sharedService = nullptr;

std::optional<StreamRequest> remoteRequest(const QList<ChatMessage>& messages,
                                           const AISettingsSnapshot& settings) {
    switch (settings.provider.value()) {
    case AIProvider::claude:
        // No address is passed here, so settings.baseURL has no effect for this provider.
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

// How a generation ends its request: a cancel the model noticed ends it with
// onComplete; one that came after the model had finished or failed, silently.
void finishLocal(const LocalMLXService::GenerationResult& result, bool cancelled,
                 ReplyChannel& channel) {
    using Result = LocalMLXService::GenerationResult;
    switch (result.kind) {
    case Result::cancelled:
        channel.complete();
        break;
    case Result::completed:
        if (cancelled)
            channel.endSilently();
        else
            channel.complete();
        break;
    case Result::failed:
        if (cancelled)
            channel.endSilently();
        else
            channel.fail(result.errorText);
        break;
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
    // Blocks until shutDown has run on the service thread. Quitting the loop first could leave the
    // queued call unprocessed and this thread waiting forever.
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

AIRequest AIService::streamChat(const QList<ChatMessage>& messages,
                                const AISettingsSnapshot& settings, const QObject* context,
                                ChatCallbacks callbacks) {
    // Numbering and posting share one lock. Otherwise two callers could take 7 and 8 but post 8
    // first: 7 would then replace 8, while m_newestLink still named 8 and cancel() marked the
    // wrong one.
    const QMutexLocker locker(&m_newestMutex);
    // The first number is 1, which leaves 0 free to mean that nothing runs.
    auto link = std::make_shared<AIRequest::Link>(++m_lastRequestId);
    auto channel = std::make_shared<ReplyChannel>(link, context, std::move(callbacks));
    m_newestLink = link;
    QMetaObject::invokeMethod(
        this, [this, messages, settings, channel] { startRequest(messages, settings, channel); },
        Qt::QueuedConnection);
    return AIRequest(std::move(link), *this);
}

void AIService::cancel() {
    const QMutexLocker locker(&m_newestMutex);
    // The link is held weakly and may be gone; then there is no flag to set, but the queued cancel
    // still goes out.
    if (const auto newest = m_newestLink.lock())
        newest->cancelRequested.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        this, [this] { cancelRunning(); }, Qt::QueuedConnection);
}

void AIService::cancelRequest(quint64 id) {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // Compared on the service thread, after the starts queued earlier: if handle 4 cancels
            // once 5 has been queued, the ids differ and 5 runs on.
            if (id == m_runningId)
                cancelRunning();
        },
        Qt::QueuedConnection);
}

void AIService::startRequest(const QList<ChatMessage>& messages, const AISettingsSnapshot& settings,
                             const std::shared_ptr<ReplyChannel>& channel) {
    // Has to come before the new id is stored, because cancelRunning sets m_runningId to 0.
    cancelRunning();
    m_runningId = channel->requestId();
    if (settings.provider == AIProvider::localMLX) {
        startLocal(messages, settings.systemPrompt, channel);
        return;
    }
    std::optional<StreamRequest> request = remoteRequest(messages, settings);
    if (!request) {
        channel->fail(AIError::makeInvalidURL().errorDescription());
        return;
    }
    m_remoteCall =
        std::make_unique<StreamingCall>(network(), std::move(*request), channel, idleTimeout());
    m_remoteCall->start();
}

// The on-device service lives on the main thread: the reply streams and ends
// there and goes to the caller from there; only a cancel comes from here.
void AIService::startLocal(const QList<ChatMessage>& messages, const QString& systemPrompt,
                           const std::shared_ptr<ReplyChannel>& channel) {
    // Held here and by the main-thread callbacks. onToken may cancel it too, when the channel
    // refuses a piece; if the model then reports cancelled, finishLocal completes the channel.
    auto cancellation = CancellationToken::make();
    m_localCancellation = cancellation;
    QMetaObject::invokeMethod(
        qApp,
        [messages, systemPrompt, channel, cancellation] {
            auto onToken = [channel, cancellation](const QString& piece) {
                // A reply the channel takes no more of (too long, cancelled) is not
                // generated further.
                if (!cancellation->isCancelled() && !channel->token(piece))
                    cancellation->cancel();
            };
            auto onFinished = [channel,
                               cancellation](const LocalMLXService::GenerationResult& result) {
                finishLocal(result, cancellation->isCancelled(), *channel);
            };
            LocalMLXService::shared().generate(messages, systemPrompt, std::move(onToken),
                                               std::move(onFinished), cancellation);
        },
        Qt::QueuedConnection);
}

void AIService::cancelRunning() {
    m_runningId = 0;
    if (m_remoteCall) {
        // shutDown drops a call without callbacks by destroying it alone; here cancel() goes first
        // so that a reply already streaming can end with onComplete.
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
    // The call was given the network manager by reference, so it goes first.
    m_remoteCall.reset();
    m_network.reset();
}

QNetworkAccessManager& AIService::network() {
    // Made on first use, on the service thread, since a network manager belongs to the thread that
    // creates it.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}
