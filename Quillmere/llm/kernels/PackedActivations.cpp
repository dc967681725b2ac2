/*
 * Transposes rows into panels, one parallel task per panel; tasks write separate slices of m_data
 * and need no lock. m_rows is set first because panels() reads it.
 */
#include "llm/kernels/PackedActivations.h"

#include <algorithm>

#include "llm/ThreadPool.h"

void PackedActivations::pack(const float* rows, int rowCount, int columns, ThreadPool& pool) {
    m_rows = rowCount;
    m_columns = columns;
    const int panelCount = panels();
    m_data.resize(size_t(panelCount) * size_t(columns) * kPanelWidth);
    pool.parallelFor(panelCount, [&](int p) {
        float* out = m_data.data() + size_t(p) * size_t(columns) * kPanelWidth;
        // With 20 rows, panel 1 starts at row 16 with count 4; lanes 4 to 15 are zeroed, clearing
        // leftovers from an earlier pack.
        const int first = p * kPanelWidth;
        const int count = std::min(kPanelWidth, rowCount - first);
        for (int t = 0; t < kPanelWidth; ++t) {
            if (t < count) {
                const float* source = rows + size_t(first + t) * size_t(columns);
                for (int c = 0; c < columns; ++c)
                    out[size_t(c) * kPanelWidth + t] = source[c];
            } else {
                for (int c = 0; c < columns; ++c)
                    out[size_t(c) * kPanelWidth + t] = 0.0f;
            }
        }
    });
}
