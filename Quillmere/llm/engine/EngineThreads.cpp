#include "llm/engine/EngineThreads.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <sched.h>

#include <QtGlobal>

#include "ggml-cpu.h"

EngineThreads::EngineThreads(int limit)
    : m_limit(limit > 0 ? limit : availableProcessors()), m_current(m_limit) {
    // A count fixed from outside: llama.cpp's rounding depends on how a step
    // is shared out, so tests that compare replies fix it.
    setFixed(qEnvironmentVariableIntValue("QUILLMERE_ENGINE_THREADS"));
}

EngineThreads::~EngineThreads() {
    if (m_pool)
        ggml_threadpool_free(m_pool);
}

int EngineThreads::availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

ggml_threadpool* EngineThreads::pool() {
    if (!m_pool) {
        ggml_threadpool_params parameters = ggml_threadpool_params_default(m_limit);
        // Workers sleep between steps: a token's steps follow each other
        // closely enough, and a spinning worker takes a processor that
        // another program (or another of ours) wants.
        parameters.poll = 0;
        m_pool = ggml_threadpool_new(&parameters);
    }
    return m_pool;
}

int EngineThreads::forLoad(double othersBusy, int limit) {
    // A processor counts as free when others use less than a third of it.
    const int free = int(std::floor(double(limit) - othersBusy + 2.0 / 3.0));
    return std::clamp(free, 1, limit);
}

int EngineThreads::forNextStep() {
    if (m_fixed > 0)
        return m_fixed;
    if (const auto others = m_busyProcessors.othersBusy(kInterval))
        m_current = forLoad(*others, m_limit);
    return m_current;
}

void EngineThreads::setFixed(int threads) {
    m_fixed = std::clamp(threads, 0, m_limit);
}
