#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "llm/products/WorkerPool.h"

// A prompt's large matrix products on processors with AVX-512 BF16, which
// multiply pairs of bf16 values at twice the rate of f32 multiply-adds: the
// operands are rounded to bf16 (8 significant bits, the precision the models
// were trained in and finer than the 8-bit activations llama.cpp's own
// quantized products use), the sums are kept in f32, faster than OpenBLAS's
// f32 products on the same processors.
//
// The weights (B) are read as they are stored, f32 or quantised, and rounded
// to bf16 a block at a time as the product packs them: a quantised matrix is
// never widened to f32 in memory.
//
// Work is handed out in small pieces to a pool of threads that sleep
// between products, so a thread another program has preempted delays only
// the piece it holds.
class Bf16MatrixProduct {
public:
    // B's rows as stored: `rowBytes` apart, in blocks of `blockValues`
    // values taking `blockBytes` each. Q4_1 is read directly; any other
    // quantisation through `toFloat`, which widens whole blocks (ggml's
    // to_float). A block size must divide kPackedValues.
    struct Weights {
        enum class Format { f32, q4_1, blocks };
        Format format = Format::f32;
        const void* data = nullptr;
        std::size_t rowBytes = 0;
        int blockValues = 1;
        std::size_t blockBytes = sizeof(float);
        void (*toFloat)(const void* blocks, float* values, std::int64_t count) = nullptr;
    };
    // Values of k packed, and so widened, at once.
    static constexpr int kPackedValues = 512;

    // Whether this processor has the instructions (and QUILLMERE_PROMPT_PRODUCTS
    // is not "openblas", which sends the products to OpenBLAS, as on
    // processors without them: for testing and measuring that path).
    static bool isAvailable();
    static Bf16MatrixProduct& instance();

    Bf16MatrixProduct(const Bf16MatrixProduct&) = delete;
    Bf16MatrixProduct& operator=(const Bf16MatrixProduct&) = delete;

    // C (m×n) = A (m×k) · B (n×k)ᵀ, row-major, on up to `threads` threads.
    // Only when isAvailable(); k a whole number of B's blocks.
    void multiply(int m, int n, int k, const float* a, int lda, const Weights& b, float* c, int ldc,
                  int threads);

private:
    Bf16MatrixProduct() = default;

    std::mutex m_productMutex; // one product at a time
    std::vector<std::uint32_t> m_rowsInBf16;
    WorkerPool m_workers;
};
