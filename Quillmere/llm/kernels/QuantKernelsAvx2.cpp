// AVX2 + FMA + F16C kernels. This file alone is compiled with those flags;
// the rest of the program picks it at run time only on CPUs that have them.
// It includes nothing but the intrinsics and the plain kernel declarations,
// and keeps all its helpers in an anonymous namespace, so no code built for
// these instructions can leak into shared inline functions.
#include "llm/kernels/QuantKernels.h"

#include <immintrin.h>

namespace {

inline float scaleAt(const uint16_t* p, bool bfloat16) {
    if (bfloat16) {
        const uint32_t bits = uint32_t(*p) << 16;
        float value;
        __builtin_memcpy(&value, &bits, sizeof value);
        return value;
    }
    return _cvtsh_ss(*p);
}

inline __m256 load8Scales(const uint16_t* p, bool bfloat16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (bfloat16)
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(raw), 16));
    return _mm256_cvtph_ps(raw);
}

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
    const __m256i spread = _mm256_srlv_epi32(_mm256_set1_epi32(int(word)), shifts);
    return _mm256_cvtepi32_ps(_mm256_and_si256(spread, mask));
}

// Σ_g bias[g] · groupSums[g]: the biases' share of one row's dot product.
inline float biasShare(const uint16_t* biases, const float* groupSums, int groups, bool bfloat16) {
    __m256 acc = _mm256_setzero_ps();
    int g = 0;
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
    const int wordsPerGroup = WordsPerGroup ? WordsPerGroup : w.groupSize / 8;
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i mask = _mm256_set1_epi32(15);
    const int groups = w.groupsPerRow;
    const bool bf16 = w.bfloat16Scales;
    int64_t r = rowBegin;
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
        const uintptr_t rowBytes = uintptr_t(w.wordsPerRow) * 4;
        for (int g = 0; g < groups; ++g) {
            const float* xs = x + g * w.groupSize;
            const int base = g * wordsPerGroup;
            const uintptr_t offset = uintptr_t(base) * 4;
            _mm_prefetch(reinterpret_cast<const char*>(ahead + offset), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + rowBytes + offset), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * rowBytes + offset), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 3 * rowBytes + offset), _MM_HINT_T0);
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
            t0 = _mm256_fmadd_ps(a0, _mm256_set1_ps(scaleAt(s0 + g, bf16)), t0);
            t1 = _mm256_fmadd_ps(a1, _mm256_set1_ps(scaleAt(s1 + g, bf16)), t1);
            t2 = _mm256_fmadd_ps(a2, _mm256_set1_ps(scaleAt(s2 + g, bf16)), t2);
            t3 = _mm256_fmadd_ps(a3, _mm256_set1_ps(scaleAt(s3 + g, bf16)), t3);
        }
        const uint16_t* b0 = w.biases + r * groups;
        y[r] = horizontalSum(t0) + biasShare(b0, groupSums, groups, bf16);
        y[r + 1] = horizontalSum(t1) + biasShare(b0 + groups, groupSums, groups, bf16);
        y[r + 2] = horizontalSum(t2) + biasShare(b0 + 2 * groups, groupSums, groups, bf16);
        y[r + 3] = horizontalSum(t3) + biasShare(b0 + 3 * groups, groupSums, groups, bf16);
    }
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
    if (w.bits != 4) {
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
    if (w.bits != 4) {
        portableKernels().dequantizeTile(w, rowBegin, rowCount, colBegin, colCount, out);
        return;
    }
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i mask = _mm256_set1_epi32(15);
    const int wordsPerGroup = w.groupSize / 8;
    const int firstGroup = colBegin / w.groupSize;
    const int groupCount = colCount / w.groupSize;
    for (int r = 0; r < rowCount; ++r) {
        const int64_t row = rowBegin + r;
        const uint32_t* codes = w.codes + row * w.wordsPerRow + colBegin / 8;
        const uint16_t* scales = w.scales + row * w.groupsPerRow + firstGroup;
        const uint16_t* biases = w.biases + row * w.groupsPerRow + firstGroup;
        float* target = out + int64_t(r) * colCount;
        for (int g = 0; g < groupCount; ++g) {
            const __m256 scale = _mm256_set1_ps(scaleAt(scales + g, w.bfloat16Scales));
            const __m256 bias = _mm256_set1_ps(scaleAt(biases + g, w.bfloat16Scales));
            for (int j = 0; j < wordsPerGroup; ++j) {
                const __m256 q = decode4(codes[g * wordsPerGroup + j], shifts, mask);
                _mm256_storeu_ps(target + (g * wordsPerGroup + j) * 8,
                                 _mm256_fmadd_ps(q, scale, bias));
            }
        }
    }
}

void gemmMicroTile(const float* a, int64_t lda, const float* b, int depth, float* c, int64_t ldc,
                   bool accumulate) {
    const float* a0 = a;
    const float* a1 = a + lda;
    const float* a2 = a + 2 * lda;
    const float* a3 = a + 3 * lda;
    const float* a4 = a + 4 * lda;
    const float* a5 = a + 5 * lda;
    __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps();
    __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
    __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps();
    __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
    __m256 c40 = _mm256_setzero_ps(), c41 = _mm256_setzero_ps();
    __m256 c50 = _mm256_setzero_ps(), c51 = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int k = 0; k < depth; ++k) {
        const __m256 b0 = _mm256_loadu_ps(b + k * kGemmTileCols);
        const __m256 b1 = _mm256_loadu_ps(b + k * kGemmTileCols + 8);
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
        if (accumulate) {
            _mm256_storeu_ps(ci, _mm256_add_ps(_mm256_loadu_ps(ci), rows[i][0]));
            _mm256_storeu_ps(ci + 8, _mm256_add_ps(_mm256_loadu_ps(ci + 8), rows[i][1]));
        } else {
            _mm256_storeu_ps(ci, rows[i][0]);
            _mm256_storeu_ps(ci + 8, rows[i][1]);
        }
    }
}

inline float dotTail(const float* a, const float* b, int from, int dim) {
    float total = 0;
    for (int d = from; d < dim; ++d)
        total += a[d] * b[d];
    return total;
}

void attentionScores(const float* q, const float* keys, int64_t stride, int count, int dim,
                     float scale, float* out) {
    const int vectorDim = dim & ~7;
    int t = 0;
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
        out[t] = (horizontalSum(a0) + dotTail(q, k0, vectorDim, dim)) * scale;
        out[t + 1] = (horizontalSum(a1) + dotTail(q, k1, vectorDim, dim)) * scale;
        out[t + 2] = (horizontalSum(a2) + dotTail(q, k2, vectorDim, dim)) * scale;
        out[t + 3] = (horizontalSum(a3) + dotTail(q, k3, vectorDim, dim)) * scale;
    }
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
    const int vectorDim = dim & ~7;
    // Eight accumulators (64 dimensions) stay in registers across all positions.
    int d0 = 0;
    for (; d0 + 64 <= vectorDim; d0 += 64) {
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

double fmaPeakLoop(int64_t iterations) {
    // Twelve independent chains cover the FMA latency on both FMA pipes.
    __m256 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm256_set1_ps(float(i) * 1e-3f);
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
    volatile float sink = horizontalSum(sum);
    (void)sink;
    return double(iterations) * 12 * 8 * 2;
}

const KernelTable kAvx2 = {
    "avx2",        matvecQuantized, matvecFloat,     dequantizeTile,
    gemmMicroTile, attentionScores, attentionValues, fmaPeakLoop,
};

} // namespace

const KernelTable* avx2Kernels() {
    return &kAvx2;
}
