#include "llm/KVCache.h"

#include <algorithm>
#include <cstring>

KVCache::KVCache(int layers, int keyValueHeads, int headDim)
    : m_layers(layers), m_heads(keyValueHeads), m_headDim(headDim) {}

void KVCache::reserve(int positions) {
    if (positions <= m_capacity)
        return;
    const int capacity = std::max({positions, m_capacity * 2, 64});
    std::vector<float> data(size_t(m_layers) * 2 * m_heads * size_t(capacity) * m_headDim);
    const size_t kept = size_t(m_length) * m_headDim;
    for (int layer = 0; layer < m_layers; ++layer) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int head = 0; head < m_heads; ++head) {
                const int64_t block = (int64_t(layer) * 2 + kind) * m_heads + head;
                if (kept > 0) {
                    std::memcpy(data.data() + block * capacity * m_headDim,
                                m_data.data() + block * m_capacity * m_headDim,
                                kept * sizeof(float));
                }
            }
        }
    }
    m_data = std::move(data);
    m_capacity = capacity;
}
