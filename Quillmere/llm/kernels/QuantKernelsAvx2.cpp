// AVX2 + FMA + F16C kernels. This file alone is compiled with those flags;
// the rest of the program picks it at run time only on CPUs that have them.
// It includes nothing but the intrinsics and the plain kernel declarations,
// and keeps all its helpers in an anonymous namespace, so no code built for
// these instructions can leak into shared inline functions.
#include "llm/kernels/QuantKernels.h"

#include <immintrin.h>

namespace {

// A bfloat16 is the upper half of a float32, so shifting it up by 16 bits converts it exactly:
// 0x3F80 becomes 0x3F800000, which is 1.0. The copy through memcpy avoids reading an integer as a
// float through a cast pointer. Float16 has another exponent width and needs the F16C conversion.
inline float scaleAt(const uint16_t* p, bool bfloat16) {
    if (bfloat16) {
        const uint32_t bits = uint32_t(*p) << 16;
        float value;
        __builtin_memcpy(&value, &bits, sizeof value);
        return value;
    }
    return _cvtsh_ss(*p);
}

// Reads 16 bytes at once, so eight entries must remain at p; biasShare uses scaleAt for a shorter
// tail. The pointer needs no alignment.
inline __m256 load8Scales(const uint16_t* p, bool bfloat16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (bfloat16)
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(raw), 16));
    return _mm256_cvtph_ps(raw);
}

// Folds eight lanes to four, then two, then one. The additions run in another order than a plain
// loop would use, so the last bits of the result can differ from scalar code.
inline float horizontalSum(__m256 v) {
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    __m128 shuffled = _mm_movehdup_ps(sum);
    sum = _mm_add_ps(sum, shuffled);
    shuffled = _mm_movehl_ps(shuffled, sum);
    sum = _mm_add_ss(sum, shuffled);
    return _mm_cvtss_f32(sum);
}

// Eight 4-bit codes of one word, lowest bits first, as floats.
inline __m256 decode4(uint32_t word, __m256i shifts, __m256i mask) {
    // Each lane receives the whole word and shifts it by its own amount, so 0x87654321 decodes to
    // 1, 2, 3 and so on up to 8. The mask drops the codes still standing above the lowest four
    // bits.
    const __m256i spread = _mm256_srlv_epi32(_mm256_set1_epi32(int(word)), shifts);
    return _mm256_cvtepi32_ps(_mm256_and_si256(spread, mask));
}

// Σ_g bias[g] · groupSums[g]: the biases' share of one row's dot product.
inline float biasShare(const uint16_t* biases, const float* groupSums, int groups, bool bfloat16) {
    __m256 acc = _mm256_setzero_ps();
    int g = 0;
    // Runs only while eight groups remain, because both loads read eight entries. With 10 groups,
    // one vector step is followed by two scalar ones.
    for (; g + 8 <= groups; g += 8)
        acc =
            _mm256_fmadd_ps(load8Scales(biases + g, bfloat16), _mm256_loadu_ps(groupSums + g), acc);
    float total = horizontalSum(acc);
    for (; g < groups; ++g)
        total += scaleAt(biases + g, bfloat16) * groupSums[g];
    return total;
}

// Four rows at a time share every load of x; per group the codes' dot product
// with x is scaled once, so the inner loop is one FMA per eight weights.
template <int WordsPerGroup>
void matvec4BitRows(const QuantizedMatrixView& w, const float* x, const float* groupSums, float* y,
                    int64_t rowBegin, int64_t rowEnd) {
    // A non-zero template argument fixes the inner loop's length at compile time so it can be
    // unrolled completely; 0 means the length comes from the view. A group of 64 columns has 8
    // words, as a word holds eight codes.
    const int wordsPerGroup = WordsPerGroup ? WordsPerGroup : w.groupSize / 8;
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i mask = _mm256_set1_epi32(15);
    const int groups = w.groupsPerRow;
    const bool bf16 = w.bfloat16Scales;
    int64_t r = rowBegin;
    // Rows are absolute indices into the codes, the scales and y alike, so calls with separate row
    // ranges write separate parts of y.
    for (; r + 4 <= rowEnd; r += 4) {
        const uint32_t* c0 = w.codes + r * w.wordsPerRow;
        const uint32_t* c1 = c0 + w.wordsPerRow;
        const uint32_t* c2 = c1 + w.wordsPerRow;
        const uint32_t* c3 = c2 + w.wordsPerRow;
        const uint16_t* s0 = w.scales + r * groups;
        const uint16_t* s1 = s0 + groups;
        const uint16_t* s2 = s1 + groups;
        const uint16_t* s3 = s2 + groups;
        __m256 t0 = _mm256_setzero_ps(), t1 = _mm256_setzero_ps();
        __m256 t2 = _mm256_setzero_ps(), t3 = _mm256_setzero_ps();
        // The next four rows follow these in memory: fetch them while these
        // are computed, so every row starts warm. (Integer addresses: a
        // prefetch past the matrix is harmless, a pointer there is not.)
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(c0) + uintptr_t(w.wordsPerRow) * 16;
        // In bytes, as the addresses are integers: a row is wordsPerRow words of 4 bytes, which is
        // why the factor 16 above skips four rows.
        const uintptr_t rowBytes = uintptr_t(w.wordsPerRow) * 4;
        for (int g = 0; g < groups; ++g) {
            const float* xs = x + g * w.groupSize;
            const int base = g * wordsPerGroup;
            const uintptr_t offset = uintptr_t(base) * 4;
            _mm_prefetch(reinterpret_cast<const char*>(ahead + offset), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + rowBytes + offset), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * rowBytes + offset), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 3 * rowBytes + offset), _MM_HINT_T0);
            // These sums restart at each group because the next group has a different scale; t0 to
            // t3 carry the scaled totals across groups.
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
            __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
