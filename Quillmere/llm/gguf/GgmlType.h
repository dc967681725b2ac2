#pragma once

#include <cstdint>

// The ggml tensor types a converted model uses, with their numbers in the
// GGUF format, and how many bytes a row of them takes.
enum class GgmlType : uint32_t { F32 = 0, F16 = 1, Q4_1 = 3, BF16 = 30 };

namespace Ggml {

// Q4_1: blocks of 32 values, each an f16 scale d, an f16 minimum m and 16
// bytes of 4-bit codes; value = d * code + m. Byte j holds element j in its
// low nibble and element j + 16 in its high nibble.
constexpr int kQ4_1BlockValues = 32;
constexpr int kQ4_1BlockBytes = 20;

// Elements per block of the type (1 for the float types).
constexpr int blockValues(GgmlType type) {
    return type == GgmlType::Q4_1 ? kQ4_1BlockValues : 1;
}

constexpr int blockBytes(GgmlType type) {
    switch (type) {
    case GgmlType::F32:
        return 4;
    case GgmlType::F16:
    case GgmlType::BF16:
        return 2;
    case GgmlType::Q4_1:
        return kQ4_1BlockBytes;
    }
    return 0;
}

// Bytes of `values` elements; values must be a whole number of blocks.
constexpr int64_t byteSize(GgmlType type, int64_t values) {
    return values / blockValues(type) * blockBytes(type);
}

constexpr const char* typeName(GgmlType type) {
    switch (type) {
    case GgmlType::F32:
        return "F32";
    case GgmlType::F16:
        return "F16";
    case GgmlType::BF16:
        return "BF16";
    case GgmlType::Q4_1:
        return "Q4_1";
    }
    return "?";
}

} // namespace Ggml
