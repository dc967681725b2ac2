/*
 * Loads a weight matrix, as f32 or as packed quantised codes with per-group scales and biases, and
 * multiplies it with activations. load() checks shapes and types; repackForInt8() may later swap
 * the codes for interleaved tiles and drop the originals. Products over many tokens are cut into
 * row-by-token tasks for the ThreadPool, which unpack weights into per-thread scratch before
 * running the kernels. The activation type, PackedActivations or QuantizedActivations, selects the
 * float or the integer path. Tasks write disjoint parts of y, so they need no lock.
 */
#include "llm/LinearWeights.h"

#include <atomic>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "llm/ThreadPool.h"
#include "llm/WeightStore.h"
#include "llm/kernels/PackedActivations.h"
#include "llm/kernels/QuantizedActivations.h"

namespace {

bool hasShape(const TensorView& tensor, std::initializer_list<int64_t> shape) {
    return tensor.shape == std::vector<int64_t>(shape);
}

QString wrongShape(const TensorView& tensor, std::initializer_list<int64_t> expected) {
    return QStringLiteral("张量 %1 的形状 %2 与配置不符 (应为 %3)")
        .arg(tensor.name, tensor.shapeText(), tensorShapeText(std::vector<int64_t>(expected)));
}

// Tensor data used in place when suitably aligned, else copied.
template <typename T>
const T* alignedData(const TensorView& tensor, std::shared_ptr<std::vector<T>>& owned) {
    // Leaves `owned` null when the data is used in place. load() relies on that to tell a private
    // copy from tensor memory, which must then outlive the returned pointer.
    if (reinterpret_cast<uintptr_t>(tensor.data) % alignof(T) == 0)
        return reinterpret_cast<const T*>(tensor.data);
    owned = std::make_shared<std::vector<T>>(size_t(tensor.byteSize) / sizeof(T));
    std::memcpy(owned->data(), tensor.data, size_t(tensor.byteSize));
    return owned->data();
}

// Scratch of one thread, reused from task to task. Contents are stale on entry, so a task must
// write what it reads; pointers into a vector hold only until its next resize.
struct ThreadBuffers {
    std::vector<float> weights;
    std::vector<float> results;
    // The integer path's repacked weights (codes, then scales and biases).
    std::vector<uint8_t> codes;
    std::vector<float> scales;
    std::vector<float> out;
};

ThreadBuffers& threadBuffers() {
    thread_local ThreadBuffers buffers;
    return buffers;
}

constexpr int kRowsPerTask = 96;      // weight rows per matmul task (a multiple of 6)
constexpr int kMaxPanelsPerTask = 16; // up to 256 tokens per matmul task
constexpr int kDepthBlock = 256;      // columns per dequantised block
// Repacked codes one integer task keeps (in the core's L2 cache) while it
// walks its tokens.
constexpr int kInt8PackedBytes = 192 * 1024;
// Must be a multiple of kInt8TileRows, because int8RowsPerTask() clamps to it after rounding to
// whole tiles.
constexpr int kInt8MaxRowsPerTask = 128;

inline float silu(float x) {
    // For a very negative finite x the exponential overflows to infinity and the quotient becomes
    // -0, not NaN: silu(-100) divides -100 by infinity.
    return x / (1.0f + std::exp(-x));
}

} // namespace