#pragma GCC unroll 16
            for (int j = 0; j < wordsPerGroup; ++j) {
                const __m256 xv = _mm256_loadu_ps(xs + 8 * j);
                a0 = _mm256_fmadd_ps(decode4(c0[base + j], shifts, mask), xv, a0);
                a1 = _mm256_fmadd_ps(decode4(c1[base + j], shifts, mask), xv, a1);
                a2 = _mm256_fmadd_ps(decode4(c2[base + j], shifts, mask), xv, a2);
                a3 = _mm256_fmadd_ps(decode4(c3[base + j], shifts, mask), xv, a3);
            }
            // The scale is the same for the whole group, so it can be taken out of the sum:
            // s·c0·x0 + s·c1·x1 equals s·(c0·x0 + c1·x1).
            t0 = _mm256_fmadd_ps(a0, _mm256_set1_ps(scaleAt(s0 + g, bf16)), t0);
            t1 = _mm256_fmadd_ps(a1, _mm256_set1_ps(scaleAt(s1 + g, bf16)), t1);
            t2 = _mm256_fmadd_ps(a2, _mm256_set1_ps(scaleAt(s2 + g, bf16)), t2);
            t3 = _mm256_fmadd_ps(a3, _mm256_set1_ps(scaleAt(s3 + g, bf16)), t3);
        }
        const uint16_t* b0 = w.biases + r * groups;
        // A weight is scale·code + bias, and its bias part, summed over a group, is bias times the
        // sum of x there. That is why groupSums must be computed from the same x and with the same
        // group size as this matrix.
        y[r] = horizontalSum(t0) + biasShare(b0, groupSums, groups, bf16);
        y[r + 1] = horizontalSum(t1) + biasShare(b0 + groups, groupSums, groups, bf16);
        y[r + 2] = horizontalSum(t2) + biasShare(b0 + 2 * groups, groupSums, groups, bf16);
        y[r + 3] = horizontalSum(t3) + biasShare(b0 + 3 * groups, groupSums, groups, bf16);
    }
    // The one to three rows left over get the same arithmetic, one row at a time and without
    // prefetching.
    for (; r < rowEnd; ++r) {
        const uint32_t* c0 = w.codes + r * w.wordsPerRow;
        const uint16_t* s0 = w.scales + r * groups;
        __m256 t0 = _mm256_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            const float* xs = x + g * w.groupSize;
            const int base = g * wordsPerGroup;
            __m256 a0 = _mm256_setzero_ps();
            for (int j = 0; j < wordsPerGroup; ++j)
                a0 = _mm256_fmadd_ps(decode4(c0[base + j], shifts, mask),
                                     _mm256_loadu_ps(xs + 8 * j), a0);
            t0 = _mm256_fmadd_ps(a0, _mm256_set1_ps(scaleAt(s0 + g, bf16)), t0);
        }
        y[r] = horizontalSum(t0) + biasShare(w.biases + r * groups, groupSums, groups, bf16);
    }
}

void matvecQuantized(const QuantizedMatrixView& w, const float* x, const float* groupSums, float* y,
                     int64_t rowBegin, int64_t rowEnd) {
    // The code below decodes eight codes per word straight from w.codes. Other bit widths do not
    // fit that, and a repacked matrix has its codes in tiles instead, so both go to the portable
    // kernel.
    if (w.bits != 4 || w.tiles) {
        portableKernels().matvecQuantized(w, x, groupSums, y, rowBegin, rowEnd);
        return;
    }
    switch (w.groupSize) {
    case 32:
        matvec4BitRows<4>(w, x, groupSums, y, rowBegin, rowEnd);
        break;
    case 64:
        matvec4BitRows<8>(w, x, groupSums, y, rowBegin, rowEnd);
        break;
    case 128:
        matvec4BitRows<16>(w, x, groupSums, y, rowBegin, rowEnd);
        break;
    // Other group sizes take the run-time word count, groupSize / 8, so the group size has to be a
    // multiple of 8 for whole words to belong to one group.
    default:
        matvec4BitRows<0>(w, x, groupSums, y, rowBegin, rowEnd);
        break;
    }
}

