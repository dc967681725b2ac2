#include "llm/kernels/QuantKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Builds without the AVX2 file (other architectures) still link.
#if !defined(QUILLMERE_HAVE_AVX2_KERNELS)
const KernelTable* avx2Kernels() {
    return nullptr;
}
#endif

namespace {

std::atomic<bool> g_forcePortable{false};

bool cpuHasAvx2Fma16c() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool f16c = (ecx & (1u << 29)) != 0;
    // __builtin_cpu_supports also checks that the OS saves the YMM registers.
    return f16c && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool environmentWantsPortable() {
    const char* value = std::getenv("QUILLMERE_LLM_KERNELS");
    return value && std::strcmp(value, "portable") == 0;
}

} // namespace

bool int8PathFits(const QuantizedMatrixView& w) {
    return w.bits == 4 && w.cols % 64 == 0 && w.groupSize % 32 == 0 && w.groupSize > 0 &&
           w.groupSize <= w.cols;
}

bool simdKernelsAvailable() {
    static const bool available = avx2Kernels() != nullptr && cpuHasAvx2Fma16c();
    return available;
}

const KernelTable& activeKernels() {
    static const bool portableByEnvironment = environmentWantsPortable();
    if (simdKernelsAvailable() && !portableByEnvironment &&
        !g_forcePortable.load(std::memory_order_relaxed))
        return *avx2Kernels();
    return portableKernels();
}

void setPortableKernelsForced(bool forced) {
    g_forcePortable.store(forced);
}
