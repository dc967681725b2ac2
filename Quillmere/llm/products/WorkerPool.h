#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// Threads that sleep between pieces of work and join the caller on each one:
// run(threads, work) calls `work` on the calling thread and on up to
// threads - 1 workers at once and returns when every call has. The work
// shares itself out (an atomic counter of pieces), so a worker that arrives
// late, or that another program preempts, holds back only what it took.
class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    template <typename Work> void run(int threads, const Work& work) {
        runErased(
            threads, [](const void* context) { (*static_cast<const Work*>(context))(); }, &work);
    }

private:
    void runErased(int threads, void (*task)(const void*), const void* context);
    void startWorkers(int count);
    void workerLoop(const std::stop_token& stop);

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_left;
    void (*m_task)(const void*) = nullptr;
    const void* m_taskContext = nullptr;
    int m_seats = 0;   // workers still wanted for the current work
    int m_working = 0; // workers inside it
    std::vector<std::jthread> m_workers;
};
