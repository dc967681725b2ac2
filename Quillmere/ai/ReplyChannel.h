#pragma once

#include <atomic>
#include <memory>

#include <QMutex>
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
// Pieces cross to the context's thread here. Those that arrive while a
// crossing waits join it, so the caller gets one call with all of them
// however fast they come, and the queue between the threads never holds
// more than one. Pieces reported on the context's own thread (the on-device
// model's) need no crossing and reach the caller one call each. A reply longer than
// AIError::kMaxReplyLength characters ends with an error once its first kMaxReplyLength characters
// are handed on.
class ReplyChannel : public QObject {
    Q_OBJECT
public:
    ReplyChannel(std::shared_ptr<AIRequest::Link> link, const QObject* context,
                 ChatCallbacks callbacks);

    quint64 requestId() const { return m_link->id; }

    // False once the reply has ended (now or before): nothing more is wanted.
    bool token(const QString& piece);
    void complete();
    void fail(const QString& description);
    void endSilently();

    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

signals:
    // The transport: queued connections to the context, which Qt drops,
    // pending calls included, when the context is destroyed on its own thread.
    void piecesArrived();
    void pieceArrived(const QString& piece); // reported on the context's own thread
    void completed();
    void failed(const QString& description);

private:
    // Pieces on their way to the caller; shared with the queued delivery,
    // which may run after the channel is gone.
    struct Crossing {
        QMutex mutex;
        QString pieces;
        bool queued = false; // a delivery waits to take them
    };

    bool markEnded();
    // Cancelled by its caller: pieces are no longer wanted, and the request
    // ends with onComplete if its answer had begun, silently if not.
    bool cancelRequested() const;

    const std::shared_ptr<AIRequest::Link> m_link;
    QThread* const m_contextThread; // compared with, never used
    const std::shared_ptr<Crossing> m_crossing = std::make_shared<Crossing>();
    std::atomic<bool> m_ended{false};
    qsizetype m_length = 0; // characters handed on so far; on the reporting thread
};
