#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <QList>
#include <QObject>

#include "ai/AISettingsSnapshot.h"
#include "ai/ChatCallbacks.h"
#include "ai/ChatMessage.h"
#include "ai/LocalMLXService.h"

class CancellationToken;
class QNetworkAccessManager;
class StreamingCall;

// The one way the app talks to a language model. Keeps at most one request
// running: starting a request, from the chat or any entry card, cancels the
// running one. Lives on a thread of its own with its own network manager.
//
// streamChat() and cancel() may be called from any thread; they are carried
// out on the service thread in call order. Callbacks come from the service
// thread (for the on-device model, pieces come from the main thread), so
// callers move to their own thread themselves. A request ends with at most one
// of onComplete and onError and delivers no piece after it; cancelled while
// its answer streams it ends with onComplete, cancelled before that with no
// callback at all.
class AIService : public QObject {
    Q_OBJECT
public:
    using RequestId = quint64;
    using TokenHandler = ChatCallbacks::TokenHandler;
    using CompletionHandler = ChatCallbacks::CompletionHandler;
    using ErrorHandler = ChatCallbacks::ErrorHandler;

    // Created on first use; needs the application object to exist.
    static AIService& shared();

    // Starts a request and returns its id (increasing, never 0), so a caller
    // can tell the callbacks of its current request from those of one it no
    // longer follows. The persona prompt comes from `settings`, not from
    // `messages`.
    RequestId streamChat(const QList<ChatMessage>& messages, const AISettingsSnapshot& settings,
                         TokenHandler onToken, CompletionHandler onComplete, ErrorHandler onError);

    // Cancels the running request, if any.
    void cancel();

    // The id of the request started last, from any caller (0: none yet). A
    // caller whose id is still the latest knows that a cancel() it sends now
    // reaches its own request and nobody else's.
    RequestId latestRequestId() const { return m_lastRequestId.load(); }

    // Idle time allowed between two signs of life of a transfer (60 s).
    // Settable so tests need not wait a minute.
    static std::chrono::milliseconds idleTimeout();
    static void setIdleTimeout(std::chrono::milliseconds timeout);

private:
    AIService();
    ~AIService() override;

    static void stopSharedService();

    void startRequest(const QList<ChatMessage>& messages, const AISettingsSnapshot& settings,
                      const std::shared_ptr<ChatCallbacks>& callbacks);
    void startLocal(const QList<ChatMessage>& messages, const QString& systemPrompt,
                    const std::shared_ptr<ChatCallbacks>& callbacks);
    void finishLocal(const LocalMLXService::GenerationResult& result,
                     const std::shared_ptr<CancellationToken>& cancellation,
                     const std::shared_ptr<ChatCallbacks>& callbacks);
    void cancelRunning();
    void shutDown();
    QNetworkAccessManager& network();

    std::atomic<RequestId> m_lastRequestId{0};
    // Owned on the service thread.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<StreamingCall> m_remoteCall;
    std::shared_ptr<CancellationToken> m_localCancellation;
};
