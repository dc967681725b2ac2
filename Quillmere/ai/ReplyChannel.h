#pragma once

#include <atomic>
#include <memory>

#include <QObject>
#include <QString>

#include "ai/AIRequest.h"
#include "ai/ChatCallbacks.h"

// Carries one request's reply to its caller. The service and its clients
// report pieces and the ending from whatever thread they run on; each is
// delivered on the context's thread, in order, while the context lives and
// the caller still holds the request's handle. The first ending wins: nothing
// is delivered after it, and endSilently() ends without telling the caller.
//
// Every piece crosses to the context's thread here, as one queued call.
class ReplyChannel : public QObject {
    Q_OBJECT
public:
    ReplyChannel(std::shared_ptr<AIRequest::Link> link, const QObject* context,
                 ChatCallbacks callbacks);

    quint64 requestId() const { return m_link->id; }

    void token(const QString& piece);
    void complete();
    void fail(const QString& description);
    void endSilently();

    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

signals:
    // The transport: queued connections to the context, which Qt drops,
    // pending calls included, when the context is destroyed on its own thread.
    void pieceArrived(const QString& piece);
    void completed();
    void failed(const QString& description);

private:
    bool markEnded();

    const std::shared_ptr<AIRequest::Link> m_link;
    std::atomic<bool> m_ended{false};
};
