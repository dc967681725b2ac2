#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Keys and values of every position a model has seen, per layer and key/value
// head: [layer][head][position][headDim], so attention for one head reads
// one contiguous run. Grows (by doubling) as positions are added.
class KVCache {
public:
    KVCache() = default;
    KVCache(int layers, int keyValueHeads, int headDim);
    // Layers of different head sizes (Gemma 4's sliding and global layers).
    KVCache(const std::vector<int>& layerHeadDims, int keyValueHeads);

    int layers() const { return m_layers; }
    int heads() const { return m_heads; }
    int headDim() const { return m_headDim; } // the widest layer's
    int headDimOf(int layer) const {
        return m_layerDims.empty() ? m_headDim : m_layerDims[size_t(layer)];
    }
    int length() const { return m_length; }
    int capacity() const { return m_capacity; }
    void setLength(int length) { m_length = length; }
    void clear() { m_length = 0; }
    // Makes room for `positions` positions in all, keeping what is stored.
    void reserve(int positions);

    float* keys(int layer, int head) { return m_data.data() + offset(layer, 0, head); }
    float* values(int layer, int head) { return m_data.data() + offset(layer, 1, head); }
    int64_t byteSize() const { return int64_t(m_data.size() * sizeof(float)); }

private:
    // A layer's blocks start at the sum of the earlier layers' widths.
    int64_t offset(int layer, int kind, int head) const {
        if (m_layerDims.empty())
            return ((int64_t(layer) * 2 + kind) * m_heads + head) * int64_t(m_capacity) * m_headDim;
        return (m_layerStarts[size_t(layer)] +
                (int64_t(kind) * m_heads + head) * headDimOf(layer)) *
               int64_t(m_capacity);
    }
    int64_t floatsPerPosition() const;

    int m_layers = 0;
    int m_heads = 0;
    int m_headDim = 0;
    int m_capacity = 0;
    int m_length = 0;
    std::vector<int> m_layerDims;       // empty: every layer m_headDim wide
    std::vector<int64_t> m_layerStarts; // per layer, in floats per position
    std::vector<float> m_data;
};
