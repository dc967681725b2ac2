#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A prompt's large matrix products on processors with AVX-512 BF16, which
// multiply pairs of bf16 values at twice the rate of f32 multiply-adds: the
// operands are rounded to bf16 (8 significant bits, the precision the models
// were trained in and finer than the 8-bit activations llama.cpp's own
// quantized products use), the sums are kept in f32. On this processor class
// it runs a prompt's products at more than twice OpenBLAS's f32 speed.
//
// Work is handed out in small pieces to a pool of threads that sleep
// between products, so a thread another program has preempted delays only
// the piece it holds.
class Bf16MatrixProduct {
public:
    // Whether this processor has the instructions.
    static bool isAvailable();
    static Bf16MatrixProduct& instance();

    ~Bf16MatrixProduct();
    Bf16MatrixProduct(const Bf16MatrixProduct&) = delete;
    Bf16MatrixProduct& operator=(const Bf16MatrixProduct&) = delete;

    // C (m×n) = A (m×k) · B (n×k)ᵀ, all row-major, on up to `threads` threads.
    // Only when isAvailable().
    void multiply(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
                  int ldc, int threads);

private:
    Bf16MatrixProduct() = default;

    template <typename Work> void runOnThreads(int threads, const Work& work);
    void startWorkers(int count);
    void workerLoop(const std::stop_token& stop);

    std::mutex m_productMutex; // one product at a time
    std::vector<std::uint32_t> m_rowsInBf16;

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_left;
    void (*m_task)(const void*) = nullptr;
    const void* m_taskContext = nullptr;
    int m_seats = 0;   // workers still wanted for the current task
    int m_working = 0; // workers inside it
    std::vector<std::jthread> m_workers;
};
