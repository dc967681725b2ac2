/*
 * Implements a movable handle to a request. Dropping the handle only stops listening; cancelling
 * takes an explicit cancel(), and both do nothing without a link.
 */
#include "ai/AIRequest.h"

#include "ai/RequestCanceller.h"

AIRequest::AIRequest(AIRequest&& other) noexcept
    : m_link(std::move(other.m_link)), m_canceller(std::exchange(other.m_canceller, nullptr)) {}

AIRequest& AIRequest::operator=(AIRequest&& other) noexcept {
    if (this != &other) {
        reset();
        m_link = std::move(other.m_link);
        m_canceller = std::exchange(other.m_canceller, nullptr);
    }
    return *this;
}

AIRequest::~AIRequest() {
    reset();
}

quint64 AIRequest::id() const {
    return m_link ? m_link->id : 0;
}

void AIRequest::cancel() const {
    if (!m_link)
        return;
    // Set before the canceller is called, so the flag is already in place when it acts.
    m_link->cancelRequested.store(true, std::memory_order_release);
    m_canceller->cancelRequest(m_link->id);
}

void AIRequest::reset() {
    if (!m_link)
        return;
    m_link->listening.store(false, std::memory_order_release);
    m_link.reset();
    m_canceller = nullptr;
}