std::optional<LinearWeights>
LinearWeights::load(const WeightStore& store, const QString& path, int outFeatures, int inFeatures,
                    const std::optional<QuantizationScheme>& quantization, bool requireBias,
                    QString* errorDescription) {
    QString scratch;
    QString* error = errorDescription ? errorDescription : &scratch;
    const auto require = [&](const QString& name) -> const TensorView* {
        const TensorView* tensor = store.find(name);
        if (!tensor)
            *error = QStringLiteral("模型缺少张量 %1").arg(name);
        return tensor;
    };

    LinearWeights weights;
    weights.m_out = outFeatures;
    weights.m_in = inFeatures;
    const TensorView* weight = require(path + QStringLiteral(".weight"));
    if (!weight)
        return std::nullopt;

    if (weight->dtype == TensorDType::U32) {
        if (!quantization) {
            *error = QStringLiteral("张量 %1 已量化，但 config.json 没有 quantization")
                         .arg(weight->name);
            return std::nullopt;
        }
        const int bits = quantization->bits;
        const int groupSize = quantization->groupSize;
        // Both divisions below must be exact. 2048 inputs at 4 bits in groups of 64 give 256 words
        // and 32 groups per row; 100 inputs would leave a group of 36 and are refused.
        if (inFeatures % groupSize != 0 || (int64_t(inFeatures) * bits) % 32 != 0) {
            *error = QStringLiteral("%1 的输入维度 %2 不是量化分组大小 %3 的整数倍")
                         .arg(path)
                         .arg(inFeatures)
                         .arg(groupSize);
            return std::nullopt;
        }
        const int64_t words = int64_t(inFeatures) * bits / 32;
        const int64_t groups = inFeatures / groupSize;
        if (!hasShape(*weight, {outFeatures, words})) {
            *error = wrongShape(*weight, {outFeatures, words});
            return std::nullopt;
        }
        const TensorView* scales = require(path + QStringLiteral(".scales"));
        const TensorView* biases = scales ? require(path + QStringLiteral(".biases")) : nullptr;
        if (!scales || !biases)
            return std::nullopt;
        for (const TensorView* tensor : {scales, biases}) {
            if (tensor->dtype != TensorDType::F16 && tensor->dtype != TensorDType::BF16) {
                *error = QStringLiteral("张量 %1 的数据类型 %2 不受支持 (应为 F16 或 BF16)")
                             .arg(tensor->name, tensorDTypeName(tensor->dtype));
                return std::nullopt;
            }
            if (!hasShape(*tensor, {outFeatures, groups})) {
                *error = wrongShape(*tensor, {outFeatures, groups});
                return std::nullopt;
            }
        }
        // One flag, bfloat16Scales, describes both arrays, so a mix of F16 and BF16 can't be
        // represented.
        if (scales->dtype != biases->dtype) {
            *error = QStringLiteral("%1 的 scales 与 biases 数据类型不同").arg(path);
            return std::nullopt;
        }
        weights.m_quantized = true;
        QuantizedMatrixView& view = weights.m_view;
        view.codes = alignedData(*weight, weights.m_ownedCodes);
        view.scales = alignedData(*scales, weights.m_ownedScales);
        view.biases = alignedData(*biases, weights.m_ownedBiases);
        // Only tensors read in place are remembered, since repackInto() later gives their pages
        // back; a copied one gets null. Until then the tensors behind these pointers have to stay
        // valid.
        weights.m_sources[0] = weights.m_ownedCodes ? nullptr : weight;
        weights.m_sources[1] = weights.m_ownedScales ? nullptr : scales;
        weights.m_sources[2] = weights.m_ownedBiases ? nullptr : biases;
        view.rows = outFeatures;
        view.cols = inFeatures;
        view.groupSize = groupSize;
        view.bits = bits;
        view.wordsPerRow = int(words);
        view.groupsPerRow = int(groups);
        view.bfloat16Scales = scales->dtype == TensorDType::BF16;
    } else if (weight->isFloat()) {
        if (!hasShape(*weight, {outFeatures, inFeatures})) {
            *error = wrongShape(*weight, {outFeatures, inFeatures});
            return std::nullopt;
        }
        weights.m_floatWeights = std::make_shared<std::vector<float>>(weight->toFloats());
    } else {
        *error = QStringLiteral("张量 %1 的数据类型 %2 不受支持")
                     .arg(weight->name, tensorDTypeName(weight->dtype));
        return std::nullopt;
    }

    const QString biasName = path + QStringLiteral(".bias");
    // An absent optional bias leaves m_bias empty, which matmul() and computeRows() take as zero.
    // One that is present but can't be loaded fails the whole matrix.
    if (requireBias || store.find(biasName)) {
        auto bias = store.loadFloatVector(biasName, outFeatures, error);
        if (!bias)
            return std::nullopt;
        weights.m_bias = std::move(*bias);
    }
    return weights;
}

// Tiles of kInt8TileRows rows that hold `rows` rows, the last one padded.
static int64_t tilesFor(int64_t rows) {
    // Rounds up: with tiles of 8 rows, 100 rows take 13 tiles, and the last holds 4 real rows.
    return (rows + kInt8TileRows - 1) / kInt8TileRows;
}

bool LinearWeights::repacks() const {
    // False once tiles are set, so calling repackForInt8() again leaves a finished matrix alone.
    return m_quantized && !m_view.tiles && int8PathFits(m_view);
}

