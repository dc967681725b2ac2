#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include <QtCore/qfloat16.h>

// The 16-bit float formats weights are stored in, read from bytes that may
// be unaligned: IEEE binary16 is QtCore's qfloat16, bfloat16 is converted here.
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

} // namespace Float16
