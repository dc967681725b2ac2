/*
 * Collects tensors and metadata in memory, then serialises them in one go. bytes() puts the length
 * in front of headerJson() and appends the data in the order of the add() calls, the same order in
 * which headerJson() counts its offsets; the two must stay in step. The static encoders turn
 * doubles into element bytes for add(), and roundTo() sends a value through the same conversions
 * and back, which gives a test the exact number to expect from a reader.
 */
#include "SafeTensorsWriter.h"

#include <cmath>
#include <cstring>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestFiles.h"

namespace {

uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float bitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Round to nearest even, by hand: the writer must not share code with the reader.
uint16_t toHalfBits(double value) {
    // Narrowed to float first, so the result is that of a float stored as a half.
    const float f = float(value);
    const uint32_t bits = floatBits(f);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const double magnitude = std::fabs(double(f));
    if (std::isnan(f))
        return uint16_t(sign | 0x7E00u);
    // 65504 is the largest finite half. 65520 lies midway to 65536, and the tie goes to infinity;
    // infinite input ends here too.
    if (magnitude >= 65520.0)
        return uint16_t(sign | 0x7C00u);
    if (magnitude < std::ldexp(1.0, -14)) { // subnormal: multiples of 2^-24
        // Rounding up to 1024 units needs no special case: the carry sets the exponent field to 1,
        // which is exactly 2^-14, the smallest normal half.
        const double units = std::nearbyint(magnitude * std::ldexp(1.0, 24));
        return uint16_t(sign | uint16_t(units));
    }
    int exponent = 0;
    const double mantissa = std::frexp(magnitude, &exponent); // [0.5, 1)
    // value = (1 + m/1024) · 2^(exponent-1)
    double m = std::nearbyint((mantissa * 2.0 - 1.0) * 1024.0);
    int e = exponent - 1;
    // Rounding can fill the mantissa: 2047.9 gives m = 1024 with e = 10, which becomes m = 0 with
    // e = 11, that is 2048.
    if (m >= 1024) {
        m = 0;
        ++e;
    }
    if (e > 15)
        return uint16_t(sign | 0x7C00u);
    // 1.5 has m = 512 and e = 0, so the bits are 0x3C00 | 0x0200 = 0x3E00.
    return uint16_t(sign | uint16_t((e + 15) << 10) | uint16_t(m));
}

double fromHalfBits(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    const double sign = (h & 0x8000u) ? -1.0 : 1.0;
    // Zero and subnormals have no implicit leading 1. Multiplying by the sign keeps negative zero.
    if (exponent == 0)
        return sign * std::ldexp(double(mantissa), -24);
    if (exponent == 31)
        return mantissa ? NAN : sign * INFINITY;
    return sign * std::ldexp(1.0 + mantissa / 1024.0, exponent - 15);
}

uint16_t toBFloatBits(double value) {
    const uint32_t bits = floatBits(float(value));
    // NaN is handled apart, because the rounding carry below could run through its mantissa and
    // turn it into another value.
    if (std::isnan(float(value)))
        return 0x7FC0u;
    // Rounds to nearest even while dropping the low 16 bits: the tie 0x3F808000 stays at 0x3F80,
    // while 0x3F818000 has an odd upper half and goes up to 0x3F82.
    return uint16_t((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

// Copies the value in the host's byte order, which matches the format on little-endian machines.
template <typename T> void append(QByteArray& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

void SafeTensorsWriter::add(const QString& name, const QString& dtype,
                            const std::vector<int64_t>& shape, const QByteArray& data) {
    m_entries.append({name, dtype, shape, data});
}

void SafeTensorsWriter::setMetadata(const QString& key, const QString& value) {
    m_metadata.append({key, value});
}

// Offsets count from the start of the data section, not of the file. QJsonObject sorts its keys,
// so the header may list tensors in another order than their data; the offsets tie them together.
QByteArray SafeTensorsWriter::headerJson() const {
    QJsonObject header;
    qint64 offset = 0;
    for (const Entry& entry : m_entries) {
        QJsonArray shape;
        for (int64_t d : entry.shape)
            shape.append(qint64(d));
        header.insert(entry.name, QJsonObject{{"dtype", entry.dtype},
                                              {"shape", shape},
                                              {"data_offsets",
                                               QJsonArray{offset, offset + entry.data.size()}}});
        offset += entry.data.size();
    }
    if (!m_metadata.isEmpty()) {
        QJsonObject metadata;
        for (const auto& [key, value] : m_metadata)
            metadata.insert(key, value);
        header.insert("__metadata__", metadata);
    }
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // The length written by bytes() includes these spaces, so with its 8 bytes the data section
    // starts at a multiple of 8.
    while (json.size() % 8 != 0)
        json.append(' ');
    return json;
}

QByteArray SafeTensorsWriter::bytes() const {
    const QByteArray json = headerJson();
    QByteArray out;
    append<uint64_t>(out, uint64_t(json.size()));
    out.append(json);
    for (const Entry& entry : m_entries)
        out.append(entry.data);
    return out;
}

bool SafeTensorsWriter::write(const QString& path) const {
    const QByteArray data = bytes();
    // The size on disk is compared with the size intended, so a missing or short file gives false.
    return QFileInfo(TestFiles::write(path, data)).size() == data.size();
}

QByteArray SafeTensorsWriter::f32(const std::vector<double>& values) {
    QByteArray out;
    for (double v : values)
        append<float>(out, float(v));
    return out;
}

QByteArray SafeTensorsWriter::f16(const std::vector<double>& values) {
    QByteArray out;
    for (double v : values)
        append<uint16_t>(out, toHalfBits(v));
    return out;
}

QByteArray SafeTensorsWriter::bf16(const std::vector<double>& values) {
    QByteArray out;
    for (double v : values)
        append<uint16_t>(out, toBFloatBits(v));
    return out;
}

QByteArray SafeTensorsWriter::u32(const std::vector<uint32_t>& values) {
    QByteArray out;
    for (uint32_t v : values)
        append<uint32_t>(out, v);
    return out;
}

// Any dtype other than F16 and BF16 is encoded as F32; roundTo() falls back in the same way.
QByteArray SafeTensorsWriter::encode(const QString& dtype, const std::vector<double>& values) {
    if (dtype == QLatin1String("F16"))
        return f16(values);
    if (dtype == QLatin1String("BF16"))
        return bf16(values);
    return f32(values);
}

// For example, 0.1 as F16 comes back as 0.0999755859375.
double SafeTensorsWriter::roundTo(const QString& dtype, double value) {
    if (dtype == QLatin1String("F16"))
        return fromHalfBits(toHalfBits(value));
    if (dtype == QLatin1String("BF16"))
        return double(bitsFloat(uint32_t(toBFloatBits(value)) << 16));
    return double(float(value));
}
