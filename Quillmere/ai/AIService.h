#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <QList>
#include <QMutex>
#include <QObject>

#include "ai/AIRequest.h"
#include "ai/AISettingsSnapshot.h"
#include "ai/ChatCallbacks.h"
#include "ai/ChatMessage.h"
#include "ai/RequestCanceller.h"

class CancellationToken;
class QNetworkAccessManager;
class ReplyChannel;
class StreamingCall;

// The one way the app talks to a language model. Keeps at most one request
// running: starting a request, from the chat or any entry card, cancels the
// running one. Lives on a thread of its own with its own network manager.
//
// streamChat() and cancel() may be called from any thread; they are carried
// out on the service thread in call order. Callbacks arrive on the thread of
// the context object a request was started with, never inside streamChat(),
// and only while that object lives and the caller holds the request's handle
// (AIRequest). A request ends with at most one of onComplete and onError and
// delivers no piece after it; cancelled while its answer streams it ends with
// onComplete, cancelled before that with no callback at all.
class AIService : public QObject, public RequestCanceller {
    Q_OBJECT
public:
    // Created on first use; needs the application object to exist.
    static AIService& shared();

    // Starts a request and returns its handle. The persona prompt comes from
    // `settings`, not from `messages`. `context` (never null) names the
    // thread the callbacks run on and how long they may run.
    [[nodiscard]] AIRequest streamChat(const QList<ChatMessage>& messages,
                                       const AISettingsSnapshot& settings, const QObject* context,
                                       ChatCallbacks callbacks);

    // Cancels the running request, whoever started it.
    void cancel();

    // Idle time allowed between two signs of life of a transfer (60 s).
    // Settable so tests need not wait a minute.
    static std::chrono::milliseconds idleTimeout();
    static void setIdleTimeout(std::chrono::milliseconds timeout);

private:
    AIService();
    ~AIService() override;

    static void stopSharedService();

    // What a handle's cancel() asks for: request `id`, if it is the running one.
    void cancelRequest(quint64 id) override;

    void startRequest(const QList<ChatMessage>& messages, const AISettingsSnapshot& settings,
                      const std::shared_ptr<ReplyChannel>& channel);
    void startLocal(const QList<ChatMessage>& messages, const QString& systemPrompt,
                    const std::shared_ptr<ReplyChannel>& channel);
    void cancelRunning();
    void shutDown();
    QNetworkAccessManager& network();

    // The newest request asked for, in the order requests reach the service
    // thread: what cancel() marks as cancelled on the caller's side.
    QMutex m_newestMutex;
    quint64 m_lastRequestId = 0;
    std::weak_ptr<AIRequest::Link> m_newestLink;
    // Owned on the service thread.
    quint64 m_runningId = 0; // 0: none since the last cancel
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<StreamingCall> m_remoteCall;
    std::shared_ptr<CancellationToken> m_localCancellation;
};
