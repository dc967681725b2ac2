/*
 * Hands one type-erased task at a time to sleeping threads. The caller publishes the task and a
 * number of seats under the mutex and runs it too, then closes the seats and waits for the workers
 * that took one to leave.
 */
#include "llm/products/WorkerPool.h"

WorkerPool::~WorkerPool() {
    // Every stop is requested before the first join, so the workers wind down together; the
    // jthread destructors do the joining.
    for (std::jthread& worker : m_workers)
        worker.request_stop();
}

void WorkerPool::runErased(int threads, void (*task)(const void*), const void* context) {
    const int helpers = threads - 1;
    if (helpers > 0) {
        const std::lock_guard lock(m_mutex);
        startWorkers(helpers);
        m_task = task;
        m_taskContext = context;
        m_seats = helpers;
    }
    if (helpers > 0)
        m_wake.notify_all();
    task(context);
    if (helpers > 0) {
        std::unique_lock lock(m_mutex);
        // Workers that have not arrived yet are no longer wanted.
        m_seats = 0;
        m_task = nullptr;
        m_left.wait(lock, [this] { return m_working == 0; });
    }
}

void WorkerPool::startWorkers(int count) {
    while (int(m_workers.size()) < count)
        m_workers.emplace_back([this](const std::stop_token& stop) { workerLoop(stop); });
}

void WorkerPool::workerLoop(const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_wake.wait(lock, stop, [this] { return m_seats > 0; }))
            return;
        // Seat and working count change under one lock, so the caller cannot miss a worker that
        // has taken the task.
        --m_seats;
        ++m_working;
        const auto task = m_task;
        const void* context = m_taskContext;
        lock.unlock();
        task(context);
        lock.lock();
        if (--m_working == 0)
            m_left.notify_all();
    }
}
