#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "llm/products/WorkerPool.h"

// A prompt's large matrix products on OpenBLAS (OpenBlasLibrary), for
// processors without AVX-512 BF16: in f32, with the weights (B) widened from
// their stored form a slab of rows at a time, so a quantised weight is never
// held whole in f32. The widening is shared out in small pieces to a pool of
// threads that sleep between products; OpenBLAS runs its own for the product.
class OpenBlasMatrixProduct {
public:
    // B's rows as stored, `rowBytes` apart: f32, or any form `toFloat`
    // (ggml's to_float) widens.
    struct Weights {
        const void* data = nullptr;
        std::size_t rowBytes = 0;
        void (*toFloat)(const void* stored, float* values, std::int64_t count) = nullptr;
    };

    // C (m×n) = A (m×k) · B (n×k)ᵀ, row-major, on up to `threads` threads.
    // Only when OpenBLAS is loaded.
    void multiply(int m, int n, int k, const float* a, int lda, const Weights& b, float* c, int ldc,
                  int threads);

private:
    WorkerPool m_widening;
    std::vector<float> m_slab;
};