void matvecFloat(const float* w, int cols, const float* x, float* y, int64_t rowBegin,
                 int64_t rowEnd) {
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        const float* row = w + r * cols;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        int c = 0;
        // Two sums are kept so that one multiply-add need not wait for the one before it. With 20
        // columns, one step of 16 runs and the last four are added by the scalar loop.
        for (; c + 16 <= cols; c += 16) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row + c), _mm256_loadu_ps(x + c), a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + c + 8), _mm256_loadu_ps(x + c + 8), a1);
        }
        float total = horizontalSum(_mm256_add_ps(a0, a1));
        for (; c < cols; ++c)
            total += row[c] * x[c];
        y[r] = total;
    }
}

void dequantizeTile(const QuantizedMatrixView& w, int64_t rowBegin, int rowCount, int colBegin,
                    int colCount, float* out) {
    // As in matvecQuantized, only row-major 4-bit codes can be decoded here.
    if (w.bits != 4 || w.tiles) {
        portableKernels().dequantizeTile(w, rowBegin, rowCount, colBegin, colCount, out);
        return;
    }
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i mask = _mm256_set1_epi32(15);
    const int wordsPerGroup = w.groupSize / 8;
    // Exact only because colBegin and colCount are multiples of the group size. With groups of 64,
    // colBegin 128 gives group 2, and its codes start at word 128 / 8 = 16 of the row.
    const int firstGroup = colBegin / w.groupSize;
    const int groupCount = colCount / w.groupSize;
    for (int r = 0; r < rowCount; ++r) {
        const int64_t row = rowBegin + r;
        const uint32_t* codes = w.codes + row * w.wordsPerRow + colBegin / 8;
        const uint16_t* scales = w.scales + row * w.groupsPerRow + firstGroup;
        const uint16_t* biases = w.biases + row * w.groupsPerRow + firstGroup;
        // The output is packed to the width of the requested columns, so its row step is colCount
        // and not the matrix's width.
        float* target = out + int64_t(r) * colCount;
        for (int g = 0; g < groupCount; ++g) {
            const __m256 scale = _mm256_set1_ps(scaleAt(scales + g, w.bfloat16Scales));
            const __m256 bias = _mm256_set1_ps(scaleAt(biases + g, w.bfloat16Scales));
            for (int j = 0; j < wordsPerGroup; ++j) {
                // The multiply-add below then yields code·scale + bias: code 3 with scale 0.5 and
                // bias -1 gives 0.5.
                const __m256 q = decode4(codes[g * wordsPerGroup + j], shifts, mask);
                _mm256_storeu_ps(target + (g * wordsPerGroup + j) * 8,
                                 _mm256_fmadd_ps(q, scale, bias));
            }
        }
    }
}

void gemmMicroTile(const float* a, int64_t lda, const float* b, int64_t ldb, int depth, float* c,
                   int64_t ldc, bool accumulate) {
    const float* a0 = a;
    const float* a1 = a + lda;
    const float* a2 = a + 2 * lda;
    const float* a3 = a + 3 * lda;
    const float* a4 = a + 4 * lda;
    const float* a5 = a + 5 * lda;
    // Twelve sums, two vectors of b and one broadcast value take 15 of the 16 YMM registers. A
    // larger tile would push sums out to memory inside the loop, so the tile constants and this
    // layout belong together.
    __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps();
    __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
    __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps();
    __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
    __m256 c40 = _mm256_setzero_ps(), c41 = _mm256_setzero_ps();
    __m256 c50 = _mm256_setzero_ps(), c51 = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int k = 0; k < depth; ++k) {
        const __m256 b0 = _mm256_loadu_ps(b + k * ldb);
        const __m256 b1 = _mm256_loadu_ps(b + k * ldb + 8);
        // One element of a multiplies a whole row of b, so each lane gathers its own output column
        // and no horizontal sum is needed at the end.
        __m256 av = _mm256_broadcast_ss(a0 + k);
        c00 = _mm256_fmadd_ps(av, b0, c00);
        c01 = _mm256_fmadd_ps(av, b1, c01);
        av = _mm256_broadcast_ss(a1 + k);
        c10 = _mm256_fmadd_ps(av, b0, c10);
        c11 = _mm256_fmadd_ps(av, b1, c11);
        av = _mm256_broadcast_ss(a2 + k);
        c20 = _mm256_fmadd_ps(av, b0, c20);
        c21 = _mm256_fmadd_ps(av, b1, c21);
        av = _mm256_broadcast_ss(a3 + k);
        c30 = _mm256_fmadd_ps(av, b0, c30);
        c31 = _mm256_fmadd_ps(av, b1, c31);
        av = _mm256_broadcast_ss(a4 + k);
        c40 = _mm256_fmadd_ps(av, b0, c40);
        c41 = _mm256_fmadd_ps(av, b1, c41);
        av = _mm256_broadcast_ss(a5 + k);
        c50 = _mm256_fmadd_ps(av, b0, c50);
        c51 = _mm256_fmadd_ps(av, b1, c51);
    }
    const __m256 rows[kGemmTileRows][2] = {{c00, c01}, {c10, c11}, {c20, c21},
                                           {c30, c31}, {c40, c41}, {c50, c51}};
    for (int i = 0; i < kGemmTileRows; ++i) {
        float* ci = c + i * ldc;
        // Without accumulate, c is overwritten unread and may hold anything beforehand. With it, a
        // product can be split by depth: the first call overwrites and the later ones add.
        if (accumulate) {
            _mm256_storeu_ps(ci, _mm256_add_ps(_mm256_loadu_ps(ci), rows[i][0]));
            _mm256_storeu_ps(ci + 8, _mm256_add_ps(_mm256_loadu_ps(ci + 8), rows[i][1]));
        } else {
            _mm256_storeu_ps(ci, rows[i][0]);
            _mm256_storeu_ps(ci + 8, rows[i][1]);
        }
    }
}

