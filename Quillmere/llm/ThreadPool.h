#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small set of persistent worker threads for the model's parallel loops.
// A decoded token runs a few hundred short parallel loops, so workers spin
// briefly between loops instead of sleeping; idle workers then block on a
// futex and cost nothing. The calling thread takes part in every loop.
class ThreadPool {
public:
    // threadCount counts the caller; 0 means one per logical processor.
    explicit ThreadPool(int threadCount = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return int(m_workers.size()) + 1; }

    // Runs task(i) for every i in [0, count) and returns when all have run.
    // Calls from several threads are serialised; a task must not call back in.
    void parallelFor(int count, const std::function<void(int)>& task);

    // The pool the models share unless given their own.
    static ThreadPool& shared();

private:
    void workerLoop();
    void runTasks(uint32_t generation);
    void runLoop(int count, const std::function<void(int)>& task);

    std::vector<std::thread> m_workers;
    std::mutex m_callerMutex;
    // One word: loop generation (24 bits), task count (20) and next task
    // index (20). A task is taken by a compare-and-swap on the whole word, so
    // a worker that wakes late can never pair one loop's count or index with
    // another loop's task.
    // Each on a cache line of its own: every worker spins reading m_state
    // while finished tasks count up m_done, and neither may evict the other.
    alignas(64) std::atomic<uint64_t> m_state{0};
    std::atomic<const std::function<void(int)>*> m_task{nullptr};
    std::atomic<bool> m_stopping{false};
    alignas(64) std::atomic<int> m_done{0};
};
