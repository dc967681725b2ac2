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
    // Set when the matrix was repacked into tiles of interleaved rows (see
    // interleaveRows); codes, scales and biases above are then unset.
    const uint8_t* tiles = nullptr;
    int64_t tileBytes = 0;
};

// Rows of the micro-kernel's tile (weights) and columns (tokens).
constexpr int kGemmTileRows = 6;
constexpr int kGemmTileCols = 16;

// The integer path: 4-bit codes times 8-bit activations (see
// QuantizedActivations), for matrices whose columns are a multiple of 64 and
// whose group size is a multiple of 32. Its tile: 8 weight rows, repacked so
// one 32-byte load holds 4 columns of all 8 rows, by up to 4 tokens.
constexpr int kInt8TileRows = 8;
constexpr int kInt8TileTokens = 4;
bool int8PathFits(const QuantizedMatrixView& w);

// The integer path reads 4-bit matrices repacked once, at load, into tiles
// of 8 rows (the last padded with zero rows). A tile holds its groups one
// after the other, each as its codes in blocks of 32 columns followed by the
// 8 rows' scales, then their biases (16-bit, as stored). A block is four
// vectors of 32 bytes: vector j keeps 4 bytes per row (row i at bytes
// 4i..4i+3), byte k with column 8j+k in its low nibble and column 8j+4+k in
// its high one. One 32-byte load feeds all 8 rows, one row per 32-bit lane,
// and a tile is a single run of memory.
int64_t interleavedGroupBytes(int groupSize);
int64_t interleavedTileBytes(const QuantizedMatrixView& w);
// Writes tiles [firstTile, firstTile+tileCount) of the row-major matrix `w`
// into `out` (the whole repacked matrix, tileBytes per tile).
void interleaveRows(const QuantizedMatrixView& w, int64_t firstTile, int64_t tileCount,
                    uint8_t* out);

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
    // c[6][16] (+)= a[6 rows, stride lda][k] · b[k][16] (row stride ldb); c
    // has row stride ldc.
    void (*gemmMicroTile)(const float* a, int64_t lda, const float* b, int64_t ldb, int depth,
                          float* c, int64_t ldc, bool accumulate);
    // out[t] = scale · dot(q, keys + t·stride) for t in [0, count).
    void (*attentionScores)(const float* q, const float* keys, int64_t stride, int count, int dim,
                            float scale, float* out);
    // out[d] += Σ_t p[t] · values[t·stride + d].
    void (*attentionValues)(const float* p, const float* values, int64_t stride, int count, int dim,
                            float* out);
    // values[i] = exp(values[i] - maximum) for i in [0, count); returns their sum.
    float (*exponentials)(float* values, int count, float maximum);
    // Runs a loop of independent fused multiply-adds; returns the FLOPs done.
    double (*fmaPeakLoop)(int64_t iterations);

    // y[r] = Σ_blocks scale(r)·xScales[b]·Σ code·x + Σ_g bias(r,g)·groupSums[g]
    // for r in [rowBegin, rowEnd) of an interleaved matrix (rowBegin a
    // multiple of 8): x quantised in natural order, groupSums the sums of the
    // dequantised x over each group.
    void (*matvecInt8)(const QuantizedMatrixView& w, const int8_t* x, const float* xScales,
                       const float* groupSums, float* y, int64_t rowBegin, int64_t rowEnd);
    // Unpacks the tile of rows [rowBegin, rowBegin+8) of an interleaved
    // matrix (rows past the matrix as zeros): codes as bytes in
    // [column/4][row][4] order, scales and biases as floats per block of 32
    // columns, [block][row].
    void (*packInt8Rows)(const QuantizedMatrixView& w, int64_t rowBegin, uint8_t* codes,
                         float* scales, float* biases);
    // out[t·outStride + r] = row r of the packed tile times token t, for
    // `tokens` (1 to 4) tokens quantised in natural order: values at
    // x + t·xStride, block scales and sums at xScales/xSums + t·blockStride.
    void (*gemmInt8Tile)(const uint8_t* codes, const float* scales, const float* biases, int depth,
                         const int8_t* x, int64_t xStride, const float* xScales, const float* xSums,
                         int64_t blockStride, int tokens, float* out, int64_t outStride);
    // Runs a loop of the integer multiply-adds the kernels use (u8×s8 pairs
    // summed into 16 bits); returns the operations done (2 per product).
    double (*int8PeakLoop)(int64_t iterations);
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