// Adds the dimensions the vector loop could not take; when from equals dim the loop does not run
// and the result is 0.
inline float dotTail(const float* a, const float* b, int from, int dim) {
    float total = 0;
    for (int d = from; d < dim; ++d)
        total += a[d] * b[d];
    return total;
}

void attentionScores(const float* q, const float* keys, int64_t stride, int count, int dim,
                     float scale, float* out) {
    // Rounds down to a multiple of 8: for dim 100 the vector loops cover 0 to 95 and dotTail the
    // last four.
    const int vectorDim = dim & ~7;
    int t = 0;
    // Four keys are scored together so that each load of q serves four multiply-adds. The four
    // sums are also independent, which keeps the processor from waiting on a single chain.
    for (; t + 4 <= count; t += 4) {
        const float* k0 = keys + t * stride;
        const float* k1 = k0 + stride;
        const float* k2 = k1 + stride;
        const float* k3 = k2 + stride;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (int d = 0; d < vectorDim; d += 8) {
            const __m256 qv = _mm256_loadu_ps(q + d);
            a0 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k0 + d), a0);
            a1 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k1 + d), a1);
            a2 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k2 + d), a2);
            a3 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k3 + d), a3);
        }
        // Scaling the finished sum costs one multiplication per key instead of one per dimension.
        out[t] = (horizontalSum(a0) + dotTail(q, k0, vectorDim, dim)) * scale;
        out[t + 1] = (horizontalSum(a1) + dotTail(q, k1, vectorDim, dim)) * scale;
        out[t + 2] = (horizontalSum(a2) + dotTail(q, k2, vectorDim, dim)) * scale;
        out[t + 3] = (horizontalSum(a3) + dotTail(q, k3, vectorDim, dim)) * scale;
    }
    // Up to three remaining keys are scored singly, with the same split between vector part and
    // tail.
    for (; t < count; ++t) {
        const float* k0 = keys + t * stride;
        __m256 a0 = _mm256_setzero_ps();
        for (int d = 0; d < vectorDim; d += 8)
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(q + d), _mm256_loadu_ps(k0 + d), a0);
        out[t] = (horizontalSum(a0) + dotTail(q, k0, vectorDim, dim)) * scale;
    }
}

void attentionValues(const float* p, const float* values, int64_t stride, int count, int dim,
                     float* out) {
    // The dimensions are covered in three stages: for dim 100, the first loop takes 0 to 63, the
    // second takes 64 to 95 in steps of 8, and the scalar loop takes 96 to 99.
    const int vectorDim = dim & ~7;
    // Eight accumulators (64 dimensions) stay in registers across all positions.
    int d0 = 0;
    for (; d0 + 64 <= vectorDim; d0 += 64) {
        // The sums start from what out already holds, since the result is added to it; a caller
        // wanting only the weighted sum has to clear out first. Each group of 64 dimensions is
        // loaded and stored once, however many positions there are.
        __m256 acc[8];
        for (int j = 0; j < 8; ++j)
            acc[j] = _mm256_loadu_ps(out + d0 + 8 * j);
        for (int t = 0; t < count; ++t) {
            const float* v = values + t * stride + d0;
            const __m256 pt = _mm256_set1_ps(p[t]);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                acc[j] = _mm256_fmadd_ps(pt, _mm256_loadu_ps(v + 8 * j), acc[j]);
        }
        for (int j = 0; j < 8; ++j)
            _mm256_storeu_ps(out + d0 + 8 * j, acc[j]);
    }
    // The same sum for vectors that do not fill 64 dimensions, one accumulator at a time; each
    // pass again walks through all positions.
    for (; d0 < vectorDim; d0 += 8) {
        __m256 acc = _mm256_loadu_ps(out + d0);
        for (int t = 0; t < count; ++t)
            acc = _mm256_fmadd_ps(_mm256_set1_ps(p[t]), _mm256_loadu_ps(values + t * stride + d0),
                                  acc);
        _mm256_storeu_ps(out + d0, acc);
    }
    for (int d = vectorDim; d < dim; ++d) {
        float total = out[d];
        for (int t = 0; t < count; ++t)
            total += p[t] * values[t * stride + d];
        out[d] = total;
    }
}

