#include "llm/products/OpenBlasLibrary.h"

#include <cstdlib>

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
    Q_ASSERT(m_sgemm);
    m_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans,
            transposeB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void OpenBlasLibrary::setThreads(int threads) const {
    if (m_setThreads)
        m_setThreads(threads);
}
