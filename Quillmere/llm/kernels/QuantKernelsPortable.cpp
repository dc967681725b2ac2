// Portable kernels: plain loops the compiler vectorises for the baseline ISA.
// They are also the reference the SIMD kernels are tested against.
#include "llm/kernels/QuantKernels.h"

#include <cmath>
#include <cstring>

#include "llm/kernels/Float16.h"

namespace {

// Implements the matrix, attention and peak-rate kernels that portableKernels() hands out as one
// table of function pointers. Quantised weights arrive in two layouts: packed 32-bit words with
// separate scale and bias arrays, or interleaved tiles, chosen when `tiles` is non-null. Float
// products decode the codes and multiply them by float inputs, while the integer path sums
// products of codes and 8-bit activations before scaling. For batches, packInt8Rows unpacks a tile
// of rows once and gemmInt8Tile then runs it against many tokens. The functions keep no state
// between calls and write only to the caller's buffers.
inline float scaleValue(const uint16_t* p, bool bfloat16) {
    return bfloat16 ? Float16::bfloat16ToFloat(*p) : float(Float16::loadHalf(p));
}

// Reading the interleaved layout (see interleaveRows) one value at a time.
const uint8_t* interleavedGroup(const QuantizedMatrixView& w, int64_t row, int group) {
    // Tiles of kInt8TileRows rows follow each other, and inside a tile the groups follow each
    // other, so neighbouring groups of one row are interleavedGroupBytes apart.
    return w.tiles + (row / kInt8TileRows) * w.tileBytes +
           group * interleavedGroupBytes(w.groupSize);
}

inline int interleavedCode(const QuantizedMatrixView& w, int64_t row, int col) {
    const int c = col % w.groupSize;
    // Each 32 columns take 128 bytes: four runs of 32 bytes, 4 bytes per row in each. For row 2
    // and column 45 of a 64-column group the offset is 128 + 32 + 8 + 1 = 169.
    const uint8_t byte = interleavedGroup(
        w, row,
        col / w.groupSize)[(c / 32) * 128 + (c % 32 / 8) * 32 + (row % kInt8TileRows) * 4 + c % 4];
    // A byte holds columns c and c + 4 of the same row, the lower one in the low nibble. Column 45
    // has 45 % 8 = 5, so it is the high nibble.
    return c % 8 < 4 ? byte & 15 : byte >> 4;
}

// The scale (or, with `bias`, the bias) of one row's group.
inline float interleavedFactor(const QuantizedMatrixView& w, int64_t row, int group, bool bias) {
    // A group stores its codes, then one 16-bit scale per row, then one bias per row. With 64
    // columns and 8 rows the codes fill 256 bytes, so row 2 has its scale at 260 and its bias at
    // 276.
    const uint8_t* p = interleavedGroup(w, row, group) + w.groupSize * kInt8TileRows / 2 +
                       (bias ? 2 * kInt8TileRows : 0) + 2 * (row % kInt8TileRows);
    uint16_t bits;
    // Copying the bytes avoids reading a uint16_t through a byte pointer that may not be aligned
    // for it.
    std::memcpy(&bits, p, 2);
    return scaleValue(&bits, w.bfloat16Scales);
}

void dequantizeInterleavedRow(const QuantizedMatrixView& w, int64_t row, int colBegin, int colCount,
                              float* out) {
    // The group is worked out again for each column, so this path also accepts ranges that start
    // or end inside a group.
    for (int c = colBegin; c < colBegin + colCount; ++c) {
        const int g = c / w.groupSize;
        out[c - colBegin] =
            interleavedFactor(w, row, g, false) * float(interleavedCode(w, row, c)) +
            interleavedFactor(w, row, g, true);
    }
}

// Codes of one word as floats; Bits is a constant so the shifts unroll.
template <int Bits> inline void decodeWord(uint32_t word, float* out) {
    constexpr int perWord = 32 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1u;
    // The lowest bits hold the first column: a 4-bit word ending in 0x21 yields 1, then 2.
    for (int k = 0; k < perWord; ++k)
        out[k] = float((word >> (k * Bits)) & mask);
}

// Dequantises columns [colBegin, colBegin+colCount) of one row; both are
// multiples of the group size.
template <int Bits>
void dequantizeRow(const QuantizedMatrixView& w, int64_t row, int colBegin, int colCount,
                   float* out) {
    constexpr int perWord = 32 / Bits;
    const int wordsPerGroup = w.groupSize / perWord;
    const int firstGroup = colBegin / w.groupSize;
    // With 4-bit codes and groups of 64, colBegin 128 skips 16 words here and 2 scales and biases
    // below. A start that is not a multiple of the group size would pair codes with the wrong
    // scale.
    const uint32_t* codes = w.codes + row * w.wordsPerRow + colBegin / perWord;
    const uint16_t* scales = w.scales + row * w.groupsPerRow + firstGroup;
    const uint16_t* biases = w.biases + row * w.groupsPerRow + firstGroup;
    for (int g = 0; g < colCount / w.groupSize; ++g) {
        const float scale = scaleValue(scales + g, w.bfloat16Scales);
        const float bias = scaleValue(biases + g, w.bfloat16Scales);
        for (int j = 0; j < wordsPerGroup; ++j) {
            float q[perWord];
            decodeWord<Bits>(codes[g * wordsPerGroup + j], q);
            float* target = out + (g * wordsPerGroup + j) * perWord;
            for (int k = 0; k < perWord; ++k)
                target[k] = scale * q[k] + bias;
        }
    }
}

// Uses sum((s·q + b)·x) = s·sum(q·x) + b·sum(x) within each group, so scale and bias are applied
// once per group. groupSums[g] must therefore hold the sum of x over group g's columns.
template <int Bits>
void matvecRows(const QuantizedMatrixView& w, const float* x, const float* groupSums, float* y,
                int64_t rowBegin, int64_t rowEnd) {
    constexpr int perWord = 32 / Bits;
    const int wordsPerGroup = w.groupSize / perWord;
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        const uint32_t* codes = w.codes + r * w.wordsPerRow;
        const uint16_t* scales = w.scales + r * w.groupsPerRow;
        const uint16_t* biases = w.biases + r * w.groupsPerRow;
        float total = 0;
        for (int g = 0; g < w.groupsPerRow; ++g) {
            // One accumulator per code position in a word keeps the additions independent, which
            // lets them vectorise; they are added together only at the end of the group.
            float acc[perWord] = {};
            const float* xs = x + g * w.groupSize;
            for (int j = 0; j < wordsPerGroup; ++j) {
                float q[perWord];
                decodeWord<Bits>(codes[g * wordsPerGroup + j], q);
                for (int k = 0; k < perWord; ++k)
                    acc[k] += q[k] * xs[j * perWord + k];
            }
            float dot = 0;
            for (float a : acc)
                dot += a;
            total += scaleValue(scales + g, w.bfloat16Scales) * dot +
                     scaleValue(biases + g, w.bfloat16Scales) * groupSums[g];
        }
        y[r] = total;
    }
}