// exp(x) for x ≤ 0 as 2^n · p(r): n = round(x·log2 e), r = x − n·ln 2 (in
// two parts), p a degree-7 polynomial; relative error about 1e-7.
inline __m256 exp8(__m256 x) {
    // At -87, n is -126, which gives the smallest normal exponent. Lower inputs would drive the
    // exponent field built below to zero or negative and corrupt the result, so they are held here
    // and yield about 1.6e-38 rather than 0.
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is split as 0.693359375 - 0.00021219444. The first part has few significant bits, so
    // its product with n is exact, and the second then restores the precision. A single rounded
    // constant would lose digits of r when n is large.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    // The polynomial is evaluated from its highest coefficient down, one multiply-add per step.
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    // The last step forms p·r² + (r + 1), so the constant and linear terms enter with coefficients
    // of exactly 1 and exp(0) comes out as exactly 1.
    p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Builds 2^n directly as a float by placing n + 127 in the exponent bits: n = 0 gives 1.0 and
    // n = -1 gives 0.5.
    const __m256i power =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(power));
}

// maximum must be no smaller than the values, because exp8 limits its input only from below. The
// largest value then maps to 1 and the others to between 0 and 1, so the exponentials cannot
// overflow.
float exponentials(float* values, int count, float maximum) {
    const __m256 shift = _mm256_set1_ps(maximum);
    __m256 sum = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(values + i), shift));
        _mm256_storeu_ps(values + i, e);
        sum = _mm256_add_ps(sum, e);
    }
    float total = horizontalSum(sum);
    // The last one to seven values go through a full vector as well, so they get the same
    // approximation as the rest. The copy in tail avoids reading or writing past the end of
    // values.
    if (i < count) {
        float tail[8];
        for (int j = 0; j < 8; ++j)
            tail[j] = i + j < count ? values[i + j] - maximum : -100.0f;
        const __m256 e = exp8(_mm256_loadu_ps(tail));
        _mm256_storeu_ps(tail, e);
        // Only real entries are written back and summed; the results for the -100 padding are
        // dropped and do not enter the total.
        for (int j = 0; i + j < count; ++j) {
            values[i + j] = tail[j];
            total += tail[j];
        }
    }
    return total;
}

double fmaPeakLoop(int64_t iterations) {
    // Twelve independent chains cover the FMA latency on both FMA pipes.
    __m256 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm256_set1_ps(float(i) * 1e-3f);
    // Each step moves a value towards add / (1 - m), about 0.1, so even very long runs neither
    // overflow nor sink into denormal numbers, which could change the speed being measured.
    const __m256 m = _mm256_set1_ps(0.999999f);
    const __m256 add = _mm256_set1_ps(1e-7f);
    for (int64_t it = 0; it < iterations; ++it) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm256_fmadd_ps(acc[i], m, add);
    }
    __m256 sum = acc[0];
    for (int i = 1; i < 12; ++i)
        sum = _mm256_add_ps(sum, acc[i]);
    // The volatile store makes the result count as used; otherwise the whole loop could be removed
    // as dead code.
    volatile float sink = horizontalSum(sum);
    (void)sink;
    // Twelve vectors of eight lanes, with a multiplication and an addition each, make 192
    // operations per iteration.
    return double(iterations) * 12 * 8 * 2;
}

