#pragma once

#include <atomic>
#include <memory>

// A flag one side sets and the other checks between pieces of work; safe to
// share between threads.
class CancellationToken {
public:
    static std::shared_ptr<CancellationToken> make() {
        return std::make_shared<CancellationToken>();
    }

    void cancel() { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_cancelled{false};
};
