#include "ThreadPool.h"

#include <algorithm>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

// About a few hundred microseconds of spinning: long enough to cover the gap
// between two loops of one token, short enough not to burn an idle machine.
constexpr int kSpinIterations = 20000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

constexpr uint64_t pack(uint32_t generation, uint32_t index) {
    return (uint64_t(generation) << 32) | index;
}

// Processors this process may run on (a container or taskset may allow
// fewer than the machine has).
int usableProcessors() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

ThreadPool::ThreadPool(int threadCount) {
    if (threadCount <= 0)
        threadCount = usableProcessors();
    for (int i = 1; i < threadCount; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    m_stopping.store(true);
    m_state.fetch_add(pack(1, 0));
    m_state.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

ThreadPool& ThreadPool::shared() {
    // Never destroyed: a model thread may still compute while the process
    // exits, and its workers end with the process.
    static ThreadPool* pool = new ThreadPool;
    return *pool;
}

void ThreadPool::runTasks(uint32_t generation) {
    const std::function<void(int)>* task = m_task.load(std::memory_order_acquire);
    const int count = m_count.load(std::memory_order_acquire);
    uint64_t state = m_state.load(std::memory_order_acquire);
    for (;;) {
        if (uint32_t(state >> 32) != generation || uint32_t(state) >= uint32_t(count))
            return;
        if (!m_state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel))
            continue;
        (*task)(int(uint32_t(state)));
        m_done.fetch_add(1, std::memory_order_acq_rel);
        state = m_state.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop() {
    uint32_t seen = 0;
    for (;;) {
        uint64_t state = m_state.load(std::memory_order_acquire);
        int spins = 0;
        while (uint32_t(state >> 32) == seen) {
            if (++spins < kSpinIterations) {
                cpuRelax();
                // On a busy machine let a preempted thread of ours (or anyone
                // else) have this core now and then.
                if (spins % 256 == 0)
                    std::this_thread::yield();
            } else {
                m_state.wait(state, std::memory_order_acquire);
                spins = 0;
            }
            state = m_state.load(std::memory_order_acquire);
        }
        if (m_stopping.load())
            return;
        seen = uint32_t(state >> 32);
        runTasks(seen);
    }
}

void ThreadPool::parallelFor(int count, const std::function<void(int)>& task) {
    if (count <= 0)
        return;
    if (count == 1 || m_workers.empty()) {
        for (int i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::lock_guard lock(m_callerMutex);
    m_task.store(&task, std::memory_order_release);
    m_count.store(count, std::memory_order_release);
    m_done.store(0, std::memory_order_release);
    const uint32_t generation = uint32_t(m_state.load() >> 32) + 1;
    m_state.store(pack(generation, 0), std::memory_order_seq_cst);
    m_state.notify_all();
    runTasks(generation);
    for (int spins = 1; m_done.load(std::memory_order_acquire) < count; ++spins) {
        cpuRelax();
        if (spins % 256 == 0)
            std::this_thread::yield();
    }
}
