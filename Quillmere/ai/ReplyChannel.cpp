#include "ai/ReplyChannel.h"

#include <utility>

#include <QThread>

#include "ai/AIError.h"

ReplyChannel::ReplyChannel(std::shared_ptr<AIRequest::Link> link, const QObject* context,
                           ChatCallbacks callbacks)
    : m_link(std::move(link)), m_contextThread(context ? context->thread() : nullptr) {
    Q_ASSERT(context);
    // Shared by the three deliveries; released with the channel and the
    // calls still queued.
    const auto shared = std::make_shared<const ChatCallbacks>(std::move(callbacks));
    const std::shared_ptr<const AIRequest::Link> listener = m_link;
    const auto listens = [listener] { return listener->listening.load(std::memory_order_acquire); };
    connect(
        this, &ReplyChannel::piecesArrived, context,
        [crossing = m_crossing, shared, listens] {
            QString pieces;
            {
                QMutexLocker locker(&crossing->mutex);
                crossing->queued = false;
                pieces = std::exchange(crossing->pieces, QString());
            }
            if (listens() && shared->onToken)
                shared->onToken(pieces);
        },
        Qt::QueuedConnection);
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

bool ReplyChannel::token(const QString& piece) {
    if (hasEnded() || cancelRequested())
        return false;
    if (piece.isEmpty())
        return true;
    const qsizetype room = AIError::kMaxReplyLength - m_length;
    QString taken = piece;
    const bool tooLong = piece.size() > room;
    if (tooLong) {
        qsizetype keep = room;
        if (keep > 0 && piece.at(keep - 1).isHighSurrogate())
            --keep; // never half a character
        taken = piece.left(keep);
    }
    m_length += taken.size();
    if (!taken.isEmpty() && QThread::currentThread() == m_contextThread) {
        emit pieceArrived(taken); // no thread to cross: each piece as it came
    } else if (!taken.isEmpty()) {
        QMutexLocker locker(&m_crossing->mutex);
        m_crossing->pieces += taken;
        if (!m_crossing->queued) {
            m_crossing->queued = true;
            emit piecesArrived();
        }
    }
    if (tooLong) {
        fail(AIError::makeReplyTooLong().errorDescription());
        return false;
    }
    return true;
}

void ReplyChannel::complete() {
    if (cancelRequested() && m_length == 0) {
        endSilently();
        return;
    }
    if (markEnded())
        emit completed();
}

void ReplyChannel::fail(const QString& description) {
    if (cancelRequested()) { // what ended it no longer concerns the caller
        complete();
        return;
    }
    if (markEnded())
        emit failed(description);
}

bool ReplyChannel::cancelRequested() const {
    return m_link->cancelRequested.load(std::memory_order_acquire);
}

void ReplyChannel::endSilently() {
    markEnded();
}

bool ReplyChannel::markEnded() {
    return !m_ended.exchange(true, std::memory_order_acq_rel);
}