// One block of 32 columns of a tile against x: four loads of codes, each
// split into its low and high nibbles and multiplied with the 4 columns of x
// that match (broadcast to every row's lane). Sixteen-bit sums of at most
// 8·2·15·127 stay below 2^15; lane i of the result is row i's dot product.
inline __m256i blockDot(const uint8_t* block, const int8_t* x, __m256i lowNibbles) {
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * j));
        const __m256i low = _mm256_and_si256(packed, lowNibbles);
        // AVX2 has no shift for single bytes, so this shifts 16-bit lanes and lets bits of the
        // upper byte slide into the lower one. The mask removes them and leaves just the high
        // nibbles.
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(packed, 4), lowNibbles);
        // Four activations travel as one 32-bit value so that the broadcast hands the same four
        // columns to each row's lane. memcpy reads them from any alignment.
        int32_t xLow, xHigh;
        __builtin_memcpy(&xLow, x + 8 * j, 4);
        __builtin_memcpy(&xHigh, x + 8 * j + 4, 4);
        // The byte multiply-add takes its first operand as unsigned and its second as signed, so
        // the codes must come first and the activations second. The worst case is 8·2·15·127 =
        // 30480, just within 16 bits, so a further block could not be added before widening.
        sum = _mm256_add_epi16(
            sum, _mm256_add_epi16(_mm256_maddubs_epi16(low, _mm256_set1_epi32(xLow)),
                                  _mm256_maddubs_epi16(high, _mm256_set1_epi32(xHigh))));
    }
    // Multiplying by ones adds neighbouring 16-bit sums into 32 bits, which joins the two halves
    // of each row's lane.
    return _mm256_madd_epi16(sum, _mm256_set1_epi16(1));
}

// Eight blocks of 128 bytes ahead of the one being read.
constexpr uintptr_t kPrefetchBytes = 1024;

// A tile of 8 rows is one run of memory; each group ends with the rows'
// scales and biases, applied as one vector each. No horizontal sums: lane i
// accumulates row i throughout.
template <int BlocksPerGroup>
void matvecInt8Tiles(const QuantizedMatrixView& w, const int8_t* x, const float* xScales,
                     const float* groupSums, float* y, int64_t rowBegin, int64_t rowEnd) {
    const __m256i lowNibbles = _mm256_set1_epi8(15);
    const int blocksPerGroup = BlocksPerGroup ? BlocksPerGroup : w.groupSize / 32;
    // Has to agree with interleavedGroupBytes, which laid out the tiles: for 64 columns, 2 · 128 +
    // 32 = 288 bytes in both.
    const int64_t groupBytes = int64_t(blocksPerGroup) * 128 + 32;
    const int groups = w.groupsPerRow;
    const bool bf16 = w.bfloat16Scales;
    // rowBegin must be a multiple of 8, since the division below picks a whole tile and lane 0 is
    // taken to be this row. rowEnd may fall inside a tile.
    for (int64_t row = rowBegin; row < rowEnd; row += kInt8TileRows) {
        const uint8_t* tile = w.tiles + (row / kInt8TileRows) * w.tileBytes;
        __m256 scaled = _mm256_setzero_ps(), biased = _mm256_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            const uint8_t* group = tile + g * groupBytes;
            const int8_t* xg = x + g * blocksPerGroup * 32;
            const float* xs = xScales + g * blocksPerGroup;
            __m256 dots = _mm256_setzero_ps();
            for (int b = 0; b < blocksPerGroup; ++b) {
                // The core's own prefetcher lags one stream this fast; ask
                // for the lines a few blocks ahead. (Integer addresses: a
                // prefetch past the matrix is harmless, a pointer there is not.)
                const uintptr_t ahead =
                    reinterpret_cast<uintptr_t>(group + 128 * b) + kPrefetchBytes;
                // Two requests 64 bytes apart cover the two cache lines of a 128-byte block.
                _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
                // Activations have a scale per block of 32 columns while weights have one per
                // group, so each block's integer sum is scaled here before blocks are added
                // together, and the weight scale waits until the group is done.
                dots = _mm256_fmadd_ps(
                    _mm256_cvtepi32_ps(blockDot(group + 128 * b, xg + 32 * b, lowNibbles)),
                    _mm256_set1_ps(xs[b]), dots);
            }
            // The group's codes are followed by eight 16-bit scales and then eight biases, so one
            // load of each serves the eight rows.
            const uint16_t* factors =
                reinterpret_cast<const uint16_t*>(group + 128 * blocksPerGroup);
            scaled = _mm256_fmadd_ps(dots, load8Scales(factors, bf16), scaled);
            // The biases multiply the group's sum of activations, not the integer dot product, so
            // they are gathered apart from it and joined at the end.
            biased = _mm256_fmadd_ps(load8Scales(factors + kInt8TileRows, bf16),
                                     _mm256_set1_ps(groupSums[g]), biased);
        }
        const __m256 result = _mm256_add_ps(scaled, biased);
        // When the range ends inside a tile, a full store would write past rowEnd. With 20 rows,
        // the tile at row 16 goes through lanes and only its first four results are copied.
        if (row + kInt8TileRows <= rowEnd) {
            _mm256_storeu_ps(y + row, result);
        } else {
            float lanes[kInt8TileRows];
            _mm256_storeu_ps(lanes, result);
            for (int64_t r = row; r < rowEnd; ++r)
                y[r] = lanes[r - row];
        }
    }
}