// Float products on the interleaved layout serve only runs with the 8-bit
// path turned off (comparisons with another runtime): plain, not fast.
void matvecInterleaved(const QuantizedMatrixView& w, const float* x, const float* groupSums,
                       float* y, int64_t rowBegin, int64_t rowEnd) {
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        float total = 0;
        for (int g = 0; g < w.groupsPerRow; ++g) {
            float dot = 0;
            for (int c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c)
                dot += float(interleavedCode(w, r, c)) * x[c];
            total += interleavedFactor(w, r, g, false) * dot +
                     interleavedFactor(w, r, g, true) * groupSums[g];
        }
        y[r] = total;
    }
}

void matvecQuantized(const QuantizedMatrixView& w, const float* x, const float* groupSums, float* y,
                     int64_t rowBegin, int64_t rowEnd) {
    // The tiled layout is tested first because its codes are always read as nibbles, whatever
    // `bits` says.
    if (w.tiles) {
        matvecInterleaved(w, x, groupSums, y, rowBegin, rowEnd);
        return;
    }
    switch (w.bits) {
    case 2:
        matvecRows<2>(w, x, groupSums, y, rowBegin, rowEnd);
        break;
    case 8:
        matvecRows<8>(w, x, groupSums, y, rowBegin, rowEnd);
        break;
    // Any width other than 2 or 8 is decoded as 4 bits.
    default:
        matvecRows<4>(w, x, groupSums, y, rowBegin, rowEnd);
        break;
    }
}

void matvecFloat(const float* w, int cols, const float* x, float* y, int64_t rowBegin,
                 int64_t rowEnd) {
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        const float* row = w + r * cols;
        float acc[8] = {};
        int c = 0;
        // Whole runs of eight go to the lanes and the rest to the scalar loop: 19 columns give 16
        // and 3.
        for (; c + 8 <= cols; c += 8) {
            for (int k = 0; k < 8; ++k)
                acc[k] += row[c + k] * x[c + k];
        }
        float total = 0;
        for (; c < cols; ++c)
            total += row[c] * x[c];
        for (float a : acc)
            total += a;
        y[r] = total;
    }
}

