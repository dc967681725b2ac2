#include "llm/products/Bf16MatrixProduct.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <QByteArray>
#include <QtGlobal>

namespace {

// A tile of C is 12 rows by 32 columns: 24 accumulators, two registers of B,
// and A's pairs broadcast from memory.
constexpr int kTileRows = 12;
constexpr int kTileColumns = 32;
// Pairs of k per packed block of B: 32 KiB, which stays in the first-level
// cache while every row of A passes over it.
constexpr int kBlockPairs = Bf16MatrixProduct::kPackedValues / 2;
// ggml's Q4_1 block: 32 values as code·d + m, d and m in binary16; byte j
// holds value j in its low nibble and value j + 16 in its high one.
constexpr int kQ41Values = 32;
constexpr std::size_t kQ41Bytes = 20;
// Rows of A converted per piece of work.
constexpr int kConversionRows = 16;

int roundUpToPairs(int k) {
    return (k + 1) / 2;
}

#if defined(__x86_64__)
#define QUILLMERE_BF16_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16,f16c")))

// The first `lanes` of sixteen (none when `lanes` <= 0).
__mmask16 laneMask(int lanes) {
    return lanes >= 16 ? __mmask16(0xffff) : __mmask16((1u << std::max(lanes, 0)) - 1);
}

// `count` floats to bf16, rounding to nearest even, padded with a zero to a
// whole number of pairs.
QUILLMERE_BF16_TARGET void toBf16Pairs(const float* source, int count, std::uint32_t* pairs) {
    auto* out = reinterpret_cast<std::uint16_t*>(pairs);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512bh both =
            _mm512_cvtne2ps_pbh(_mm512_loadu_ps(source + i + 16), _mm512_loadu_ps(source + i));
        _mm512_storeu_si512(out + i, reinterpret_cast<const __m512i&>(both));
    }
    if (i == count)
        return;
    const int left = count - i;
    const __m512bh both =
        _mm512_cvtne2ps_pbh(_mm512_maskz_loadu_ps(laneMask(left - 16), source + i + 16),
                            _mm512_maskz_loadu_ps(laneMask(left), source + i));
    alignas(64) std::uint16_t tail[32];
    _mm512_store_si512(tail, reinterpret_cast<const __m512i&>(both));
    std::memcpy(out + i, tail, sizeof(std::uint16_t) * ((left + 1) & ~1));
}

// Sixteen bytes to floats (the zero-masking forms with every lane kept: the
// plain ones trip GCC 12's uninitialised-value warning).
QUILLMERE_BF16_TARGET __m512 bytesToFloats(__m128i bytes) {
    return _mm512_maskz_cvtepi32_ps(__mmask16(0xffff),
                                    _mm512_maskz_cvtepu8_epi32(__mmask16(0xffff), bytes));
}

// `blocks` Q4_1 blocks to bf16 pairs.
QUILLMERE_BF16_TARGET void q41ToBf16Pairs(const std::uint8_t* source, int blocks,
                                          std::uint32_t* pairs) {
    auto* out = reinterpret_cast<std::uint16_t*>(pairs);
    const __m128i lowNibbles = _mm_set1_epi8(0x0f);
    for (int block = 0; block < blocks; ++block, source += kQ41Bytes, out += kQ41Values) {
        std::uint16_t halves[2];
        std::memcpy(halves, source, sizeof halves);
        const __m512 scale = _mm512_set1_ps(_cvtsh_ss(halves[0]));
        const __m512 offset = _mm512_set1_ps(_cvtsh_ss(halves[1]));
        const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4));
        const __m512 low = bytesToFloats(_mm_and_si128(codes, lowNibbles));
        const __m512 high = bytesToFloats(_mm_and_si128(_mm_srli_epi16(codes, 4), lowNibbles));
        const __m512bh both = _mm512_cvtne2ps_pbh(_mm512_fmadd_ps(high, scale, offset),
                                                  _mm512_fmadd_ps(low, scale, offset));
        _mm512_storeu_si512(out, reinterpret_cast<const __m512i&>(both));
    }
}

// Values firstK… of B's row `row`, `count` of them, as bf16 pairs.
QUILLMERE_BF16_TARGET void weightsToBf16Pairs(const Bf16MatrixProduct::Weights& b, int row,
                                              int firstK, int count, std::uint32_t* pairs) {
    using Format = Bf16MatrixProduct::Weights::Format;
    const auto* rowBytes = static_cast<const std::uint8_t*>(b.data) + std::size_t(row) * b.rowBytes;
    const std::uint8_t* blocks = rowBytes + std::size_t(firstK / b.blockValues) * b.blockBytes;
    switch (b.format) {
    case Format::f32:
        toBf16Pairs(reinterpret_cast<const float*>(blocks), count, pairs);
        return;
    case Format::q4_1:
        q41ToBf16Pairs(blocks, count / kQ41Values, pairs);
        return;
    case Format::blocks: {
        alignas(64) float values[Bf16MatrixProduct::kPackedValues];
        b.toFloat(blocks, values, count);
        toBf16Pairs(values, count, pairs);
        return;
    }
    }
}

