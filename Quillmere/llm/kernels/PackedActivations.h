#pragma once

#include <cstddef>
#include <vector>

class ThreadPool;

// The activations of several tokens rearranged for the matrix product:
// panels of 16 tokens, each panel depth-major ([column][token]), padded with
// zeros, so the micro-kernel reads one contiguous row of 16 per step.
class PackedActivations {
public:
    static constexpr int kPanelWidth = 16;

    void pack(const float* rows, int rowCount, int columns, ThreadPool& pool);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int panels() const { return (m_rows + kPanelWidth - 1) / kPanelWidth; }
    const float* panel(int index) const {
        return m_data.data() + size_t(index) * size_t(m_columns) * kPanelWidth;
    }

private:
    int m_rows = 0;
    int m_columns = 0;
    std::vector<float> m_data;
};
