#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <QtCore/qfloat16.h>

// IEEE binary16 and bfloat16 as weights store them, read from bytes that may
// be unaligned, and the conversion of a float to binary16 with a word on
// whether it was exact.
namespace HalfFloat {

constexpr float kLargest = 65504.0f; // largest finite binary16

inline uint16_t load16(const void* p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline float halfToFloat(uint16_t bits) {
    return float(std::bit_cast<qfloat16>(bits));
}

// bfloat16: the upper half of an IEEE binary32.
inline float bfloat16ToFloat(uint16_t bits) {
    return std::bit_cast<float>(uint32_t(bits) << 16);
}

// The nearest binary16 (ties to even). Beyond its range the largest finite
// value of the same sign, never infinity. `exact` tells whether it holds
// the value unchanged.
inline uint16_t fromFloat(float value, bool* exact = nullptr) {
    float clamped = value;
    if (std::isfinite(value) && std::fabs(value) > kLargest)
        clamped = std::copysign(kLargest, value);
    const uint16_t bits = std::bit_cast<uint16_t>(qfloat16(clamped));
    if (exact)
        *exact = halfToFloat(bits) == value || (std::isnan(value) && std::isnan(clamped));
    return bits;
}

} // namespace HalfFloat
