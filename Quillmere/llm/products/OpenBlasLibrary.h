#pragma once

#include <QString>

// OpenBLAS, which OpenBlasMatrixProduct runs a prompt's large matrix products
// on where the processor has no AVX-512 BF16. It is loaded on first use
// rather than linked: OpenBLAS picks its kernels as it loads, and Debian's
// release does not know AMD's AVX-512 processors, on which it would fall back
// to its slower AVX2 kernels. Before anything runs, the process asks
// for the AVX-512 kernels on any processor that has them. When the library
// cannot be loaded, those products stay on llama.cpp's own kernels.
class OpenBlasLibrary {
public:
    static OpenBlasLibrary& instance();

    OpenBlasLibrary(const OpenBlasLibrary&) = delete;
    OpenBlasLibrary& operator=(const OpenBlasLibrary&) = delete;

    // Whether OpenBLAS was loaded and can multiply.
    bool isLoaded() const { return m_sgemm != nullptr; }
    // The kernels OpenBLAS chose ("SkylakeX", "Haswell", …); empty when not loaded.
    QString coreName() const;

    // C = alpha·op(A)·op(B) + beta·C, row-major, op transposing when asked.
    // Only when isLoaded().
    void multiply(bool transposeA, bool transposeB, int m, int n, int k, float alpha,
                  const float* a, int lda, const float* b, int ldb, float beta, float* c,
                  int ldc) const;
    void setThreads(int threads) const;

    // Called before main (see the .cpp): asks for the AVX-512 kernels when
    // the processor has them, and for idle threads that sleep at once, unless
    // OPENBLAS_CORETYPE or OPENBLAS_THREAD_TIMEOUT already say otherwise.
    static void chooseKernels();

private:
    OpenBlasLibrary();

    using Sgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*,
                           int, float, float*, int);
    using SetThreads = void (*)(int);
    using CoreName = char* (*)();

    Sgemm m_sgemm = nullptr;
    SetThreads m_setThreads = nullptr;
    CoreName m_coreName = nullptr;
};