// Whole cache lines, so every matrix in the shared buffer starts on one.
int64_t LinearWeights::repackedBytes() const {
    const int64_t tiles = tilesFor(m_view.rows);
    return (tiles * interleavedTileBytes(m_view) + 63) / 64 * 64;
}

// Measures all matrices first, then carves one shared allocation into a slice per matrix. Those
// that don't qualify keep their current form, and with none to repack nothing is allocated.
void LinearWeights::repackForInt8(const std::vector<LinearWeights*>& matrices, ThreadPool& pool) {
    constexpr size_t kHugePage = size_t(2) << 20;
    size_t total = 0;
    for (const LinearWeights* weights : matrices)
        total += weights->repacks() ? size_t(weights->repackedBytes()) : 0;
    if (total == 0)
        return;
    // aligned_alloc wants a size that is a multiple of the alignment, so 5 MiB is rounded up to 6
    // MiB. The slack after the last slice stays unused.
    total = (total + kHugePage - 1) / kHugePage * kHugePage;
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, total));
    if (!memory)
        return; // the matrices stay on the float path
#ifdef MADV_HUGEPAGE
    ::madvise(memory, total, MADV_HUGEPAGE);
#endif
    const std::shared_ptr<uint8_t[]> buffer(memory, std::free);
    size_t offset = 0;
    for (LinearWeights* weights : matrices) {
        if (!weights->repacks())
            continue;
        const auto bytes = size_t(weights->repackedBytes());
        // The aliasing constructor points at this matrix's slice but shares ownership of the whole
        // buffer, which is freed when the last matrix holding a slice lets go.
        weights->repackInto(std::shared_ptr<uint8_t[]>(buffer, memory + offset), pool);
        offset += bytes;
    }
}

// Copies rows into tiles in parallel, then switches m_view over to them. The order matters: tasks
// read through the old pointers, so those are cleared only after parallelFor() has finished.
void LinearWeights::repackInto(std::shared_ptr<uint8_t[]> tiles, ThreadPool& pool) {
    const int64_t tileCount = tilesFor(m_view.rows);
    // In runs of tiles, each letting go of its rows' mapped codes as soon as
    // they are copied, so the matrix is never resident twice.
    constexpr int64_t kTilesPerTask = 256;
    const int64_t rowCodeBytes = int64_t(m_view.wordsPerRow) * 4;
    // With tiles of 8 rows, a 5000-row matrix has 625 tiles and so 3 tasks, of 256, 256 and 113
    // tiles.
    const int tasks = int((tileCount + kTilesPerTask - 1) / kTilesPerTask);
    pool.parallelFor(tasks, [&](int task) {
        const int64_t first = task * kTilesPerTask;
        const int64_t count = std::min(kTilesPerTask, tileCount - first);
        interleaveRows(m_view, first, count, tiles.get());
        if (m_sources[0]) {
            m_sources[0]->releasePages(first * kInt8TileRows * rowCodeBytes,
                                       count * kInt8TileRows * rowCodeBytes);
        }
    });
    // The tasks gave back only code pages; scales and biases follow here, once no task can still
    // read them.
    for (const TensorView* source : m_sources) {
        if (source)
            source->releasePages(0, source->byteSize);
    }
    m_tiles = std::move(tiles);
    m_view.tiles = m_tiles.get();
    m_view.tileBytes = interleavedTileBytes(m_view);
    // The tiles are now the sole form of the weights, so kernels given this view have to read
    // them. The raw pointers are cleared before the vectors they may point into are freed.
    m_view.codes = nullptr;
    m_view.scales = nullptr;
    m_view.biases = nullptr;
    m_ownedCodes.reset();
    m_ownedScales.reset();
    m_ownedBiases.reset();
    for (const TensorView*& source : m_sources)
        source = nullptr;
}

// Counts weight storage only, without m_bias. A quantised row that isn't repacked costs 4 bytes
// per word and 4 per group, two each for scale and bias: 256 words and 32 groups make 1152 bytes.
int64_t LinearWeights::byteSize() const {
    if (m_view.tiles)
        return tilesFor(m_view.rows) * m_view.tileBytes;
    if (m_quantized)
        return m_view.rows * (int64_t(m_view.wordsPerRow) * 4 + int64_t(m_view.groupsPerRow) * 4);
    return int64_t(m_out) * m_in * int64_t(sizeof(float));
}

