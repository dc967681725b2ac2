/*
 * Passes pieces and at most one ending to the caller's handlers, with an atomic flag to settle
 * which ending counts.
 */
#include "ai/ChatCallbacks.h"

#include <utility>

ChatCallbacks::ChatCallbacks(TokenHandler onToken, CompletionHandler onComplete,
                             ErrorHandler onError)
    : m_onToken(std::move(onToken)), m_onComplete(std::move(onComplete)),
      m_onError(std::move(onError)) {}

void ChatCallbacks::token(const QString& piece) const {
    if (!hasEnded() && m_onToken)
        m_onToken(piece);
}

void ChatCallbacks::complete() {
    if (markEnded() && m_onComplete)
        m_onComplete();
}

void ChatCallbacks::fail(const QString& description) {
    if (markEnded() && m_onError)
        m_onError(description);
}

void ChatCallbacks::endSilently() {
    markEnded();
}

bool ChatCallbacks::markEnded() {
    // exchange returns the old value: the first ending reads false and gets true back, a later one
    // gets false and calls no handler.
    return !m_ended.exchange(true, std::memory_order_acq_rel);
}
