#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ThreadPool;

// Rows of activations quantised to 8 bits for the integer dot products: per
// block of 32 columns one scale (max |x| / 127) and the values rounded to
// [-127, 127]. `blockSum` keeps the sum of the block's dequantised values
// (what a weight group's bias multiplies).
class QuantizedActivations {
public:
    static constexpr int kBlock = 32;

    void quantize(const float* rows, int rowCount, int columns, ThreadPool* pool);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int blocksPerRow() const { return m_columns / kBlock; }
    const int8_t* values(int row) const { return m_values.data() + size_t(row) * m_columns; }
    const float* scales(int row) const { return m_scales.data() + size_t(row) * blocksPerRow(); }
    const float* blockSums(int row) const {
        return m_blockSums.data() + size_t(row) * blocksPerRow();
    }

    // Quantises one row (columns a multiple of 64).
    static void quantizeRow(const float* x, int columns, int8_t* values, float* scales,
                            float* blockSums);

private:
    int m_rows = 0;
    int m_columns = 0;
    std::vector<int8_t> m_values;
    std::vector<float> m_scales;
    std::vector<float> m_blockSums;
};
