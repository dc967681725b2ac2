#pragma once

#include <cstdint>
#include <cstring>

// Conversions of the 16-bit float formats weights are stored in. Plain code:
// the SIMD kernels have their own, so nothing here is built with CPU flags.
namespace Float16 {

inline float bitsToFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint32_t floatToBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// IEEE binary16.
inline float halfToFloat(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) {
        if (mantissa == 0)
            return bitsToFloat(sign);
        // Subnormal: shift until the implicit bit appears.
        exponent = 127 - 15 + 1;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3FFu;
        return bitsToFloat(sign | (exponent << 23) | (mantissa << 13));
    }
    if (exponent == 31)
        return bitsToFloat(sign | 0x7F800000u | (mantissa << 13));
    return bitsToFloat(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

// bfloat16: the upper half of an IEEE binary32.
inline float bfloat16ToFloat(uint16_t value) {
    return bitsToFloat(uint32_t(value) << 16);
}

inline uint16_t load16(const void* p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace Float16
