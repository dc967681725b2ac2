/*
 * Chooses between the portable and AVX2 kernel tables, and repacks 4-bit matrices for the integer
 * path. activeKernels combines what the build and CPU offer, the environment variable and the flag
 * that setPortableKernelsForced stores. interleaveRows takes its offsets from the same size
 * functions a caller can use to size the buffer, so both must change together.
 */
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
    // Only the exact lower-case word counts; an unset variable or another value leaves the choice
    // to the CPU check.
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
    // For example 0x4321 becomes 0x04030201, which leaves the high nibble of each byte free for a
    // second set of codes.
    return (v & 0xF) | ((v & 0xF0) << 4) | ((v & 0xF00) << 8) | ((v & 0xF000) << 12);
}

} // namespace

void interleaveRows(const QuantizedMatrixView& w, int64_t firstTile, int64_t tileCount,
                    uint8_t* out) {
    const int64_t tileBytes = interleavedTileBytes(w);
    const int64_t groupBytes = interleavedGroupBytes(w.groupSize);
    const int64_t codeBytes = int64_t(w.groupSize) * kInt8TileRows / 2;
    const int wordsPerGroup = w.groupSize / 8;
    const int wordsPerRow = w.wordsPerRow;
    const int groups = w.groupsPerRow;
    for (int64_t tile = firstTile; tile < firstTile + tileCount; ++tile) {
        // The offset uses the absolute tile number, so out is the start of the whole matrix even
        // when firstTile is not 0. Different tile ranges touch separate bytes.
        uint8_t* const target = out + tile * tileBytes;
        for (int i = 0; i < kInt8TileRows; ++i) {
            const int64_t row = tile * kInt8TileRows + i;
            if (row >= w.rows) {
                // Padding rows: zero codes, scales and biases.
                for (int g = 0; g < groups; ++g) {
                    uint8_t* group = target + g * groupBytes;
                    for (int word = 0; word < wordsPerGroup; ++word)
                        std::memset(group + (word / 4) * 128 + (word % 4) * 32 + i * 4, 0, 4);
                    std::memset(group + codeBytes + 2 * i, 0, 2);
                    std::memset(group + codeBytes + 2 * kInt8TileRows + 2 * i, 0, 2);
                }
                continue;
            }
            const uint32_t* words = w.codes + row * wordsPerRow;
            const uint16_t* scales = w.scales + row * groups;
            const uint16_t* biases = w.biases + row * groups;
            for (int g = 0; g < groups; ++g) {
                uint8_t* group = target + g * groupBytes + i * 4;
                const uint32_t* source = words + g * wordsPerGroup;
                // Word j of a block holds its columns 8j..8j+7.
                for (int word = 0; word < wordsPerGroup; ++word) {
                    // Columns 8j to 8j+3 sit in the low 16 bits and go to the low nibbles; the
                    // next four go to the high ones. Word 5 of a group lands in block 1, vector 1,
                    // at byte 128 + 32.
                    const uint32_t codes = source[word];
                    const uint32_t packed =
                        spreadNibbles(codes & 0xFFFF) | (spreadNibbles(codes >> 16) << 4);
                    std::memcpy(group + (word / 4) * 128 + (word % 4) * 32, &packed, 4);
                }
                std::memcpy(target + g * groupBytes + codeBytes + 2 * i, scales + g, 2);
                std::memcpy(target + g * groupBytes + codeBytes + 2 * kInt8TileRows + 2 * i,
                            biases + g, 2);
            }
        }
    }
}

bool simdKernelsAvailable() {
    // The CPU is asked once, on the first call, and the answer is kept.
    static const bool available = avx2Kernels() != nullptr && cpuHasAvx2Fma16c();
    return available;
}

const KernelTable& activeKernels() {
    // The environment is read once, so later changes to it have no effect, while the forced flag
    // is read again on each call that gets that far.
    static const bool portableByEnvironment = environmentWantsPortable();
    if (simdKernelsAvailable() && !portableByEnvironment &&
        !g_forcePortable.load(std::memory_order_relaxed))
        return *avx2Kernels();
    return portableKernels();
}

void setPortableKernelsForced(bool forced) {
    g_forcePortable.store(forced);
}
