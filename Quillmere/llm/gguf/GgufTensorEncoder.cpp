#include "llm/gguf/GgufTensorEncoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "llm/Float16.h"
#include "llm/SafeTensorsFile.h"
#include "llm/gguf/GgufModelPlan.h"

namespace {

constexpr int64_t kChunkBytes = 4 * 1024 * 1024;

float floatAt(const TensorView& tensor, int64_t index) {
    const uchar* p = tensor.data + index * tensorDTypeSize(tensor.dtype);
    switch (tensor.dtype) {
    case TensorDType::F16:
        return Float16::halfToFloat(Float16::load16(p));
    case TensorDType::BF16:
        return Float16::bfloat16ToFloat(Float16::load16(p));
    default: {
        float value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    }
}

// A group's scale or bias as f16: stored f16 as it is, anything else
// rounded to the nearest f16, counted when that changes it.
uint16_t halfAt(const TensorView& tensor, int64_t index, int64_t& inexact) {
    if (tensor.dtype == TensorDType::F16)
        return Float16::load16(tensor.data + index * 2);
    bool exact = true;
    const uint16_t bits = Float16::toHalf(floatAt(tensor, index), &exact);
    if (!exact)
        ++inexact;
    return bits;
}

template <typename T> void append(std::vector<char>& out, T value) {
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

uint32_t wordAt(const uchar* words, int64_t index) {
    uint32_t word;
    std::memcpy(&word, words + index * 4, sizeof word);
    return word;
}

// One row of 4-bit codes (eight per 32-bit word, lowest nibble first) as Q4_1
// blocks: each group of the row gives groupSize/32 blocks sharing its scale
// (d) and bias (m); byte j of a block holds element j in its low nibble and
// element j + 16 in its high nibble.
void packRow(const GgufTensorSource& t, int64_t row, std::vector<char>& out,
             GgufTensorEncoder::Counts& counts) {
    const int64_t columns = t.columns();
    const int64_t groups = columns / t.groupSize;
    const uchar* words = t.weight->data + row * (columns / 8) * 4;
    for (int64_t g = 0; g < groups; ++g) {
        const uint16_t d = halfAt(*t.scales, row * groups + g, counts.inexactScales);
        const uint16_t m = halfAt(*t.biases, row * groups + g, counts.inexactScales);
        for (int64_t first = g * t.groupSize; first < (g + 1) * t.groupSize; first += 32) {
            const int64_t word = first / 8;
            const uint64_t low = wordAt(words, word) | uint64_t(wordAt(words, word + 1)) << 32;
            const uint64_t high = wordAt(words, word + 2) | uint64_t(wordAt(words, word + 3)) << 32;
            append(out, d);
            append(out, m);
            for (int j = 0; j < 16; ++j)
                out.push_back(char(((low >> (4 * j)) & 0xF) | ((high >> (4 * j)) & 0xF) << 4));
            ++counts.q4_1Blocks;
        }
    }
}

// Any other group quantisation, as f16 values w = scale · q + bias.
void dequantizeRow(const GgufTensorSource& t, int64_t row, std::vector<char>& out) {
    const int64_t columns = t.columns();
    const int64_t groups = columns / t.groupSize;
    const int perWord = 32 / t.bits;
    const uint32_t mask = (1u << t.bits) - 1;
    const uchar* words = t.weight->data + row * (columns / perWord) * 4;
    for (int64_t c = 0; c < columns; ++c) {
        const int64_t g = row * groups + c / t.groupSize;
        const uint32_t code = (wordAt(words, c / perWord) >> (t.bits * (c % perWord))) & mask;
        const float value = floatAt(*t.scales, g) * float(code) + floatAt(*t.biases, g);
        append(out, Float16::toHalf(value));
    }
}

void copyRow(const GgufTensorSource& t, int64_t row, std::vector<char>& out) {
    const int64_t rowBytes = t.columns() * tensorDTypeSize(t.weight->dtype);
    const char* begin = reinterpret_cast<const char*>(t.weight->data) + row * rowBytes;
    out.insert(out.end(), begin, begin + rowBytes);
}

// Source bytes per row of each view, for letting used pages go.
void releaseRows(const GgufTensorSource& t, int64_t rows) {
    for (const TensorView* view : {t.weight, t.scales, t.biases}) {
        if (view && t.rows() > 0)
            view->releasePages(0, view->byteSize / t.rows() * rows);
    }
}

} // namespace

bool GgufTensorEncoder::encode(const GgufTensorSource& t, const Sink& sink, Counts& counts) {
    using Kind = GgufTensorSource::Kind;
    std::vector<char> buffer;
    if (t.kind == Kind::constant || t.kind == Kind::floatVector) {
        for (int64_t i = 0; i < t.columns(); ++i) {
            const float value = t.kind == Kind::constant
                                    ? t.values[size_t(i)]
                                    : floatAt(*t.weight, t.sourceRow(i)) + t.addend;
            append(buffer, value);
        }
        return sink(buffer.data(), int64_t(buffer.size()));
    }

    const int64_t rowBytes = t.byteSize() / t.rows();
    const int64_t rowsPerChunk = std::max<int64_t>(1, kChunkBytes / rowBytes);
    buffer.reserve(size_t(rowsPerChunk * rowBytes));
    for (int64_t row = 0; row < t.rows(); ++row) {
        const int64_t source = t.sourceRow(row);
        if (t.kind == Kind::packed4)
            packRow(t, source, buffer, counts);
        else if (t.kind == Kind::dequantized)
            dequantizeRow(t, source, buffer);
        else
            copyRow(t, source, buffer);
        const bool last = row + 1 == t.rows();
        if (last || int64_t(buffer.size()) >= rowsPerChunk * rowBytes) {
            if (!sink(buffer.data(), int64_t(buffer.size())))
                return false;
            buffer.clear();
            // Interleaved rows come from anywhere in the head: let go at the end.
            if (t.interleaveHeads == 0 || last)
                releaseRows(t, t.interleaveHeads == 0 ? row + 1 : t.rows());
        }
    }
    return true;
}
