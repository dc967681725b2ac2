#include "llm/kernels/QuantizedActivations.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "llm/ThreadPool.h"

namespace {

// Rounds to the nearest integer, ties to even (as std::nearbyint in the
// default mode) for |v| < 2^22: adding 1.5·2^23 leaves no fraction bits.
// Plain adds, so the loops below vectorise on any x86-64.
inline float roundToInteger(float v) {
    constexpr float shifter = 12582912.0f;
    return (v + shifter) - shifter;
}

} // namespace

// One implementation for every kernel build, so the integer products of all
// of them see exactly the same values.
void QuantizedActivations::quantizeRow(const float* x, int columns, int8_t* values, float* scales,
                                       float* blockSums) {
    for (int b = 0; b < columns / kBlock; ++b) {
        const float* in = x + b * kBlock;
        float maximum = 0;
        for (int i = 0; i < kBlock; ++i) {
            const float magnitude = std::fabs(in[i]);
            maximum = magnitude > maximum ? magnitude : maximum;
        }
        const float scale = maximum / 127.0f;
        const float inverse = maximum > 0 ? 127.0f / maximum : 0.0f;
        float rounded[kBlock];
        for (int i = 0; i < kBlock; ++i)
            rounded[i] = roundToInteger(in[i] * inverse);
        int sum = 0;
        int8_t q[kBlock];
        for (int i = 0; i < kBlock; ++i) {
            q[i] = int8_t(int(rounded[i]));
            sum += q[i];
        }
        scales[b] = scale;
        blockSums[b] = scale * float(sum);
        std::memcpy(values + b * kBlock, q, kBlock);
    }
}

void QuantizedActivations::quantize(const float* rows, int rowCount, int columns,
                                    ThreadPool* pool) {
    m_rows = rowCount;
    m_columns = columns;
    m_values.resize(size_t(rowCount) * size_t(columns));
    m_scales.resize(size_t(rowCount) * size_t(blocksPerRow()));
    m_blockSums.resize(m_scales.size());
    const auto row = [&](int r) {
        quantizeRow(rows + size_t(r) * columns, columns, m_values.data() + size_t(r) * columns,
                    m_scales.data() + size_t(r) * blocksPerRow(),
                    m_blockSums.data() + size_t(r) * blocksPerRow());
    };
    if (pool && rowCount > 1) {
        pool->parallelFor(rowCount, row);
    } else {
        for (int r = 0; r < rowCount; ++r)
            row(r);
    }
}
