#pragma once

#include <chrono>

#include "llm/engine/BusyProcessors.h"

struct ggml_threadpool;

// The threads llama.cpp runs one session's model on: a pool of workers kept
// for the session's life (sleeping between steps, never polling), of which
// each step uses as many as there are processors other programs leave idle.
// llama.cpp's threads wait for each other after every step of the graph, so
// one of them that the system puts aside holds up the rest; on a busy
// desktop fewer threads that keep their processors go faster than all of
// them taking turns.
class EngineThreads {
public:
    // `limit`: at most this many threads (0: one per available processor).
    // QUILLMERE_ENGINE_THREADS, when set, fixes the count.
    explicit EngineThreads(int limit = 0);
    ~EngineThreads();
    EngineThreads(const EngineThreads&) = delete;
    EngineThreads& operator=(const EngineThreads&) = delete;

    ggml_threadpool* pool();
    int limit() const { return m_limit; }

    // Threads for the next step: a fixed count when one is set, otherwise the
    // idle processors, measured anew at most every kInterval.
    int forNextStep();
    // A fixed count (benchmarks, tests); 0 goes back to following the load.
    void setFixed(int threads);

    // Threads for `othersBusy` processors taken by other programs, of `limit`.
    static int forLoad(double othersBusy, int limit);
    // The processors this process may run on.
    static int availableProcessors();

    static constexpr std::chrono::milliseconds kInterval{250};

private:
    int m_limit;
    int m_fixed = 0;
    int m_current;
    BusyProcessors m_busyProcessors;
    ggml_threadpool* m_pool = nullptr;
};
