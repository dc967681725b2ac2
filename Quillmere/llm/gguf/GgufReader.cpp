/*
 * Reads the header of a GGUF file: its metadata, the list of its tensors and the offset where
 * their data begins. read() hands growing prefixes of the file to parse(), which needs no tensor
 * data and walks the bytes once with a Cursor: magic and version, counts, metadata, then tensor
 * entries. The metadata has to come first because the alignment it may set decides where tensors
 * are expected to lie. parse() checks the layout within the header, and read() then checks it
 * against the real file size.
 */
#include "llm/gguf/GgufReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <QFile>
#include <QFileInfo>
#include <QVariantList>

namespace {

constexpr int kMaxDimensions = 4;
// Real headers are a few megabytes (a vocabulary of a quarter million tokens).
constexpr int64_t kMaxHeaderBytes = 512LL * 1024 * 1024;

// Bounds-checked reader over a byte buffer. Failure is sticky: once a read would pass the end,
// m_ok stays false, later reads return zero or empty values and the position stops moving. Callers
// can therefore take several fields in a row and test ok() once, but must do so before trusting
// any of them.
class Cursor {
public:
    explicit Cursor(const QByteArray& bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    int64_t position() const { return m_position; }
    int64_t remaining() const { return m_bytes.size() - m_position; }

    template <typename T> T take() {
        T value{};
        if (!need(sizeof value))
            return value;
        // The fields after a string can start at any byte, so the value is copied out instead of
        // being read through a cast pointer.
        std::memcpy(&value, m_bytes.constData() + m_position, sizeof value);
        m_position += sizeof value;
        return value;
    }

    QByteArray string() {
        const uint64_t length = take<uint64_t>();
        // Compared as unsigned before the cast, so a length above the int64_t range is refused
        // here and never turns negative.
        if (!m_ok || length > uint64_t(remaining()))
            return fail();
        QByteArray text = m_bytes.mid(m_position, qsizetype(length));
        m_position += int64_t(length);
        return text;
    }

    void skip(int64_t bytes) {
        // A huge unsigned length cast by the caller arrives here as a negative number. need()
        // alone would accept it and the position would move backwards, so the failure is set
        // first.
        if (bytes < 0)
            m_ok = false;
        if (need(bytes))
            m_position += bytes;
    }

    bool need(int64_t bytes) {
        // Written as a subtraction because m_position + bytes could overflow for a large request.
        if (!m_ok || bytes > m_bytes.size() - m_position) {
            m_ok = false;
            return false;
        }
        return true;
    }

    QByteArray fail() {
        m_ok = false;
        return {};
    }

private:
    // Held by reference: the buffer must outlive the cursor.
    const QByteArray& m_bytes;
    int64_t m_position = 0;
    bool m_ok = true;
};

// Size of a scalar of GGUF value type `type`; 0 for strings, arrays and
// unknown types.
int scalarSize(uint32_t type) {
    switch (type) {
    case 0: // uint8
    case 1: // int8
    case 7: // bool
        return 1;
    case 2: // uint16
    case 3: // int16
        return 2;
    case 4: // uint32
    case 5: // int32
    case 6: // float32
        return 4;
    case 10: // uint64
    case 11: // int64
    case 12: // float64
        return 8;
    default:
        return 0;
    }
}

// Reads one value that is not an array. The 8 and 16-bit integers are widened to int or uint, and
// strings stay raw bytes. An array type (9) ends in the default case and fails the cursor. The
// widths taken here must agree with scalarSize(), which value() uses to bound and skip arrays.
QVariant scalar(Cursor& in, uint32_t type) {
    switch (type) {
    case 0:
        return QVariant::fromValue(uint(in.take<uint8_t>()));
    case 1:
        return QVariant::fromValue(int(in.take<int8_t>()));
    case 2:
        return QVariant::fromValue(uint(in.take<uint16_t>()));
    case 3:
        return QVariant::fromValue(int(in.take<int16_t>()));
    case 4:
        return QVariant::fromValue(in.take<uint32_t>());
    case 5:
        return QVariant::fromValue(in.take<int32_t>());
    case 6:
        return QVariant::fromValue(in.take<float>());
    case 7:
        return QVariant::fromValue(in.take<uint8_t>() != 0);
    case 8:
        return QVariant::fromValue(in.string());
    case 10:
        return QVariant::fromValue(qulonglong(in.take<uint64_t>()));
    case 11:
        return QVariant::fromValue(qlonglong(in.take<int64_t>()));
    case 12:
        return QVariant::fromValue(in.take<double>());
    default:
        in.fail();
        return {};
    }
}

// Arrays longer than this are only counted when asked to.
constexpr uint64_t kCountedArrayLength = 256;

// Reads a value of any type. `length` is written for arrays alone, so the caller can preset it to
// tell an empty array (0) from a scalar. An invalid QVariant comes back both on failure and for an
// array that was merely counted; in.ok() tells the two apart.
QVariant value(Cursor& in, uint32_t type, GgufReader::Arrays arrays, int64_t& length) {
    if (type != 9)
        return scalar(in, type);
    const uint32_t elementType = in.take<uint32_t>();
    const uint64_t count = in.take<uint64_t>();
    // Each element takes at least one byte (a string at least eight): a
    // count beyond the bytes left is a damaged file, not an allocation.
    const int64_t smallest = elementType == 8 ? 8 : scalarSize(elementType);
    // Dividing the bytes left, instead of multiplying the count, cannot overflow, and it also
    // keeps the product in the skip below in range. With 4000 bytes left, a uint32 array may claim
    // at most 1000 elements. A size of 0 means an unknown element type or a nested array, and both
    // are refused.
    if (!in.ok() || smallest == 0 || count > uint64_t(in.remaining() / smallest)) {
        in.fail();
        return {};
    }
    length = int64_t(count);
    if (arrays == GgufReader::Arrays::counted && count > kCountedArrayLength) {
        if (elementType != 8) {
            in.skip(int64_t(count) * smallest);
            return {};
        }
        // Strings vary in length, so each length has to be read to find the next one. Fixed-size
        // elements are passed over in a single step above.
        for (uint64_t i = 0; i < count && in.ok(); ++i)
            in.skip(int64_t(in.take<uint64_t>()));
        return {};
    }
    QVariantList list;
    list.reserve(qsizetype(count));
    for (uint64_t i = 0; i < count && in.ok(); ++i)
        list.append(scalar(in, elementType));
    return list;
}

} // namespace

// Linear search; the result points into `tensors`, so it is good only while the header and that
// list stay unchanged.
const GgufHeader::Tensor* GgufHeader::find(const QByteArray& name) const {
    for (const Tensor& tensor : tensors) {
        if (tensor.name == name)
            return &tensor;
    }
    return nullptr;
}

// Bytes the tensor's data takes, or 0 for a type with no known block size, which parse() treats as
// an error. The product of the dimensions is not checked here; parse() has already limited it to
// 2^48.
int64_t GgufReader::dataSize(const GgufHeader::Tensor& tensor) {
    const auto type = GgmlType(tensor.type);
    if (Ggml::blockBytes(type) == 0)
        return 0;
    int64_t values = 1;
    for (const int64_t dimension : tensor.shape)
        values *= dimension;
    return Ggml::byteSize(type, values);
}

std::optional<GgufHeader> GgufReader::read(const QString& path, QString* errorDescription,
                                           Arrays arrays) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorDescription)
            *errorDescription = QStringLiteral("无法读取 %1").arg(QFileInfo(path).fileName());
        return std::nullopt;
    }
    // Only the header is read, in growing pieces until it parses whole.
    std::optional<GgufHeader> header;
    // The sizes tried are 8, 64 and 512 MiB, so there are at most three attempts, each parsing
    // from the start. A header cut short by the prefix fails just like a damaged one, so a failure
    // is final only when the whole file or the size limit was reached.
    for (int64_t size = 8LL * 1024 * 1024;; size *= 8) {
        file.seek(0);
        const int64_t want = std::min<int64_t>({size, file.size(), kMaxHeaderBytes});
        header = parse(file.read(want), errorDescription, arrays);
        if (header || want == file.size() || want == kMaxHeaderBytes)
            break;
    }
    if (!header)
        return std::nullopt;
    // parse() may have seen just a prefix, so whether the tensor data is really there can be
    // checked only here. Offsets in the header count from dataOffset, not from the start of the
    // file.
    for (const GgufHeader::Tensor& tensor : header->tensors) {
        if (header->dataOffset + tensor.offset + dataSize(tensor) > file.size()) {
            if (errorDescription)
                *errorDescription = QStringLiteral("GGUF 文件不完整: 张量 %1 超出文件末尾")
                                        .arg(QString::fromUtf8(tensor.name));
            return std::nullopt;
        }
    }
    return header;
}

