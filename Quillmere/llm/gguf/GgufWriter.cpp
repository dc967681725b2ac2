/*
 * Builds the GGUF header in memory and streams it, then the tensor data, to a caller's sink. The
 * add methods serialise metadata straight into one byte array, while addTensor() only records a
 * description and assigns its place in the data section. All declarations must come before
 * writeHeader(), because the header carries the counts and offsets. writeData() then walks the
 * same tensor list with a cursor that writeHeader() resets, and inserts the padding those offsets
 * assume.
 */
#include "llm/gguf/GgufWriter.h"

#include <algorithm>
#include <cstring>

#include <QtEndian>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "GGUF is written in the machine's byte order");

namespace {

// GGUF's value types.
enum ValueType : uint32_t {
    kInt32 = 5,
    kUInt32 = 4,
    kFloat32 = 6,
    kBool = 7,
    kString = 8,
    kArray = 9,
};

template <typename T> void append(QByteArray& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A string is a 64-bit byte count followed by the bytes, with no terminator, so an empty one takes
// 8 bytes.
void appendString(QByteArray& out, const QByteArray& text) {
    append<uint64_t>(out, uint64_t(text.size()));
    out.append(text);
}

// Rounds up to a multiple of 32 by integer division: 33 gives 64 / 32 * 32 = 64, while 32 stays 32
// and 0 stays 0.
int64_t alignedUp(int64_t value) {
    return (value + GgufWriter::kAlignment - 1) / GgufWriter::kAlignment * GgufWriter::kAlignment;
}

} // namespace

// Writes only the key and type and counts the entry at once, so the caller must append a value of
// exactly that type next.
void GgufWriter::beginEntry(const QByteArray& key, uint32_t valueType) {
    appendString(m_metadata, key);
    append<uint32_t>(m_metadata, valueType);
    ++m_metadataCount;
}

// The whole array counts as one metadata entry; exactly `count` bare elements must follow, without
// types of their own.
void GgufWriter::beginArray(const QByteArray& key, uint32_t elementType, uint64_t count) {
    beginEntry(key, kArray);
    append<uint32_t>(m_metadata, elementType);
    append<uint64_t>(m_metadata, count);
}

void GgufWriter::addUInt32(const QByteArray& key, uint32_t value) {
    beginEntry(key, kUInt32);
    append(m_metadata, value);
}

void GgufWriter::addInt32(const QByteArray& key, int32_t value) {
    beginEntry(key, kInt32);
    append(m_metadata, value);
}

void GgufWriter::addFloat32(const QByteArray& key, float value) {
    beginEntry(key, kFloat32);
    append(m_metadata, value);
}

void GgufWriter::addBool(const QByteArray& key, bool value) {
    beginEntry(key, kBool);
    append<uint8_t>(m_metadata, value ? 1 : 0);
}

void GgufWriter::addString(const QByteArray& key, const QByteArray& value) {
    beginEntry(key, kString);
    appendString(m_metadata, value);
}

void GgufWriter::addInt32Array(const QByteArray& key, std::span<const int32_t> values) {
    beginArray(key, kInt32, values.size());
    for (const int32_t value : values)
        append(m_metadata, value);
}

void GgufWriter::addFloat32Array(const QByteArray& key, std::span<const float> values) {
    beginArray(key, kFloat32, values.size());
    for (const float value : values)
        append(m_metadata, value);
}

// std::vector<bool> gives no contiguous bools to view as a span, so each is written out as its own
// byte.
void GgufWriter::addBoolArray(const QByteArray& key, const std::vector<bool>& values) {
    beginArray(key, kBool, values.size());
    for (const bool value : values)
        append<uint8_t>(m_metadata, value ? 1 : 0);
}

void GgufWriter::addStringArray(const QByteArray& key, const QList<QByteArray>& values) {
    beginArray(key, kString, uint64_t(values.size()));
    for (const QByteArray& value : values)
        appendString(m_metadata, value);
}

void GgufWriter::addTensor(const QByteArray& name, GgmlType type,
                           const std::vector<int64_t>& shape) {
    Tensor tensor{name, type, shape};
    int64_t values = 1;
    for (const int64_t dimension : shape)
        values *= dimension;
    tensor.size = Ggml::byteSize(type, values);
    // m_dataSize is kept aligned, so it serves directly as the offset: after a first tensor of 40
    // bytes the next one starts at 64.
    tensor.offset = m_dataSize;
    m_dataSize = alignedUp(m_dataSize + tensor.size);
    m_tensors.push_back(std::move(tensor));
}

// Must match writeHeader() field by field, since the padding is computed from it. With no metadata
// and one two-dimensional tensor with a 5-byte name: 24 + (8 + 5 + 4 + 16 + 4 + 8) = 69, aligned
// to 96.
int64_t GgufWriter::headerSize() const {
    int64_t size = 4 + 4 + 8 + 8 + m_metadata.size();
    for (const Tensor& tensor : m_tensors)
        size += 8 + tensor.name.size() + 4 + 8 * int64_t(tensor.shape.size()) + 4 + 8;
    return alignedUp(size);
}

int64_t GgufWriter::fileSize() const {
    return headerSize() + m_dataSize;
}

// `bytes` must not exceed kAlignment, the length of the zero block; the callers pass a distance to
// the next boundary, which is below 32.
bool GgufWriter::pad(const Sink& sink, int64_t bytes) {
    static const char zeros[kAlignment] = {};
    return bytes <= 0 || sink(zeros, bytes);
}

bool GgufWriter::writeHeader(const Sink& sink) {
    QByteArray header;
    header.append("GGUF", 4);
    append<uint32_t>(header, kVersion);
    append<uint64_t>(header, uint64_t(m_tensors.size()));
    append<uint64_t>(header, uint64_t(m_metadataCount));
    header.append(m_metadata);
    for (const Tensor& tensor : m_tensors) {
        appendString(header, tensor.name);
        append<uint32_t>(header, uint32_t(tensor.shape.size()));
        for (auto it = tensor.shape.rbegin(); it != tensor.shape.rend(); ++it)
            append<uint64_t>(header, uint64_t(*it));
        append<uint32_t>(header, uint32_t(tensor.type));
        append<uint64_t>(header, uint64_t(tensor.offset));
    }
    m_current = 0;
    m_written = 0;
    if (!sink(header.constData(), header.size()) || !pad(sink, headerSize() - header.size()))
        return false;
    // Tensors without data (none here, but allowed) are complete at once.
    while (m_current < m_tensors.size() && m_tensors[m_current].size == 0)
        ++m_current;
    return true;
}

bool GgufWriter::writeData(const Sink& sink, const char* data, int64_t size) {
    while (size > 0) {
        if (m_current >= m_tensors.size())
            return false;
        const Tensor& tensor = m_tensors[m_current];
        // A piece never crosses a tensor's end. With 30 of 40 bytes written and 25 arriving, 10
        // finish the tensor, 24 zeros pad it to 64, and the loop gives the other 15 to the next.
        const int64_t piece = std::min(size, tensor.size - m_written);
        if (!sink(data, piece))
            return false;
        data += piece;
        size -= piece;
        m_written += piece;
        if (m_written == tensor.size) {
            if (!pad(sink, alignedUp(tensor.size) - tensor.size))
                return false;
            m_written = 0;
            ++m_current;
        }
    }
    return true;
}
