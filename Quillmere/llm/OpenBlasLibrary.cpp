#include "llm/OpenBlasLibrary.h"

#include "llm/Bf16MatrixProduct.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>

#include <cblas.h>

#include <QtGlobal>

namespace {

// Before main, while the process has a single thread: setenv is not safe
// beside another thread's getenv.
[[maybe_unused]] const bool kKernelsChosen = (OpenBlasLibrary::chooseKernels(), true);

bool hasAvx512() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

// The plain loop for when OpenBLAS is missing: slow, but right.
void multiplyPlainly(bool transposeA, bool transposeB, int m, int n, int k, float alpha,
                     const float* a, int lda, const float* b, int ldb, float beta, float* c,
                     int ldc) {
    for (int row = 0; row < m; ++row) {
        for (int column = 0; column < n; ++column) {
            double sum = 0;
            for (int i = 0; i < k; ++i) {
                const float left = transposeA ? a[i * lda + row] : a[row * lda + i];
                const float right = transposeB ? b[column * ldb + i] : b[i * ldb + column];
                sum += double(left) * double(right);
            }
            float& out = c[row * ldc + column];
            out = alpha * float(sum) + (beta == 0 ? 0.0f : beta * out);
        }
    }
}

} // namespace

void OpenBlasLibrary::chooseKernels() {
    if (hasAvx512())
        setenv("OPENBLAS_CORETYPE", "SkylakeX", /*overwrite=*/0);
    // OpenBLAS's idle threads spin for about a tenth of a second before they
    // sleep; between two products llama.cpp's own threads run the rest of the
    // step, and spinning threads would take their processors. 2⁴ cycles: at once.
    setenv("OPENBLAS_THREAD_TIMEOUT", "4", /*overwrite=*/0);
}

OpenBlasLibrary& OpenBlasLibrary::instance() {
    static OpenBlasLibrary library;
    return library;
}

OpenBlasLibrary::OpenBlasLibrary() {
    void* handle = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("on-device model: OpenBLAS could not be loaded, prompts run at about half the "
                 "speed: %s",
                 dlerror());
        return;
    }
    // Kept for the process's life: its threads live as long.
    m_sgemm = reinterpret_cast<Sgemm>(dlsym(handle, "cblas_sgemm"));
    m_setThreads = reinterpret_cast<SetThreads>(dlsym(handle, "openblas_set_num_threads"));
    m_coreName = reinterpret_cast<CoreName>(dlsym(handle, "openblas_get_corename"));
    if (!m_sgemm)
        qWarning("on-device model: OpenBLAS has no cblas_sgemm, prompts run at about half the "
                 "speed");
}

QString OpenBlasLibrary::coreName() const {
    return m_coreName ? QString::fromLatin1(m_coreName()).trimmed() : QString();
}

void OpenBlasLibrary::multiply(bool transposeA, bool transposeB, int m, int n, int k, float alpha,
                               const float* a, int lda, const float* b, int ldb, float beta,
                               float* c, int ldc) const {
    if (!m_sgemm) {
        multiplyPlainly(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        return;
    }
    m_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans,
            transposeB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void OpenBlasLibrary::setThreads(int threads) const {
    if (m_setThreads)
        m_setThreads(threads);
}

namespace {

// The threads llama.cpp last asked for, for the products OpenBLAS does not run.
std::atomic<int> productThreads{int(std::max(std::thread::hardware_concurrency(), 1u))};

// Row-major C = alpha·op(A)·op(B) + beta·C. What llama.cpp asks for a prompt,
// C = A·Bᵀ with B the weights, goes to Bf16MatrixProduct on processors that
// have its instructions; everything else to OpenBLAS.
void multiplyRowMajor(bool transposeA, bool transposeB, int m, int n, int k, float alpha,
                      const float* a, int lda, const float* b, int ldb, float beta, float* c,
                      int ldc) {
    if (!transposeA && transposeB && alpha == 1.0f && beta == 0.0f &&
        Bf16MatrixProduct::isAvailable()) {
        Bf16MatrixProduct::instance().multiply(m, n, k, a, lda, b, ldb, c, ldc,
                                               productThreads.load());
        return;
    }
    OpenBlasLibrary::instance().multiply(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb,
                                         beta, c, ldc);
}

} // namespace

// What llama.cpp's BLAS backend calls.
extern "C" {

void cblas_sgemm(OPENBLAS_CONST enum CBLAS_ORDER order, OPENBLAS_CONST enum CBLAS_TRANSPOSE transA,
                 OPENBLAS_CONST enum CBLAS_TRANSPOSE transB, OPENBLAS_CONST blasint m,
                 OPENBLAS_CONST blasint n, OPENBLAS_CONST blasint k, OPENBLAS_CONST float alpha,
                 OPENBLAS_CONST float* a, OPENBLAS_CONST blasint lda, OPENBLAS_CONST float* b,
                 OPENBLAS_CONST blasint ldb, OPENBLAS_CONST float beta, float* c,
                 OPENBLAS_CONST blasint ldc) {
    const bool transposeA = transA == CblasTrans || transA == CblasConjTrans;
    const bool transposeB = transB == CblasTrans || transB == CblasConjTrans;
    if (order == CblasRowMajor) {
        multiplyRowMajor(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    } else {
        // Column-major C is row-major Cᵀ = op(B)ᵀ·op(A)ᵀ.
        multiplyRowMajor(transposeB, transposeA, n, m, k, alpha, b, ldb, a, lda, beta, c, ldc);
    }
}

void openblas_set_num_threads(int threads) {
    productThreads = std::max(threads, 1);
    OpenBlasLibrary::instance().setThreads(threads);
}

} // extern "C"
