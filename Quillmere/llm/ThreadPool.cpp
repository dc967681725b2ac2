#include "llm/ThreadPool.h"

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

constexpr int kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << 24) - 1;
constexpr int kMaxTasksPerLoop = int(kIndexMask);

constexpr uint64_t pack(uint32_t generation, uint32_t count, uint32_t index) {
    return (uint64_t(generation & kGenerationMask) << (2 * kIndexBits)) |
           (uint64_t(count) << kIndexBits) | index;
}
constexpr uint32_t generationOf(uint64_t state) {
    return uint32_t(state >> (2 * kIndexBits));
}
constexpr uint32_t countOf(uint64_t state) {
    return uint32_t(state >> kIndexBits) & kIndexMask;
}
constexpr uint32_t indexOf(uint64_t state) {
    return uint32_t(state) & kIndexMask;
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
    const uint64_t state = m_state.load();
    m_state.store(pack(generationOf(state) + 1, 0, 0));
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
    uint64_t state = m_state.load(std::memory_order_acquire);
    for (;;) {
        if (generationOf(state) != generation || indexOf(state) >= countOf(state))
            return;
        // While this loop has tasks left its caller is still waiting, so the
        // task read here is this loop's; the exchange then proves the state
        // did not move on in between.
        const std::function<void(int)>* task = m_task.load(std::memory_order_acquire);
        if (!m_state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel))
            continue;
        (*task)(int(indexOf(state)));
        m_done.fetch_add(1, std::memory_order_acq_rel);
        state = m_state.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop() {
    uint32_t seen = 0;
    for (;;) {
        uint64_t state = m_state.load(std::memory_order_acquire);
        int spins = 0;
        while (generationOf(state) == seen) {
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
        seen = generationOf(state);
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
    if (count <= kMaxTasksPerLoop) {
        runLoop(count, task);
        return;
    }
    for (int base = 0; base < count; base += kMaxTasksPerLoop) {
        const std::function<void(int)> part = [&](int i) { task(base + i); };
        runLoop(std::min(kMaxTasksPerLoop, count - base), part);
    }
}

void ThreadPool::runLoop(int count, const std::function<void(int)>& task) {
    // The previous loop is finished (all its tasks ran), so nobody reads the
    // task or the counter while they change here.
    m_task.store(&task, std::memory_order_release);
    m_done.store(0, std::memory_order_release);
    const uint32_t generation = generationOf(m_state.load()) + 1;
    m_state.store(pack(generation, uint32_t(count), 0), std::memory_order_seq_cst);
    m_state.notify_all();
    runTasks(generation & kGenerationMask);
    for (int spins = 1; m_done.load(std::memory_order_acquire) < count; ++spins) {
        cpuRelax();
        if (spins % 256 == 0)
            std::this_thread::yield();
    }
}