// Adds up x within each quantisation group; 128 inputs in groups of 64 give two sums. They depend
// on x alone, so one call serves all computeRows() ranges. A float matrix leaves `sums` untouched
// and computeRows() then ignores it.
void LinearWeights::groupSums(const float* x, float* sums) const {
    if (!m_quantized)
        return;
    for (int g = 0; g < m_view.groupsPerRow; ++g) {
        const float* xs = x + int64_t(g) * m_view.groupSize;
        float total = 0;
        for (int i = 0; i < m_view.groupSize; ++i)
            total += xs[i];
        sums[g] = total;
    }
}

// Row numbers are absolute: y is indexed from row 0 whatever the range, so threads can share one y
// as long as their ranges don't overlap. For a quantised matrix `sums` must come from the same x.
void LinearWeights::computeRows(const KernelTable& kernels, const float* x, const float* sums,
                                float* y, int64_t rowBegin, int64_t rowEnd) const {
    if (rowBegin >= rowEnd)
        return;
    if (m_quantized)
        kernels.matvecQuantized(m_view, x, sums, y, rowBegin, rowEnd);
    else
        kernels.matvecFloat(m_floatWeights->data(), m_in, x, y, rowBegin, rowEnd);
    if (!m_bias.empty()) {
        for (int64_t r = rowBegin; r < rowEnd; ++r)
            y[r] += m_bias[size_t(r)];
    }
}

void LinearWeights::row(int64_t index, float* out) const {
    if (m_quantized)
        portableKernels().dequantizeTile(m_view, index, 1, 0, m_in, out);
    else
        std::memcpy(out, m_floatWeights->data() + index * m_in, size_t(m_in) * sizeof(float));
}

// Writes rowCount × colCount floats with no gaps between rows. Float matrices are copied into the
// same compact layout, so computeTile() needn't care which kind it has.
void LinearWeights::dequantizeTile(const KernelTable& kernels, int64_t rowBegin, int rowCount,
                                   int colBegin, int colCount, float* out) const {
    if (m_quantized) {
        kernels.dequantizeTile(m_view, rowBegin, rowCount, colBegin, colCount, out);
        return;
    }
    for (int r = 0; r < rowCount; ++r) {
        std::memcpy(out + int64_t(r) * colCount,
                    m_floatWeights->data() + (rowBegin + r) * m_in + colBegin,
                    size_t(colCount) * sizeof(float));
    }
}

// Columns dequantised at a time: about 256, whole quantisation groups.
int LinearWeights::depthBlock() const {
    // Groups of 64 give 256 columns, groups of 96 give 192, and a group of 512 rounds to 0 and is
    // lifted to 512 by the max. Blocks thus start on a group boundary. A float matrix counts as
    // groups of 1, and m_in caps narrow matrices.
    const int groupSize = m_quantized ? m_view.groupSize : 1;
    return std::min(m_in, std::max(groupSize, kDepthBlock / groupSize * groupSize));
}

// One task of a blocked product: up to 96 weight rows by a run of token
// panels.
struct LinearWeights::TileJob {
    int64_t rowBegin;
    int rows;
    int firstPanel;
    int panelCount;
};

// Splits the product into tasks of up to 96 weight rows and up to 256 tokens;
// fewer tokens per task when that leaves too few tasks for the threads.
// Neighbouring tasks share a weight block, so it is read from memory once.
void LinearWeights::forEachTile(const LinearWeights& shape, const PackedActivations& x,
                                ThreadPool& pool, const std::function<void(const TileJob&)>& body) {
    const int panels = x.panels();
    const int rowBlocks = (shape.m_out + kRowsPerTask - 1) / kRowsPerTask;
    int tokenBlocks = (panels + kMaxPanelsPerTask - 1) / kMaxPanelsPerTask;
    // Example: 1000 rows make 11 row blocks, and 20 panels start as 2 token blocks. With 8
    // threads, 22 tasks fall short of 24, so a third block is added, giving 33 tasks of up to 7
    // panels.
    while (tokenBlocks < panels && rowBlocks * tokenBlocks < 3 * pool.threadCount())
        ++tokenBlocks;
    const int panelsPerTask = (panels + tokenBlocks - 1) / tokenBlocks;
    // Rounding panelsPerTask up can leave a block with nothing in it. 5 panels in 4 blocks means 2
    // per task, which covers them in 3; without the recount a fourth task would start at panel 6,
    // past the end.
    tokenBlocks = (panels + panelsPerTask - 1) / panelsPerTask;
    pool.parallelFor(rowBlocks * tokenBlocks, [&](int task) {
        const int rowBlock = task / tokenBlocks;
        const int tokenBlock = task % tokenBlocks;
        TileJob job;
        job.rowBegin = int64_t(rowBlock) * kRowsPerTask;
        job.rows = int(std::min<int64_t>(kRowsPerTask, shape.m_out - job.rowBegin));
        job.firstPanel = tokenBlock * panelsPerTask;
        job.panelCount = std::min(panelsPerTask, panels - job.firstPanel);
        body(job);
    });
}