std::optional<GgufHeader> GgufReader::parse(const QByteArray& bytes, QString* errorDescription,
                                            Arrays arrays) {
    const auto fail = [&](const QString& detail) -> std::optional<GgufHeader> {
        if (errorDescription)
            *errorDescription = QStringLiteral("GGUF 文件头无效: %1").arg(detail);
        return std::nullopt;
    };
    Cursor in(bytes);
    if (bytes.size() < 4 || std::memcmp(bytes.constData(), "GGUF", 4) != 0)
        return fail(QStringLiteral("不是 GGUF 文件"));
    // Steps over the four magic bytes compared above.
    in.take<uint32_t>();
    GgufHeader header;
    header.version = in.take<uint32_t>();
    if (header.version != 3)
        return fail(QStringLiteral("版本 %1 不受支持").arg(header.version));
    const uint64_t tensorCount = in.take<uint64_t>();
    const uint64_t metadataCount = in.take<uint64_t>();
    // An entry takes at least 8 + 4 bytes, a tensor at least 8 + 4 + 4 + 8.
    if (!in.ok() || metadataCount > uint64_t(bytes.size()) / 12 ||
        tensorCount > uint64_t(bytes.size()) / 24)
        return fail(QStringLiteral("条目数超出文件大小"));

    for (uint64_t i = 0; i < metadataCount; ++i) {
        const QByteArray key = in.string();
        const uint32_t type = in.take<uint32_t>();
        // Stays -1 unless value() meets an array, so an empty array is still recorded with length
        // 0.
        int64_t length = -1;
        const QVariant item = value(in, type, arrays, length);
        if (!in.ok())
            return fail(QStringLiteral("元数据第 %1 项无效").arg(i));
        if (length >= 0)
            header.arrayLengths.insert(key, length);
        if (header.metadata.contains(key))
            return fail(QStringLiteral("元数据 %1 重复").arg(QString::fromUtf8(key)));
        // A counted array is stored under its key with an invalid value, which lets the duplicate
        // check above see it too.
        header.metadata.insert(key, item);
    }
    const QVariant alignment = header.metadata.value("general.alignment");
    if (alignment.isValid()) {
        header.alignment = alignment.toLongLong();
        // A power of two has a single bit set: 32 & 31 is 0, while 48 & 47 is 32 and is refused.
        // Zero would pass the bit test and then be divided by below, hence the separate check.
        if (header.alignment <= 0 || (header.alignment & (header.alignment - 1)) != 0)
            return fail(QStringLiteral("对齐值无效"));
    }

    int64_t expectedOffset = 0;
    for (uint64_t i = 0; i < tensorCount; ++i) {
        GgufHeader::Tensor tensor;
        tensor.name = in.string();
        const uint32_t dimensions = in.take<uint32_t>();
        if (!in.ok() || dimensions == 0 || dimensions > kMaxDimensions)
            return fail(QStringLiteral("张量第 %1 项的维数无效").arg(i));
        tensor.shape.assign(dimensions, 0);
        int64_t values = 1;
        for (uint32_t d = 0; d < dimensions; ++d) {
            const uint64_t extent = in.take<uint64_t>();
            // The division tests the product before it is formed, so `values` never exceeds 2^48
            // and cannot overflow. Zero is ruled out first because it would be the divisor.
            if (extent == 0 || extent > uint64_t(1) << 40 ||
                values > (int64_t(1) << 48) / int64_t(extent))
                return fail(QStringLiteral("张量第 %1 项的形状无效").arg(i));
            values *= int64_t(extent);
            // The file's order of dimensions is reversed: 4096, 32000 in the file becomes the
            // shape [32000, 4096].
            tensor.shape[dimensions - 1 - d] = int64_t(extent);
        }
        tensor.type = in.take<uint32_t>();
        tensor.offset = int64_t(in.take<uint64_t>());
        if (!in.ok())
            return fail(QStringLiteral("张量第 %1 项不完整").arg(i));
        const int64_t size = dataSize(tensor);
        // The size test comes first so that a type without a block size is refused before its
        // block length is used as a divisor. The values must also fill whole blocks.
        if (size <= 0 || values % Ggml::blockValues(GgmlType(tensor.type)) != 0)
            return fail(
                QStringLiteral("张量 %1 的类型或形状无效").arg(QString::fromUtf8(tensor.name)));
        // Tensors lie one after another, each on an aligned offset.
        if (tensor.offset != expectedOffset)
            return fail(QStringLiteral("张量 %1 的位置无效").arg(QString::fromUtf8(tensor.name)));
        // Rounds the end up to the next multiple of the alignment: offset 0, size 100 and
        // alignment 32 give 131 / 32 * 32 = 128 for the next tensor.
        expectedOffset =
            (tensor.offset + size + header.alignment - 1) / header.alignment * header.alignment;
        if (header.find(tensor.name))
            return fail(QStringLiteral("张量 %1 重复").arg(QString::fromUtf8(tensor.name)));
        header.tensors.push_back(std::move(tensor));
    }
    // The data section starts at the first aligned position after the last tensor entry, so this
    // can be computed only once all entries are read. A header ending at byte 1000 with alignment
    // 32 gives 1024.
    header.dataOffset =
        (in.position() + header.alignment - 1) / header.alignment * header.alignment;
    return header;
}
