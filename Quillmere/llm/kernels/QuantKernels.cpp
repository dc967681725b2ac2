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

int64_t interleavedGroupBytes(int groupSize) {
    // 8 rows of 4-bit codes, then 8 scales and 8 biases of 2 bytes.
    return int64_t(groupSize) * kInt8TileRows / 2 + 2 * kInt8TileRows * 2;
}

int64_t interleavedTileBytes(const QuantizedMatrixView& w) {
    return interleavedGroupBytes(w.groupSize) * w.groupsPerRow;
}

namespace {

// Four 4-bit codes (16 bits) spread to the low nibbles of four bytes.
constexpr uint32_t spreadNibbles(uint32_t v) {
    return (v & 0xF) | ((v & 0xF0) << 4) | ((v & 0xF00) << 8) | ((v & 0xF000) << 12);
}

} // namespace

void interleaveRows(const QuantizedMatrixView& w, int64_t firstTile, int64_t tileCount,
                    uint8_t* out) {
    const int64_t tileBytes = interleavedTileBytes(w);
    const int64_t groupBytes = interleavedGroupBytes(w.groupSize);
    const int64_t codeBytes = int64_t(w.groupSize) * kInt8TileRows / 2;
    const int blocksPerGroup = w.groupSize / 32;
    for (int64_t tile = firstTile; tile < firstTile + tileCount; ++tile) {
        uint8_t* target = out + tile * tileBytes;
        for (int i = 0; i < kInt8TileRows; ++i) {
            const int64_t row = tile * kInt8TileRows + i;
            const bool inside = row < w.rows;
            const uint32_t* words = inside ? w.codes + row * w.wordsPerRow : nullptr;
            for (int g = 0; g < w.groupsPerRow; ++g) {
                uint8_t* group = target + g * groupBytes;
                for (int b = 0; b < blocksPerGroup; ++b) {
                    for (int j = 0; j < 4; ++j) {
                        // Columns 8j..8j+7 of the block: one word of the row.
                        const uint32_t word =
                            inside ? words[(g * w.groupSize + b * 32) / 8 + j] : 0u;
                        const uint32_t packed =
                            spreadNibbles(word & 0xFFFF) | (spreadNibbles(word >> 16) << 4);
                        std::memcpy(group + b * 128 + j * 32 + i * 4, &packed, 4);
                    }
                }
                const uint16_t zero = 0;
                const uint16_t* scale = inside ? w.scales + row * w.groupsPerRow + g : &zero;
                const uint16_t* bias = inside ? w.biases + row * w.groupsPerRow + g : &zero;
                std::memcpy(group + codeBytes + 2 * i, scale, 2);
                std::memcpy(group + codeBytes + 2 * kInt8TileRows + 2 * i, bias, 2);
            }
        }
    }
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