// For every block of 256 columns the task dequantises its rows once into a
// small f32 tile (L2-resident) and runs the 6×16 micro-kernel over its token
// panels, accumulating into `results` ([row][token], resultStride per row).
void LinearWeights::computeTile(const KernelTable& kernels, const PackedActivations& x,
                                int64_t rowBegin, int rows, int firstPanel, int panelCount,
                                float* tile, float* results, int resultStride) const {
    const int depthBlock = this->depthBlock();
    // The micro-kernel works on full tiles of kGemmTileRows rows, so a short last tile is filled
    // up with zero rows. kRowsPerTask is a multiple of that height, so the padding still fits
    // buffers sized for kRowsPerTask rows.
    const int paddedRows = (rows + kGemmTileRows - 1) / kGemmTileRows * kGemmTileRows;
    for (int k0 = 0; k0 < m_in; k0 += depthBlock) {
        const int depth = std::min(depthBlock, m_in - k0);
        dequantizeTile(kernels, rowBegin, rows, k0, depth, tile);
        if (paddedRows > rows)
            std::fill(tile + size_t(rows) * depth, tile + size_t(paddedRows) * depth, 0.0f);
        for (int p = 0; p < panelCount; ++p) {
            const float* b = x.panel(firstPanel + p) + size_t(k0) * PackedActivations::kPanelWidth;
            for (int r = 0; r < paddedRows; r += kGemmTileRows) {
                // The last argument is false for the first column block and true afterwards: the
                // first pass overwrites whatever an earlier task left in `results`, later ones add
                // to it. That's why the callers don't clear the buffer.
                kernels.gemmMicroTile(
                    tile + size_t(r) * depth, depth, b, PackedActivations::kPanelWidth, depth,
                    results + size_t(r) * resultStride + p * PackedActivations::kPanelWidth,
                    resultStride, k0 > 0);
            }
        }
    }
}

// Each task computes its rows into scratch as [row][token], then transposes them into y, laid out
// as [token][m_out]. The bias goes in during that copy, once, after all column blocks are summed.
void LinearWeights::matmul(const PackedActivations& x, float* y, ThreadPool& pool,
                           Output output) const {
    const KernelTable& kernels = activeKernels();
    forEachTile(*this, x, pool, [&](const TileJob& job) {
        const int resultStride = job.panelCount * PackedActivations::kPanelWidth;
        ThreadBuffers& buffers = threadBuffers();
        buffers.weights.resize(size_t(kRowsPerTask) * size_t(depthBlock()));
        buffers.results.resize(size_t(kRowsPerTask) * size_t(resultStride));
        computeTile(kernels, x, job.rowBegin, job.rows, job.firstPanel, job.panelCount,
                    buffers.weights.data(), buffers.results.data(), resultStride);

        const int firstToken = job.firstPanel * PackedActivations::kPanelWidth;
        // The last panel may be partly filled. When one task takes 20 tokens in two panels of 16,
        // the stride is 32 but only 20 columns reach y.
        const int tokenCount = std::min(resultStride, x.rows() - firstToken);
        const float* results = buffers.results.data();
        for (int r = 0; r < job.rows; ++r) {
            const float bias = m_bias.empty() ? 0.0f : m_bias[size_t(job.rowBegin + r)];
            const float* row = results + size_t(r) * resultStride;
            float* out = y + int64_t(firstToken) * m_out + job.rowBegin + r;
            if (output == Output::add) {
                for (int t = 0; t < tokenCount; ++t)
                    out[int64_t(t) * m_out] += row[t] + bias;
            } else {
                for (int t = 0; t < tokenCount; ++t)
                    out[int64_t(t) * m_out] = row[t] + bias;
            }
        }
    });
}

