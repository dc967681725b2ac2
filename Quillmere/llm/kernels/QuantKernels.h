#pragma once

// The inner loops of the model, in two builds: portable C++ and AVX2/FMA/F16C.
// Only plain declarations here: the AVX2 file includes this header and is
// compiled with those instruction sets, so no inline code may live here (an
// inline function built there could be picked for the whole program).

#include <cstdint>

// A group-quantised matrix as stored: per row, `wordsPerRow` uint32 words of
// codes (lowest bits first), and per group of `groupSize` columns a 16-bit
// scale and bias (float16, or bfloat16 when `bfloat16Scales`).
struct QuantizedMatrixView {
    const uint32_t* codes = nullptr;
    const uint16_t* scales = nullptr;
    const uint16_t* biases = nullptr;
    int64_t rows = 0;
    int cols = 0;
    int groupSize = 64;
    int bits = 4;
    int wordsPerRow = 0;
    int groupsPerRow = 0;
    bool bfloat16Scales = false;
};

// Rows of the micro-kernel's tile (weights) and columns (tokens).
constexpr int kGemmTileRows = 6;
constexpr int kGemmTileCols = 16;

struct KernelTable {
    const char* name;

    // y[r] = Σ_c w[r][c]·x[c] for r in [rowBegin, rowEnd). groupSums[g] is the
    // sum of x over group g (the biases' share of every row).
    void (*matvecQuantized)(const QuantizedMatrixView& w, const float* x, const float* groupSums,
                            float* y, int64_t rowBegin, int64_t rowEnd);
    // The same for a float matrix of `cols` columns.
    void (*matvecFloat)(const float* w, int cols, const float* x, float* y, int64_t rowBegin,
                        int64_t rowEnd);
    // Dequantises rows [rowBegin, rowBegin+rowCount) × columns [colBegin,
    // colBegin+colCount) into `out` (row-major, colCount per row). colBegin
    // and colCount are multiples of the group size.
    void (*dequantizeTile)(const QuantizedMatrixView& w, int64_t rowBegin, int rowCount,
                           int colBegin, int colCount, float* out);
    // c[6][16] (+)= a[6 rows, stride lda][k] · b[k][16]; c has row stride ldc.
    void (*gemmMicroTile)(const float* a, int64_t lda, const float* b, int depth, float* c,
                          int64_t ldc, bool accumulate);
    // out[t] = scale · dot(q, keys + t·stride) for t in [0, count).
    void (*attentionScores)(const float* q, const float* keys, int64_t stride, int count, int dim,
                            float scale, float* out);
    // out[d] += Σ_t p[t] · values[t·stride + d].
    void (*attentionValues)(const float* p, const float* values, int64_t stride, int count, int dim,
                            float* out);
    // Runs a loop of independent fused multiply-adds; returns the FLOPs done.
    double (*fmaPeakLoop)(int64_t iterations);
};

const KernelTable& portableKernels();
// Null when this build has no AVX2 kernels (another architecture).
const KernelTable* avx2Kernels();

// The kernels this CPU runs: AVX2 where the CPU has AVX2, FMA and F16C (and
// QUILLMERE_LLM_KERNELS is not "portable"), else the portable ones.
const KernelTable& activeKernels();
bool simdKernelsAvailable();
// Tests and the bench run both builds; not for use while a model computes.
void setPortableKernelsForced(bool forced);
