/*
 * Lays out key and value floats for all layers in one vector and moves them when more positions
 * are needed. The constructors only record the shape; storage appears with the first reserve(). A
 * growing reserve() replaces m_data, so pointers taken earlier from keys() or values() must be
 * fetched again.
 */
#include "llm/KVCache.h"

#include <algorithm>
#include <cstring>

KVCache::KVCache(int layers, int keyValueHeads, int headDim)
    : m_layers(layers), m_heads(keyValueHeads), m_headDim(headDim) {}

KVCache::KVCache(const std::vector<int>& layerHeadDims, int keyValueHeads)
    : m_layers(int(layerHeadDims.size())), m_heads(keyValueHeads),
      m_headDim(layerHeadDims.empty()
                    ? 0
                    : *std::max_element(layerHeadDims.begin(), layerHeadDims.end())),
      m_layerDims(layerHeadDims) {
    int64_t start = 0;
    for (const int dim : m_layerDims) {
        m_layerStarts.push_back(start);
        start += 2 * int64_t(m_heads) * dim;
    }
}

int64_t KVCache::floatsPerPosition() const {
    if (m_layerDims.empty())
        return int64_t(m_layers) * 2 * m_heads * m_headDim;
    return m_layerStarts.empty() ? 0
                                 : m_layerStarts.back() + 2 * int64_t(m_heads) * m_layerDims.back();
}

void KVCache::reserve(int positions) {
    if (positions <= m_capacity)
        return;
    const int capacity = std::max({positions, m_capacity * 2, 64});
    std::vector<float> data(size_t(floatsPerPosition()) * size_t(capacity));
    for (int layer = 0; layer < m_layers; ++layer) {
        const size_t kept = size_t(m_length) * size_t(headDimOf(layer));
        if (kept == 0)
            continue;
        for (int kind = 0; kind < 2; ++kind) {
            for (int head = 0; head < m_heads; ++head) {
                const int64_t from = offset(layer, kind, head);
                // Offsets scale linearly with capacity, so the division is exact: 1280 at capacity
                // 64 becomes 2560 at 128. The zero-length skip above also keeps a first call from
                // dividing by a capacity of 0.
                const int64_t to = from / m_capacity * capacity;
                std::memcpy(data.data() + to, m_data.data() + from, kept * sizeof(float));
            }
        }
    }
    m_data = std::move(data);
    m_capacity = capacity;
}