// Produces silu(gate·x) times up·x, element by element. Jobs are cut from gate's shape and applied
// to both, so `up` must have the same rows and columns. m_bias plays no part on this route.
void LinearWeights::matmulGated(const LinearWeights& gate, const LinearWeights& up,
                                const PackedActivations& x, float* y, ThreadPool& pool) {
    const KernelTable& kernels = activeKernels();
    const int64_t width = gate.m_out;
    forEachTile(gate, x, pool, [&](const TileJob& job) {
        const int resultStride = job.panelCount * PackedActivations::kPanelWidth;
        ThreadBuffers& buffers = threadBuffers();
        // Both matrices unpack into this one tile in turn, so it takes the larger depth block; the
        // two can differ when group sizes differ.
        buffers.weights.resize(size_t(kRowsPerTask) *
                               size_t(std::max(gate.depthBlock(), up.depthBlock())));
        // Gate results fill the first half and up results the second, because the product needs
        // both at once.
        buffers.results.resize(size_t(kRowsPerTask) * size_t(resultStride) * 2);
        float* gateResults = buffers.results.data();
        float* upResults = gateResults + size_t(kRowsPerTask) * resultStride;
        gate.computeTile(kernels, x, job.rowBegin, job.rows, job.firstPanel, job.panelCount,
                         buffers.weights.data(), gateResults, resultStride);
        up.computeTile(kernels, x, job.rowBegin, job.rows, job.firstPanel, job.panelCount,
                       buffers.weights.data(), upResults, resultStride);

        const int firstToken = job.firstPanel * PackedActivations::kPanelWidth;
        const int tokenCount = std::min(resultStride, x.rows() - firstToken);
        for (int r = 0; r < job.rows; ++r) {
            const float* g = gateResults + size_t(r) * resultStride;
            const float* u = upResults + size_t(r) * resultStride;
            float* out = y + int64_t(firstToken) * width + job.rowBegin + r;
            for (int t = 0; t < tokenCount; ++t)
                out[int64_t(t) * width] = silu(g[t]) * u[t];
        }
    });
}

// Derives per-group sums from the finer per-block ones. With groups of 64 and blocks of 32,
// sums[1] is blockSums[2] + blockSums[3]. The group size has to be a whole multiple of kBlock.
void LinearWeights::groupSumsFromBlocks(const float* blockSums, float* sums) const {
    const int blocksPerGroup = m_view.groupSize / QuantizedActivations::kBlock;
    for (int g = 0; g < m_view.groupsPerRow; ++g) {
        float total = 0;
        for (int b = 0; b < blocksPerGroup; ++b)
            total += blockSums[g * blocksPerGroup + b];
        sums[g] = total;
    }
}

// Integer counterpart of computeRows() for a single vector: it reads only token 0 of x. Row ranges
// and y follow the same rules.
void LinearWeights::computeRowsInt8(const KernelTable& kernels, const QuantizedActivations& x,
                                    const float* groupSums, float* y, int64_t rowBegin,
                                    int64_t rowEnd) const {
    if (rowBegin >= rowEnd)
        return;
    kernels.matvecInt8(m_view, x.values(0), x.scales(0), groupSums, y, rowBegin, rowEnd);
    if (!m_bias.empty()) {
        for (int64_t r = rowBegin; r < rowEnd; ++r)
            y[r] += m_bias[size_t(r)];
    }
}

// One task of the integer product: a run of weight rows (a multiple of 8)
// by a run of tokens (a multiple of 4).
struct LinearWeights::Int8Job {
    int64_t rowBegin;
    int rows;
    int firstToken;
    int tokenCount;
};

// Weight rows per task such that `matrices` repacked blocks fit the budget.
int LinearWeights::int8RowsPerTask(int matrices) const {
    // Repacked codes take one byte per weight. 2048 inputs allow 96 rows for one matrix and 48 for
    // two; 5000 inputs allow 39, rounded down to 32. Very wide matrices would round to 0, and the
    // clamp gives them one tile.
    const int rows = kInt8PackedBytes / (m_in * matrices) / kInt8TileRows * kInt8TileRows;
    return std::clamp(rows, kInt8TileRows, kInt8MaxRowsPerTask);
}