void dequantizeTile(const QuantizedMatrixView& w, int64_t rowBegin, int rowCount, int colBegin,
                    int colCount, float* out) {
    for (int r = 0; r < rowCount; ++r) {
        // Rows are written back to back, colCount floats each, whatever the width of the matrix.
        // The cast keeps the offset from overflowing int.
        float* target = out + int64_t(r) * colCount;
        if (w.tiles) {
            dequantizeInterleavedRow(w, rowBegin + r, colBegin, colCount, target);
            continue;
        }
        switch (w.bits) {
        case 2:
            dequantizeRow<2>(w, rowBegin + r, colBegin, colCount, target);
            break;
        case 8:
            dequantizeRow<8>(w, rowBegin + r, colBegin, colCount, target);
            break;
        default:
            dequantizeRow<4>(w, rowBegin + r, colBegin, colCount, target);
            break;
        }
    }
}

// The 6×16 tile in two halves of 6×8, so the accumulators fit in the
// sixteen vector registers of the baseline instruction sets.
void gemmMicroTile(const float* a, int64_t lda, const float* b, int64_t ldb, int depth, float* c,
                   int64_t ldc, bool accumulate) {
    constexpr int half = kGemmTileCols / 2;
    for (int j0 = 0; j0 < kGemmTileCols; j0 += half) {
        float tile[kGemmTileRows][half] = {};
        for (int k = 0; k < depth; ++k) {
            const float* bk = b + int64_t(k) * ldb + j0;
            for (int i = 0; i < kGemmTileRows; ++i) {
                const float ai = a[i * lda + k];
                for (int j = 0; j < half; ++j)
                    tile[i][j] += ai * bk[j];
            }
        }
        // C is touched only after the whole depth is summed, so without `accumulate` its old
        // contents are never read and depth 0 stores zeros. The full tile is written each time, so
        // the caller needs room for all of it.
        for (int i = 0; i < kGemmTileRows; ++i) {
            float* ci = c + i * ldc + j0;
            for (int j = 0; j < half; ++j)
                ci[j] = accumulate ? ci[j] + tile[i][j] : tile[i][j];
        }
    }
}

void attentionScores(const float* q, const float* keys, int64_t stride, int count, int dim,
                     float scale, float* out) {
    for (int t = 0; t < count; ++t) {
        const float* k = keys + t * stride;
        float acc[8] = {};
        int d = 0;
        for (; d + 8 <= dim; d += 8) {
            for (int j = 0; j < 8; ++j)
                acc[j] += q[d + j] * k[d + j];
        }
        float total = 0;
        for (; d < dim; ++d)
            total += q[d] * k[d];
        for (float a : acc)
            total += a;
        out[t] = total * scale;
    }
}

void attentionValues(const float* p, const float* values, int64_t stride, int count, int dim,
                     float* out) {
    // Adds to `out` without clearing it, so the caller sets the starting values.
    for (int t = 0; t < count; ++t) {
        const float* v = values + t * stride;
        const float pt = p[t];
        for (int d = 0; d < dim; ++d)
            out[d] += pt * v[d];
    }
}

float exponentials(float* values, int count, float maximum) {
    float sum = 0;
    for (int i = 0; i < count; ++i) {
        // Passing the largest value as `maximum` keeps every result at or below 1, so exp cannot
        // overflow. Values 1 and 3 with maximum 3 become about 0.135 and 1, and the returned sum
        // 1.135 is what a softmax divides by.
        values[i] = std::exp(values[i] - maximum);
        sum += values[i];
    }
    return sum;
}

double fmaPeakLoop(int64_t iterations) {
    float acc[8][8];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j)
            acc[i][j] = float(i + j) * 1e-3f;
    }
    // Repeated steps pull each value towards a / (1 - m), about 0.1, so long runs neither overflow
    // nor sink into slow denormals.
    const float m = 0.999999f, a = 1e-7f;
    for (int64_t it = 0; it < iterations; ++it) {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j)
                acc[i][j] = acc[i][j] * m + a;
        }
    }
    // The volatile sink makes the results count as used; otherwise the optimiser could drop the
    // loop.
    volatile float sink = 0;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j)
            sink = sink + acc[i][j];
    }
    // Counts operations, not time: 64 floats with a multiply and an add each, 128 per iteration.
    return double(iterations) * 64 * 2;
}