void matvecInt8(const QuantizedMatrixView& w, const int8_t* x, const float* xScales,
                const float* groupSums, float* y, int64_t rowBegin, int64_t rowEnd) {
    // The template argument is the group size divided by 32, the number of blocks. The default
    // case computes it at run time and therefore needs a group size that is a multiple of 32,
    // which int8PathFits requires.
    switch (w.groupSize) {
    case 32:
        matvecInt8Tiles<1>(w, x, xScales, groupSums, y, rowBegin, rowEnd);
        break;
    case 64:
        matvecInt8Tiles<2>(w, x, xScales, groupSums, y, rowBegin, rowEnd);
        break;
    case 128:
        matvecInt8Tiles<4>(w, x, xScales, groupSums, y, rowBegin, rowEnd);
        break;
    default:
        matvecInt8Tiles<0>(w, x, xScales, groupSums, y, rowBegin, rowEnd);
        break;
    }
}

// The tile's nibbles split into bytes: vector j of a block gives the
// prompt kernel's 4-column chunks 2j (low nibbles) and 2j+1 (high ones).
void packInt8Rows(const QuantizedMatrixView& w, int64_t rowBegin, uint8_t* codes, float* scales,
                  float* biases) {
    const __m256i lowNibbles = _mm256_set1_epi8(15);
    const int blocksPerGroup = w.groupSize / 32;
    const int64_t groupBytes = int64_t(blocksPerGroup) * 128 + 32;
    // rowBegin must be the first row of a tile. The tile is read in full; rows past the end of the
    // matrix come out as zeros because interleaveRows stored them so.
    const uint8_t* tile = w.tiles + (rowBegin / kInt8TileRows) * w.tileBytes;
    for (int g = 0; g < w.groupsPerRow; ++g) {
        const uint8_t* group = tile + g * groupBytes;
        const auto* factors = reinterpret_cast<const uint16_t*>(group + 128 * blocksPerGroup);
        const __m256 scale = load8Scales(factors, w.bfloat16Scales);
        const __m256 bias = load8Scales(factors + kInt8TileRows, w.bfloat16Scales);
        for (int b = 0; b < blocksPerGroup; ++b) {
            // Blocks are numbered across the whole row rather than within their group: with two
            // blocks per group, block 1 of group 3 is block 7. Its codes take 32 · 8 = 256 bytes
            // once unpacked.
            const int block = g * blocksPerGroup + b;
            uint8_t* target = codes + int64_t(block) * 32 * kInt8TileRows;
            for (int j = 0; j < 4; ++j) {
                const __m256i packed =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + 128 * b + 32 * j));
                // Each 32-byte vector becomes 64 bytes, with columns 8j to 8j+3 first and the next
                // four after them, so the chunks end up in column order.
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 64 * j),
                                    _mm256_and_si256(packed, lowNibbles));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 64 * j + 32),
                                    _mm256_and_si256(_mm256_srli_epi16(packed, 4), lowNibbles));
            }
            // The group's factors are repeated for each of its blocks, so that gemmInt8Tokens can
            // go block by block without knowing the group size.
            _mm256_storeu_ps(scales + block * kInt8TileRows, scale);
            _mm256_storeu_ps(biases + block * kInt8TileRows, bias);
        }
    }
}

// Eight packed rows by Tokens tokens: per 4 columns one load of codes, one
// broadcast of each token's 4 values and one byte multiply-add per token;
// per block of 32 columns the 16-bit sums are widened and scaled once.
template <int Tokens>
void gemmInt8Tokens(const uint8_t* codes, const float* scales, const float* biases, int depth,
                    const int8_t* x, int64_t xStride, const float* xScales, const float* xSums,
                    int64_t blockStride, float* out, int64_t outStride) {
    const __m256i ones = _mm256_set1_epi16(1);
    // One vector per token, with the eight rows in its lanes, so finished results need no
    // horizontal sum.
    __m256 acc[Tokens];
    for (int t = 0; t < Tokens; ++t)
        acc[t] = _mm256_setzero_ps();
    // depth counts columns and has to be a multiple of 32; a remainder would be left out.
    for (int b = 0; b < depth / 32; ++b) {
        const uint8_t* block = codes + b * 32 * kInt8TileRows;
        __m256i sums[Tokens];
        // The 16-bit sums start again for each block. Carried over two blocks they could reach 2 ·
        // 30480 = 60960 and overflow.
        for (int t = 0; t < Tokens; ++t)
            sums[t] = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * j));
            for (int t = 0; t < Tokens; ++t) {
                int32_t quad;
                // Picks columns 4j to 4j+3 of this block for token t, matching the four bytes per
                // row that w holds.
                __builtin_memcpy(&quad, x + t * xStride + b * 32 + 4 * j, 4);
                // Eight 16-bit sums of at most 2·15·127 each stay below 2^15.
                sums[t] =
                    _mm256_add_epi16(sums[t], _mm256_maddubs_epi16(w, _mm256_set1_epi32(quad)));
            }
        }
        const __m256 s = _mm256_loadu_ps(scales + b * kInt8TileRows);
        const __m256 bias = _mm256_loadu_ps(biases + b * kInt8TileRows);
        for (int t = 0; t < Tokens; ++t) {
            const __m256 dots = _mm256_cvtepi32_ps(_mm256_madd_epi16(sums[t], ones));
            // The weight scale and the token's block scale are multiplied first, so the integer
            // sums are scaled with a single multiply-add.
            acc[t] = _mm256_fmadd_ps(
                dots, _mm256_mul_ps(s, _mm256_set1_ps(xScales[t * blockStride + b])), acc[t]);
            // Here the sums of activations are per block, unlike the per-group sums matvecInt8
            // takes, and they pair with the biases repeated per block by packInt8Rows.
            acc[t] = _mm256_fmadd_ps(bias, _mm256_set1_ps(xSums[t * blockStride + b]), acc[t]);
        }
    }
    // Eight results are stored for each token even where the tile has padding rows, so out needs
    // room for eight, and the padding rows give zeros.
    for (int t = 0; t < Tokens; ++t)
        _mm256_storeu_ps(out + t * outStride, acc[t]);
}

