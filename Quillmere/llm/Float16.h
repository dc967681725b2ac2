#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <QtCore/qfloat16.h>

// The 16-bit float formats weights are stored in, read from bytes that may
// be unaligned: IEEE binary16 is QtCore's qfloat16, bfloat16 is converted
// here; and floats written back as binary16 (the GGUF's block scales).
namespace Float16 {

inline uint16_t load16(const void* p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// An IEEE binary16 value as stored.
inline qfloat16 loadHalf(const void* p) {
    qfloat16 value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// bfloat16: the upper half of an IEEE binary32.
inline float bfloat16ToFloat(uint16_t value) {
    return std::bit_cast<float>(uint32_t(value) << 16);
}

inline float halfToFloat(uint16_t bits) {
    return float(std::bit_cast<qfloat16>(bits));
}

constexpr float kLargestHalf = 65504.0f;

// The nearest binary16 (ties to even). Beyond its range the largest finite
// value of the same sign, never infinity. `exact` tells whether it holds the
// value unchanged.
inline uint16_t toHalf(float value, bool* exact = nullptr) {
    float clamped = value;
    if (std::isfinite(value) && std::fabs(value) > kLargestHalf)
        clamped = std::copysign(kLargestHalf, value);
    const uint16_t bits = std::bit_cast<uint16_t>(qfloat16(clamped));
    if (exact)
        *exact = halfToFloat(bits) == value || (std::isnan(value) && std::isnan(clamped));
    return bits;
}

} // namespace Float16
