#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "llm/ModelConfig.h"
#include "llm/kernels/QuantKernels.h"

class PackedActivations;
class QuantizedActivations;
class ThreadPool;
class WeightStore;
struct TensorView;

// The weights of one linear layer (or an embedding table): group-quantised
// codes read in place from the mapped file, or float weights held as f32.
// y = W·x (+ bias), W of outFeatures rows by inFeatures columns.
class LinearWeights {
public:
    // Loads "<path>.weight" and, when quantised, "<path>.scales" and
    // "<path>.biases"; "<path>.bias" is used when present and must be there
    // when `requireBias`. Shapes are checked against the given dimensions.
    static std::optional<LinearWeights> load(const WeightStore& store, const QString& path,
                                             int outFeatures, int inFeatures,
                                             const std::optional<QuantizationScheme>& quantization,
                                             bool requireBias, QString* errorDescription);

    int outFeatures() const { return m_out; }
    int inFeatures() const { return m_in; }
    bool isQuantized() const { return m_quantized; }
    bool hasBias() const { return !m_bias.empty(); }
    // Bytes of weights one full product reads.
    int64_t byteSize() const;

    // Sums of x over each quantisation group (needed by computeRows).
    void groupSums(const float* x, float* sums) const;
    int groupCount() const { return m_quantized ? m_view.groupsPerRow : 0; }
    // Rows [rowBegin, rowEnd) of y = W·x + bias.
    void computeRows(const KernelTable& kernels, const float* x, const float* sums, float* y,
                     int64_t rowBegin, int64_t rowEnd) const;
    enum class Output { store, add };
    // Y[tokens × outFeatures] = X·Wᵀ + bias for packed activations X (or Y +=
    // that, adding into a residual stream).
    void matmul(const PackedActivations& x, float* y, ThreadPool& pool,
                Output output = Output::store) const;
    // Y = silu(X·Gateᵀ) ⊙ (X·Upᵀ): both products of a tile in one task, so
    // neither is ever written out whole.
    static void matmulGated(const LinearWeights& gate, const LinearWeights& up,
                            const PackedActivations& x, float* y, ThreadPool& pool);
    // Repacks the 4-bit matrices whose shape allows the integer path into
    // tiles of interleaved rows (see interleaveRows), which that path reads,
    // all in one buffer on huge pages where the system offers them (a token
    // streams through every matrix, so fewer page walks); and lets go of the
    // mapped file's pages they came from, so the weights are held once.
    // Other matrices stay as they are.
    static void repackForInt8(const std::vector<LinearWeights*>& matrices, ThreadPool& pool);
    // The integer path: 4-bit codes times 8-bit activations (see
    // QuantizedActivations), for repacked matrices.
    bool usesInt8() const { return m_view.tiles && int8Activations(); }
    // Off, every product runs on float activations. Comparisons with another
    // runtime's float pass turn it off, so they judge how the model is read
    // rather than the 8-bit rounding; the fast path is on by default.
    static void setInt8Activations(bool enabled);
    static bool int8Activations();
    // Sums of the dequantised x over each group, from its blocks' sums.
    void groupSumsFromBlocks(const float* blockSums, float* sums) const;
    // Rows [rowBegin, rowEnd) of y = W·x + bias, x one row in natural order;
    // rowBegin a multiple of kInt8TileRows.
    void computeRowsInt8(const KernelTable& kernels, const QuantizedActivations& x,
                         const float* groupSums, float* y, int64_t rowBegin, int64_t rowEnd) const;
    // As matmul and matmulGated, for activations quantised in natural order.
    void matmul(const QuantizedActivations& x, float* y, ThreadPool& pool,
                Output output = Output::store) const;
    static void matmulGated(const LinearWeights& gate, const LinearWeights& up,
                            const QuantizedActivations& x, float* y, ThreadPool& pool);

    // One row of W as floats (embedding lookup).
    void row(int64_t index, float* out) const;

private:
    struct TileJob;
    LinearWeights() = default;
    int depthBlock() const;
    void computeTile(const KernelTable& kernels, const PackedActivations& x, int64_t rowBegin,
                     int rows, int firstPanel, int panelCount, float* tile, float* results,
                     int resultStride) const;
    static void forEachTile(const LinearWeights& shape, const PackedActivations& x,
                            ThreadPool& pool, const std::function<void(const TileJob&)>& body);
    void dequantizeTile(const KernelTable& kernels, int64_t rowBegin, int rowCount, int colBegin,
                        int colCount, float* out) const;
    struct Int8Job;
    static void forEachInt8Tile(const LinearWeights& shape, int rowsPerTask,
                                const QuantizedActivations& x, ThreadPool& pool,
                                const std::function<void(const Int8Job&)>& body);
    int int8RowsPerTask(int matrices) const;
    bool repacks() const;
    int64_t repackedBytes() const;
    void repackInto(std::shared_ptr<uint8_t[]> tiles, ThreadPool& pool);
    void packInt8(const KernelTable& kernels, int64_t rowBegin, int rows, uint8_t* codes,
                  float* scales, float* biases) const;

    int m_out = 0;
    int m_in = 0;
    bool m_quantized = false;
    QuantizedMatrixView m_view;
    // Copies kept only when the mapped data is misaligned for direct reads.
    std::shared_ptr<std::vector<uint32_t>> m_ownedCodes;
    std::shared_ptr<std::vector<uint16_t>> m_ownedScales;
    std::shared_ptr<std::vector<uint16_t>> m_ownedBiases;
    std::shared_ptr<std::vector<float>> m_floatWeights;
    std::shared_ptr<uint8_t[]> m_tiles;
    // The mapped tensors of codes, scales and biases read in place (null
    // where a copy was made).
    const TensorView* m_sources[3] = {};
    std::vector<float> m_bias;
};