// Row blocks by token blocks; tokens are split further while there are too
// few tasks to keep every thread busy to the end.
void LinearWeights::forEachInt8Tile(const LinearWeights& shape, int rowsPerTask,
                                    const QuantizedActivations& x, ThreadPool& pool,
                                    const std::function<void(const Int8Job&)>& body) {
    const int tokens = x.rows();
    const int quads = (tokens + kInt8TileTokens - 1) / kInt8TileTokens;
    const int rowBlocks = int((shape.m_out + rowsPerTask - 1) / rowsPerTask);
    // Starts with all tokens in one block, because each task repacks its weight rows again;
    // splitting pays only when tasks are scarce.
    int tokenBlocks = 1;
    while (tokenBlocks < quads && rowBlocks * tokenBlocks < 4 * pool.threadCount())
        ++tokenBlocks;
    const int quadsPerTask = (quads + tokenBlocks - 1) / tokenBlocks;
    tokenBlocks = (quads + quadsPerTask - 1) / quadsPerTask;
    pool.parallelFor(rowBlocks * tokenBlocks, [&](int task) {
        const int rowBlock = task / tokenBlocks;
        const int tokenBlock = task % tokenBlocks;
        Int8Job job;
        job.rowBegin = int64_t(rowBlock) * rowsPerTask;
        job.rows = int(std::min<int64_t>(rowsPerTask, shape.m_out - job.rowBegin));
        job.firstToken = tokenBlock * quadsPerTask * kInt8TileTokens;
        // Tokens go in quads of kInt8TileTokens. With 4 to a quad and one quad per task, 10 tokens
        // give jobs at 0, 4 and 8, and the last is cut to 2 tokens.
        job.tokenCount = std::min(quadsPerTask * kInt8TileTokens, tokens - job.firstToken);
        body(job);
    });
}

// Unpacks whole tiles even when `rows` ends inside one, so the buffers must hold the padded row
// count that int8Tiles() sizes for. rowBegin falls on a tile boundary because rowsPerTask is made
// of whole tiles.
void LinearWeights::packInt8(const KernelTable& kernels, int64_t rowBegin, int rows, uint8_t* codes,
                             float* scales, float* biases) const {
    const int blocks = m_in / QuantizedActivations::kBlock;
    for (int r = 0; r < rows; r += kInt8TileRows) {
        kernels.packInt8Rows(m_view, rowBegin + r, codes + size_t(r) * m_in,
                             scales + size_t(r) * blocks, biases + size_t(r) * blocks);
    }
}

namespace {

// Buffers of one task's repacked tiles: `matrices` blocks of `rows` rows.
struct Int8Tiles {
    uint8_t* codes;
    float* scales;
    float* biases;
    size_t codeStride, scaleStride; // per matrix
};

Int8Tiles int8Tiles(ThreadBuffers& buffers, int rows, int columns, int matrices) {
    const int paddedRows = int(tilesFor(rows) * kInt8TileRows);
    const size_t codeBytes = size_t(paddedRows) * size_t(columns);
    // The 32 has to equal QuantizedActivations::kBlock, which sets the offsets packInt8() and the
    // kernels' arguments use for scales and biases.
    const size_t scaleCount = size_t(paddedRows) * size_t(columns / 32);
    buffers.codes.resize(codeBytes * size_t(matrices));
    // Holds all scales, then all biases: for two matrices gate scales, up scales, gate biases, up
    // biases. Resizing comes before the pointers are taken, as it may move the data.
    buffers.scales.resize(2 * scaleCount * size_t(matrices));
    return {buffers.codes.data(), buffers.scales.data(),
            buffers.scales.data() + scaleCount * size_t(matrices), codeBytes, scaleCount};
}

} // namespace

