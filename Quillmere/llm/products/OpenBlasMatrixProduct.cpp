/*
 * Computes one matrix product on OpenBLAS, passing f32 weights straight through and widening other
 * forms a slab of rows at a time. Each slab is widened by the pool, then multiplied into its own
 * columns of C. The slab buffer belongs to the object, so calls on one object must not overlap.
 */
#include "llm/products/OpenBlasMatrixProduct.h"

#include <algorithm>
#include <atomic>

#include "llm/products/OpenBlasLibrary.h"

namespace {

// A weight is widened to f32 this much at a time.
constexpr std::size_t kSlabBytes = std::size_t(8) << 20;
// Rows widened per piece of that work.
constexpr int kRowsPerPiece = 8;

} // namespace

void OpenBlasMatrixProduct::multiply(int m, int n, int k, const float* a, int lda, const Weights& b,
                                     float* c, int ldc, int threads) {
    const OpenBlasLibrary& blas = OpenBlasLibrary::instance();
    blas.setThreads(threads);
    if (!b.toFloat) {
        blas.multiply(false, true, m, n, k, 1.0f, a, lda, static_cast<const float*>(b.data),
                      int(b.rowBytes / sizeof(float)), 0.0f, c, ldc);
        return;
    }
    // With k = 4096 a row takes 16384 bytes, so a slab holds 512 rows, or n if that is smaller.
    const int slabRows =
        std::min(n, std::max(kRowsPerPiece, int(kSlabBytes / (std::size_t(k) * sizeof(float)))));
    m_slab.resize(std::size_t(slabRows) * k);
    float* const slab = m_slab.data();
    for (int first = 0; first < n; first += slabRows) {
        const int rows = std::min(slabRows, n - first);
        std::atomic<int> next{0};
        m_widening.run(threads, [&] {
            for (int from; (from = next.fetch_add(kRowsPerPiece)) < rows;) {
                for (int row = from; row < std::min(rows, from + kRowsPerPiece); ++row)
                    b.toFloat(static_cast<const char*>(b.data) +
                                  std::size_t(first + row) * b.rowBytes,
                              slab + std::size_t(row) * k, k);
            }
        });
        // B's rows are C's columns, so the slab's results start at column `first`.
        blas.multiply(false, true, m, rows, k, 1.0f, a, lda, slab, k, 0.0f, c + first, ldc);
    }
}
