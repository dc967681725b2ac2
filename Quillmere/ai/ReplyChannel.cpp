/*
 * Moves a request's reply from the producing thread to the context's thread. The constructor ties
 * three signals to the caller's callbacks through queued connections, and token(), complete() and
 * fail() emit those signals. The atomic m_ended picks the ending that counts, while a flag in the
 * shared link says whether the caller still listens.
 */
#include "ai/ReplyChannel.h"

#include <utility>

ReplyChannel::ReplyChannel(std::shared_ptr<AIRequest::Link> link, const QObject* context,
                           ChatCallbacks callbacks)
    : m_link(std::move(link)) {
    Q_ASSERT(context);
    // Shared by the three deliveries; released with the channel and the
    // calls still queued.
    const auto shared = std::make_shared<const ChatCallbacks>(std::move(callbacks));
    const std::shared_ptr<const AIRequest::Link> listener = m_link;
    // Read when a queued call runs, not when it is posted, so a piece already in the queue is
    // dropped once the flag is cleared.
    const auto listens = [listener] { return listener->listening.load(std::memory_order_acquire); };
    connect(
        this, &ReplyChannel::pieceArrived, context,
        [shared, listens](const QString& piece) {
            if (listens() && shared->onToken)
                shared->onToken(piece);
        },
        Qt::QueuedConnection);
    connect(
        this, &ReplyChannel::completed, context,
        [shared, listens] {
            if (listens() && shared->onComplete)
                shared->onComplete();
        },
        Qt::QueuedConnection);
    connect(
        this, &ReplyChannel::failed, context,
        [shared, listens](const QString& description) {
            if (listens() && shared->onError)
                shared->onError(description);
        },
        Qt::QueuedConnection);
}

void ReplyChannel::token(const QString& piece) {
    if (!hasEnded())
        emit pieceArrived(piece);
}

void ReplyChannel::complete() {
    if (markEnded())
        emit completed();
}

void ReplyChannel::fail(const QString& description) {
    if (markEnded())
        emit failed(description);
}

void ReplyChannel::endSilently() {
    markEnded();
}

// The exchange returns the old value, so of two racing endings only one gets true and emits.
bool ReplyChannel::markEnded() {
    return !m_ended.exchange(true, std::memory_order_acq_rel);
}