void LinearWeights::matmul(const QuantizedActivations& x, float* y, ThreadPool& pool,
                           Output output) const {
    const KernelTable& kernels = activeKernels();
    const int blocks = m_in / QuantizedActivations::kBlock;
    forEachInt8Tile(*this, int8RowsPerTask(1), x, pool, [&](const Int8Job& job) {
        ThreadBuffers& buffers = threadBuffers();
        const Int8Tiles tiles = int8Tiles(buffers, job.rows, m_in, 1);
        packInt8(kernels, job.rowBegin, job.rows, tiles.codes, tiles.scales, tiles.biases);
        buffers.out.resize(size_t(kInt8TileTokens) * kInt8TileRows);
        float* out = buffers.out.data();
        // The weights packed above serve all tokens of the job. With tokens outside and rows
        // inside, the same packed codes are walked again for each token group while they are still
        // in cache.
        for (int t0 = job.firstToken; t0 < job.firstToken + job.tokenCount; t0 += kInt8TileTokens) {
            const int tokens = std::min(kInt8TileTokens, job.firstToken + job.tokenCount - t0);
            for (int r = 0; r < job.rows; r += kInt8TileRows) {
                kernels.gemmInt8Tile(
                    tiles.codes + size_t(r) * m_in, tiles.scales + size_t(r) * blocks,
                    tiles.biases + size_t(r) * blocks, m_in, x.values(t0), m_in, x.scales(t0),
                    x.blockSums(t0), blocks, tokens, out, kInt8TileRows);
                // Rows beyond the job's end are padding and must not reach y, where they would
                // land in the next token's values.
                const int rows = std::min(kInt8TileRows, job.rows - r);
                const int64_t row0 = job.rowBegin + r;
                for (int t = 0; t < tokens; ++t) {
                    float* target = y + int64_t(t0 + t) * m_out + row0;
                    const float* result = out + t * kInt8TileRows;
                    for (int i = 0; i < rows; ++i) {
                        const float value =
                            result[i] + (m_bias.empty() ? 0.0f : m_bias[size_t(row0 + i)]);
                        target[i] = output == Output::add ? target[i] + value : value;
                    }
                }
            }
        }
    });
}

// Integer version of the gated product. Both matrices are packed with gate's strides, so their row
// and column counts must match. Asking for rows for two matrices keeps the pair of blocks within
// the cache budget. As in the float version, m_bias is not added.
void LinearWeights::matmulGated(const LinearWeights& gate, const LinearWeights& up,
                                const QuantizedActivations& x, float* y, ThreadPool& pool) {
    const KernelTable& kernels = activeKernels();
    const int columns = gate.m_in;
    const int blocks = columns / QuantizedActivations::kBlock;
    const int64_t width = gate.m_out;
    forEachInt8Tile(gate, gate.int8RowsPerTask(2), x, pool, [&](const Int8Job& job) {
        ThreadBuffers& buffers = threadBuffers();
        const Int8Tiles tiles = int8Tiles(buffers, job.rows, columns, 2);
        gate.packInt8(kernels, job.rowBegin, job.rows, tiles.codes, tiles.scales, tiles.biases);
        up.packInt8(kernels, job.rowBegin, job.rows, tiles.codes + tiles.codeStride,
                    tiles.scales + tiles.scaleStride, tiles.biases + tiles.scaleStride);
        buffers.out.resize(size_t(2) * kInt8TileTokens * kInt8TileRows);
        float* gateOut = buffers.out.data();
        float* upOut = gateOut + kInt8TileTokens * kInt8TileRows;
        for (int t0 = job.firstToken; t0 < job.firstToken + job.tokenCount; t0 += kInt8TileTokens) {
            const int tokens = std::min(kInt8TileTokens, job.firstToken + job.tokenCount - t0);
            for (int r = 0; r < job.rows; r += kInt8TileRows) {
                // Gate and up run back to back on the same rows and tokens, so the loop below
                // finds both halves of the product ready.
                for (int m = 0; m < 2; ++m) {
                    kernels.gemmInt8Tile(tiles.codes + m * tiles.codeStride + size_t(r) * columns,
                                         tiles.scales + m * tiles.scaleStride + size_t(r) * blocks,
                                         tiles.biases + m * tiles.scaleStride + size_t(r) * blocks,
                                         columns, x.values(t0), columns, x.scales(t0),
                                         x.blockSums(t0), blocks, tokens, m == 0 ? gateOut : upOut,
                                         kInt8TileRows);
                }
                const int rows = std::min(kInt8TileRows, job.rows - r);
                for (int t = 0; t < tokens; ++t) {
                    float* target = y + int64_t(t0 + t) * width + job.rowBegin + r;
                    for (int i = 0; i < rows; ++i) {
                        target[i] =
                            silu(gateOut[t * kInt8TileRows + i]) * upOut[t * kInt8TileRows + i];
                    }
                }
            }
        }
    });
}

namespace {
// Process-wide switch, on by default. The products above don't consult it: the type of x picks
// their path.
std::atomic<bool> int8ActivationsEnabled{true};
} // namespace

void LinearWeights::setInt8Activations(bool enabled) {
    // Relaxed order is enough because the flag publishes no other data; another thread may just
    // see the change a little later.
    int8ActivationsEnabled.store(enabled, std::memory_order_relaxed);
}

bool LinearWeights::int8Activations() {
    return int8ActivationsEnabled.load(std::memory_order_relaxed);
}