// One panel of C's columns: B's rows from `firstRow`, `columns` of them,
// for k from 2·firstPair, as `pairs` rows of 32 pairs, pair p of column j at
// packed[p·32 + j]; the columns a last panel lacks are zero.
QUILLMERE_BF16_TARGET void packColumns(const Bf16MatrixProduct::Weights& b, int firstRow,
                                       int columns, int k, int firstPair, int pairs,
                                       std::uint32_t* packed) {
    alignas(64) std::uint32_t row[kBlockPairs];
    const int firstK = 2 * firstPair;
    const int count = std::min(2 * pairs, k - firstK);
    for (int j = 0; j < kTileColumns; ++j) {
        if (j < columns)
            weightsToBf16Pairs(b, firstRow + j, firstK, count, row);
        for (int p = 0; p < pairs; ++p)
            packed[p * kTileColumns + j] = j < columns ? row[p] : 0;
    }
}

template <int Rows>
QUILLMERE_BF16_TARGET void
multiplyTile(const std::uint32_t* a, std::size_t aStride, const std::uint32_t* packed, int pairs,
             float* c, std::size_t ldc, __mmask16 left, __mmask16 right, bool accumulate) {
    __m512 sums[Rows][2];
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r)
        sums[r][0] = sums[r][1] = _mm512_setzero_ps();
    for (int p = 0; p < pairs; ++p) {
        const __m512i b0 = _mm512_load_si512(packed + p * kTileColumns);
        const __m512i b1 = _mm512_load_si512(packed + p * kTileColumns + 16);
#pragma GCC unroll 12
        for (int r = 0; r < Rows; ++r) {
            const __m512i pair = _mm512_set1_epi32(int(a[r * aStride + p]));
            sums[r][0] = _mm512_dpbf16_ps(sums[r][0], reinterpret_cast<const __m512bh&>(pair),
                                          reinterpret_cast<const __m512bh&>(b0));
            sums[r][1] = _mm512_dpbf16_ps(sums[r][1], reinterpret_cast<const __m512bh&>(pair),
                                          reinterpret_cast<const __m512bh&>(b1));
        }
    }
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r) {
        float* row = c + r * ldc;
        if (accumulate) {
            sums[r][0] = _mm512_add_ps(sums[r][0], _mm512_maskz_loadu_ps(left, row));
            sums[r][1] = _mm512_add_ps(sums[r][1], _mm512_maskz_loadu_ps(right, row + 16));
        }
        _mm512_mask_storeu_ps(row, left, sums[r][0]);
        _mm512_mask_storeu_ps(row + 16, right, sums[r][1]);
    }
}

using TileFunction = void (*)(const std::uint32_t*, std::size_t, const std::uint32_t*, int, float*,
                              std::size_t, __mmask16, __mmask16, bool);
constexpr TileFunction kTileForRows[kTileRows + 1] = {
    nullptr,          multiplyTile<1>,  multiplyTile<2>, multiplyTile<3>, multiplyTile<4>,
    multiplyTile<5>,  multiplyTile<6>,  multiplyTile<7>, multiplyTile<8>, multiplyTile<9>,
    multiplyTile<10>, multiplyTile<11>, multiplyTile<12>};

#endif

// One product's shared state: A already in bf16 pairs, the pieces of C still
// to hand out.
struct Product {
    int m, n, k;
    const float* a;
    int lda;
    const Bf16MatrixProduct::Weights& b;
    float* c;
    int ldc;
    std::uint32_t* rows; // A in bf16 pairs, `stride` pairs per row
    std::size_t stride;
    int conversionPieces;
    int columnPanels;
    int rowParts; // each panel's rows split into this many pieces
    std::atomic<int> nextConversion{0};
    std::atomic<int> conversionsDone{0};
    std::atomic<int> nextPiece{0};
};

#if defined(__x86_64__)
QUILLMERE_BF16_TARGET void convertRows(Product& product, int piece) {
    const int first = piece * kConversionRows;
    const int last = std::min(product.m, first + kConversionRows);
    for (int row = first; row < last; ++row)
        toBf16Pairs(product.a + std::size_t(row) * product.lda, product.k,
                    product.rows + row * product.stride);
}