void matvecInt8(const QuantizedMatrixView& w, const int8_t* x, const float* xScales,
                const float* groupSums, float* y, int64_t rowBegin, int64_t rowEnd) {
    // Activations have a scale per 32 columns, weights one per group. With groups of 64 this is 2,
    // so blocks 4 and 5 use group 2. A group size below 32 would make it zero and the division
    // below invalid.
    const int blocksPerGroup = w.groupSize / 32;
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        float total = 0;
        for (int b = 0; b < w.cols / 32; ++b) {
            // Codes up to 15 times values within ±127 over 32 columns stay within ±60960, so int
            // is ample.
            int sum = 0;
            for (int c = b * 32; c < b * 32 + 32; ++c)
                sum += interleavedCode(w, r, c) * x[c];
            total += float(sum) * (interleavedFactor(w, r, b / blocksPerGroup, false) * xScales[b]);
        }
        // Biases are added per weight group, so groupSums has one entry per group, not one per
        // 32-column block.
        for (int g = 0; g < w.groupsPerRow; ++g)
            total += interleavedFactor(w, r, g, true) * groupSums[g];
        y[r] = total;
    }
}

void packInt8Rows(const QuantizedMatrixView& w, int64_t rowBegin, uint8_t* codes, float* scales,
                  float* biases) {
    const int blocks = w.cols / 32;
    const int blocksPerGroup = w.groupSize / 32;
    // The tile is padded with zero rows, so rows past the matrix read as zeros.
    for (int i = 0; i < kInt8TileRows; ++i) {
        // rowBegin must be a multiple of kInt8TileRows, so that the rows read all lie in one
        // padded tile.
        const int64_t r = rowBegin + i;
        // Nibbles become whole bytes, four neighbouring columns of a row together: row 2, column
        // 45 lands at 11·32 + 8 + 1 = 361.
        for (int c = 0; c < w.cols; ++c)
            codes[(c / 4) * 32 + i * 4 + c % 4] = uint8_t(interleavedCode(w, r, c));
        for (int b = 0; b < blocks; ++b) {
            // A group's factors are repeated for each of its blocks, so gemmInt8Tile can index
            // them by block without knowing the group size.
            scales[b * kInt8TileRows + i] = interleavedFactor(w, r, b / blocksPerGroup, false);
            biases[b * kInt8TileRows + i] = interleavedFactor(w, r, b / blocksPerGroup, true);
        }
    }
}

void gemmInt8Tile(const uint8_t* codes, const float* scales, const float* biases, int depth,
                  const int8_t* x, int64_t xStride, const float* xScales, const float* xSums,
                  int64_t blockStride, int tokens, float* out, int64_t outStride) {
    for (int t = 0; t < tokens; ++t) {
        const int8_t* xt = x + t * xStride;
        float acc[kInt8TileRows] = {};
        // Expects the layout packInt8Rows writes. Here the bias multiplies a sum per block, unlike
        // the per-group sums of matvecInt8.
        for (int b = 0; b < depth / 32; ++b) {
            const uint8_t* block = codes + b * 32 * kInt8TileRows;
            const float xs = xScales[t * blockStride + b];
            const float xsum = xSums[t * blockStride + b];
            for (int i = 0; i < kInt8TileRows; ++i) {
                int sum = 0;
                for (int c = 0; c < 32; ++c)
                    sum += block[(c / 4) * 32 + i * 4 + c % 4] * xt[b * 32 + c];
                acc[i] += float(sum) * (scales[b * kInt8TileRows + i] * xs);
                acc[i] += biases[b * kInt8TileRows + i] * xsum;
            }
        }
        // Results are overwritten, one token per output row, and include the padding rows of a
        // last tile.
        for (int i = 0; i < kInt8TileRows; ++i)
            out[t * outStride + i] = acc[i];
    }
}

double int8PeakLoop(int64_t iterations) {
    int16_t acc[8][16];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 16; ++j)
            acc[i][j] = int16_t(i + j);
    }
    for (int64_t it = 0; it < iterations; ++it) {
        for (int i = 0; i < 8; ++i) {
            // The arithmetic is done in int and the cast narrows it back to 16 bits.
            for (int j = 0; j < 16; ++j)
                acc[i][j] = int16_t(acc[i][j] + 3 * (j & 3) - 5 * (i & 1));
        }
    }
    volatile int sink = 0;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 16; ++j)
            sink = sink + acc[i][j];
    }
    return double(iterations) * 8 * 16 * 2;
}

// Entries are matched to KernelTable's fields by position. fmaPeakLoop and int8PeakLoop share a
// signature, so swapping them would still compile.
const KernelTable kPortable = {
    "portable",      matvecQuantized, matvecFloat,  dequantizeTile, gemmMicroTile,
    attentionScores, attentionValues, exponentials, fmaPeakLoop,    matvecInt8,
    packInt8Rows,    gemmInt8Tile,    int8PeakLoop,
};

} // namespace

const KernelTable& portableKernels() {
    return kPortable;
}
