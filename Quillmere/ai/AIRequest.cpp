#include "ai/AIRequest.h"

#include "ai/AIService.h"

AIRequest& AIRequest::operator=(AIRequest&& other) noexcept {
    if (this != &other) {
        reset();
        m_link = std::move(other.m_link);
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
    if (m_link)
        AIService::shared().cancelRequest(m_link->id);
}

void AIRequest::reset() {
    if (!m_link)
        return;
    m_link->listening.store(false, std::memory_order_release);
    m_link.reset();
}