// Columns of one panel for the rows of one part, block of k by block of k.
QUILLMERE_BF16_TARGET void multiplyPiece(Product& product, int piece) {
    struct alignas(64) PackedBlock {
        std::uint32_t words[kBlockPairs * kTileColumns];
    };
    thread_local const std::unique_ptr<PackedBlock> block = std::make_unique<PackedBlock>();
    std::uint32_t* const packed = block->words;
    const int panel = piece / product.rowParts;
    const int part = piece % product.rowParts;
    const int firstColumn = panel * kTileColumns;
    const int columns = std::min(kTileColumns, product.n - firstColumn);
    const int tiles = (product.m + kTileRows - 1) / kTileRows;
    const int firstRow = tiles * part / product.rowParts * kTileRows;
    const int endRow = std::min(product.m, tiles * (part + 1) / product.rowParts * kTileRows);
    const __mmask16 left = laneMask(columns);
    const __mmask16 right = laneMask(columns - 16);
    const int totalPairs = int(product.stride);
    for (int firstPair = 0; firstPair < totalPairs; firstPair += kBlockPairs) {
        const int pairs = std::min(kBlockPairs, totalPairs - firstPair);
        packColumns(product.b, firstColumn, columns, product.k, firstPair, pairs, packed);
        for (int row = firstRow; row < endRow; row += kTileRows) {
            const int rows = std::min(kTileRows, endRow - row);
            kTileForRows[rows](product.rows + row * product.stride + firstPair, product.stride,
                               packed, pairs,
                               product.c + std::size_t(row) * product.ldc + firstColumn,
                               product.ldc, left, right, firstPair > 0);
        }
    }
}
#endif

void takePieces(Product& product) {
#if defined(__x86_64__)
    for (int piece; (piece = product.nextConversion++) < product.conversionPieces;) {
        convertRows(product, piece);
        product.conversionsDone.fetch_add(1, std::memory_order_release);
    }
    // A piece held by a preempted thread is short: wait for it without sleeping.
    while (product.conversionsDone.load(std::memory_order_acquire) < product.conversionPieces)
        std::this_thread::yield();
    const int pieces = product.columnPanels * product.rowParts;
    for (int piece; (piece = product.nextPiece++) < pieces;)
        multiplyPiece(product, piece);
#else
    Q_UNUSED(product);
#endif
}

} // namespace

bool Bf16MatrixProduct::isAvailable() {
#if defined(__x86_64__)
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bf16") &&
               qgetenv("QUILLMERE_PROMPT_PRODUCTS") != "openblas";
    }();
    return available;
#else
    return false;
#endif
}

Bf16MatrixProduct& Bf16MatrixProduct::instance() {
    static Bf16MatrixProduct product;
    return product;
}

void Bf16MatrixProduct::multiply(int m, int n, int k, const float* a, int lda, const Weights& b,
                                 float* c, int ldc, int threads) {
    Q_ASSERT(isAvailable());
    Q_ASSERT(k % b.blockValues == 0 && kPackedValues % b.blockValues == 0);
    if (m <= 0 || n <= 0)
        return;
    const std::lock_guard productLock(m_productMutex);
    if (k <= 0) {
        for (int row = 0; row < m; ++row)
            std::fill_n(c + std::size_t(row) * ldc, n, 0.0f);
        return;
    }
    const std::size_t stride = std::size_t(roundUpToPairs(k));
    if (m_rowsInBf16.size() < m * stride)
        m_rowsInBf16.resize(m * stride);

    Product product{.m = m,
                    .n = n,
                    .k = k,
                    .a = a,
                    .lda = lda,
                    .b = b,
                    .c = c,
                    .ldc = ldc,
                    .rows = m_rowsInBf16.data(),
                    .stride = stride,
                    .conversionPieces = (m + kConversionRows - 1) / kConversionRows,
                    .columnPanels = (n + kTileColumns - 1) / kTileColumns,
                    .rowParts = 1};
    // Enough pieces that a late thread finds work and a preempted one holds
    // back little; each part of rows repacks its panel, so no more than that.
    threads = std::max(threads, 1);
    const int tiles = (m + kTileRows - 1) / kTileRows;
    const int wanted = 4 * threads;
    if (product.columnPanels < wanted)
        product.rowParts = std::clamp((wanted + product.columnPanels - 1) / product.columnPanels, 1,
                                      std::max(tiles / 8, 1));
    m_workers.run(std::min(threads, product.columnPanels * product.rowParts),
                  [&product] { takePieces(product); });
}