void gemmInt8Tile(const uint8_t* codes, const float* scales, const float* biases, int depth,
                  const int8_t* x, int64_t xStride, const float* xScales, const float* xSums,
                  int64_t blockStride, int tokens, float* out, int64_t outStride) {
    // The token count becomes a template argument so that the loops over tokens have a fixed
    // length and their sums can stay in registers.
    switch (tokens) {
    case 1:
        gemmInt8Tokens<1>(codes, scales, biases, depth, x, xStride, xScales, xSums, blockStride,
                          out, outStride);
        break;
    case 2:
        gemmInt8Tokens<2>(codes, scales, biases, depth, x, xStride, xScales, xSums, blockStride,
                          out, outStride);
        break;
    case 3:
        gemmInt8Tokens<3>(codes, scales, biases, depth, x, xStride, xScales, xSums, blockStride,
                          out, outStride);
        break;
    // Any count other than 1 to 3 runs as four tokens and reads and writes four tokens' worth of
    // memory, so callers must keep to 1 to 4.
    default:
        gemmInt8Tokens<4>(codes, scales, biases, depth, x, xStride, xScales, xSums, blockStride,
                          out, outStride);
        break;
    }
}

double int8PeakLoop(int64_t iterations) {
    // Eight independent chains of the kernels' pair: byte multiply-add, 16-bit
    // add. The inputs pass through an empty asm each round, so the products
    // cannot be hoisted out of the loop.
    __m256i acc[8];
    // The chains start from different values so that no two are plainly the same computation.
    for (int i = 0; i < 8; ++i)
        acc[i] = _mm256_set1_epi16(int16_t(i));
    __m256i w[4], x[2];
    for (int i = 0; i < 4; ++i)
        w[i] = _mm256_set1_epi8(char(i + 1));
    x[0] = _mm256_set1_epi8(-2);
    x[1] = _mm256_set1_epi8(1);
    for (int64_t it = 0; it < iterations; ++it) {
        __asm__ volatile("" : "+x"(x[0]), "+x"(x[1]));
#pragma GCC unroll 8
        // The indices pair four weight vectors with two activation vectors, giving eight different
        // products. On long runs the 16-bit sums wrap around, which this addition defines, and
        // nothing but the sink below reads them.
        for (int i = 0; i < 8; ++i)
            acc[i] = _mm256_add_epi16(acc[i], _mm256_maddubs_epi16(w[i % 4], x[i / 4]));
    }
    __m256i sum = acc[0];
    for (int i = 1; i < 8; ++i)
        sum = _mm256_add_epi16(sum, acc[i]);
    // As in fmaPeakLoop, the volatile store keeps the loop from being removed.
    volatile int sink = _mm256_extract_epi16(sum, 0);
    (void)sink;
    // 32 byte products per multiply-add, a multiply and an add each.
    return double(iterations) * 8 * 32 * 2;
}

// Entries are matched to KernelTable's fields by position. Some fields share a type, such as
// fmaPeakLoop and int8PeakLoop, so swapping them would still compile and call the wrong kernel.
const KernelTable kAvx2 = {
    "avx2",          matvecQuantized, matvecFloat,  dequantizeTile, gemmMicroTile,
    attentionScores, attentionValues, exponentials, fmaPeakLoop,    matvecInt8,
    packInt8Rows,    gemmInt8Tile,    int8PeakLoop,
};

} // namespace

// Handing out the table runs no check of the CPU; activeKernels calls simdKernelsAvailable before
// using it. The table is a constant with static lifetime, so the pointer stays valid.
const KernelTable* avx2Kernels() {
    return &kAvx2;
}
