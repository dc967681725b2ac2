/*
 * Maps a .safetensors file into memory and hands out views that point straight into the mapping,
 * so tensor data is read in place. open() maps the file, parseHeader() passes each header entry
 * through parseTensorEntry() and then looks for tensors that share bytes, and only after that does
 * open() turn offsets into pointers. The later readers, toFloats() above all, do no range checks
 * of their own and rely on those made here. Views borrow the mapping, so they must not be used
 * after their SafeTensorsFile is destroyed.
 */
#include "llm/SafeTensorsFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "llm/Float16.h"

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#include <unistd.h>
#endif

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "tensor data is read in place as little-endian");

namespace {

struct DTypeEntry {
    TensorDType dtype;
    const char* name;
    int size;
};

// The one table behind name lookup, size lookup and header validation; size is in bytes per
// element. A type left out of it is refused when a header is parsed.
constexpr DTypeEntry kDTypes[] = {
    {TensorDType::F64, "F64", 8},        {TensorDType::F32, "F32", 4},
    {TensorDType::F16, "F16", 2},        {TensorDType::BF16, "BF16", 2},
    {TensorDType::I64, "I64", 8},        {TensorDType::U64, "U64", 8},
    {TensorDType::I32, "I32", 4},        {TensorDType::U32, "U32", 4},
    {TensorDType::I16, "I16", 2},        {TensorDType::U16, "U16", 2},
    {TensorDType::I8, "I8", 1},          {TensorDType::U8, "U8", 1},
    {TensorDType::Bool, "BOOL", 1},      {TensorDType::F8E4M3, "F8_E4M3", 1},
    {TensorDType::F8E5M2, "F8_E5M2", 1},
};

// JSON numbers are doubles: offsets and sizes beyond 2^53 cannot be exact.
constexpr int64_t kMaxExactInteger = int64_t(1) << 53;

std::optional<int64_t> nonNegativeInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Written as !(number >= 0) so that NaN fails too. The range test comes before the casts
    // because converting an out-of-range double to int64_t is undefined. A fraction fails the last
    // test: 1.5 truncates to 1, which differs.
    if (!(number >= 0) || number > double(kMaxExactInteger) || number != double(int64_t(number)))
        return std::nullopt;
    return int64_t(number);
}

QString headerError(const QString& detail) {
    return QStringLiteral("safetensors 文件头无效: %1").arg(detail);
}

std::optional<TensorInfo> parseTensorEntry(const QString& name, const QJsonValue& value,
                                           int64_t dataSize, QString* error) {
    const auto fail = [&](const QString& detail) -> std::optional<TensorInfo> {
        *error = headerError(QStringLiteral("张量 \"%1\" %2").arg(name, detail));
        return std::nullopt;
    };
    if (name.isEmpty())
        return fail(QStringLiteral("名称为空"));
    if (!value.isObject())
        return fail(QStringLiteral("不是对象"));
    const QJsonObject entry = value.toObject();

    TensorInfo info;
    info.name = name;
    const QJsonValue dtypeValue = entry.value(QStringLiteral("dtype"));
    if (!dtypeValue.isString())
        return fail(QStringLiteral("缺少 dtype"));
    const auto dtype = tensorDTypeFromName(dtypeValue.toString());
    if (!dtype)
        return fail(QStringLiteral("的数据类型未知: %1").arg(dtypeValue.toString()));
    info.dtype = *dtype;

    const QJsonValue shapeValue = entry.value(QStringLiteral("shape"));
    if (!shapeValue.isArray())
        return fail(QStringLiteral("缺少 shape"));
    const QJsonArray shape = shapeValue.toArray();
    if (shape.size() > 8)
        return fail(QStringLiteral("的维数过多"));
    // Starts at 1 so that an empty shape counts as a scalar: an F32 one must then span exactly 4
    // bytes.
    int64_t elements = 1;
    for (const QJsonValue& dimensionValue : shape) {
        const auto dimension = nonNegativeInteger(dimensionValue);
        if (!dimension)
            return fail(QStringLiteral("的 shape 含无效的维度"));
        info.shape.push_back(*dimension);
        // Dividing the limit instead of multiplying first keeps the product within 2^53, so it
        // cannot overflow. A zero dimension skips the division and makes the product 0.
        if (*dimension != 0 && elements > kMaxExactInteger / *dimension)
            return fail(QStringLiteral("过大"));
        elements *= *dimension;
    }

    const QJsonValue offsetsValue = entry.value(QStringLiteral("data_offsets"));
    const QJsonArray offsets = offsetsValue.toArray();
    // toArray() gives an empty array for any other kind of value, so the size is harmless to read
    // before the kind is known.
    if (!offsetsValue.isArray() || offsets.size() != 2)
        return fail(QStringLiteral("缺少 data_offsets"));
    const auto begin = nonNegativeInteger(offsets.at(0));
    const auto end = nonNegativeInteger(offsets.at(1));
    // Equal offsets pass: that is how a tensor with a zero dimension is stored.
    if (!begin || !end || *begin > *end)
        return fail(QStringLiteral("的 data_offsets 无效"));
    // With begin <= end already known, checking the end alone bounds the whole range.
    if (*end > dataSize)
        return fail(QStringLiteral("超出文件末尾"));
    info.begin = *begin;
    info.end = *end;

    const int64_t elementSize = tensorDTypeSize(info.dtype);
    // Ties the byte range to the shape: F16 with shape [3, 4] needs 12 × 2 = 24 bytes. toFloats()
    // depends on this, since it reads elementCount() elements without looking at byteSize.
    if (elements > kMaxExactInteger / elementSize || elements * elementSize != *end - *begin)
        return fail(QStringLiteral("的字节数 (%1) 与 shape × 元素大小不符").arg(*end - *begin));
    return info;
}

} // namespace

QString tensorDTypeName(TensorDType dtype) {
    for (const DTypeEntry& entry : kDTypes) {
        if (entry.dtype == dtype)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("?");
}

std::optional<TensorDType> tensorDTypeFromName(const QString& name) {
    for (const DTypeEntry& entry : kDTypes) {
        if (name == QLatin1String(entry.name))
            return entry.dtype;
    }
    return std::nullopt;
}

int tensorDTypeSize(TensorDType dtype) {
    for (const DTypeEntry& entry : kDTypes) {
        if (entry.dtype == dtype)
            return entry.size;
    }
    // Not zero, because parseTensorEntry() divides by the result.
    return 1;
}

// The product cannot overflow for a shape that came through parseTensorEntry(), which bounds it at
// each step.
int64_t TensorInfo::elementCount() const {
    int64_t count = 1;
    for (int64_t dimension : shape)
        count *= dimension;
    return count;
}

int64_t TensorView::elementCount() const {
    int64_t count = 1;
    for (int64_t dimension : shape)
        count *= dimension;
    return count;
}

QString tensorShapeText(const std::vector<int64_t>& shape) {
    QStringList parts;
    for (int64_t dimension : shape)
        parts << QString::number(dimension);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool TensorView::isFloat() const {
    return dtype == TensorDType::F32 || dtype == TensorDType::F16 || dtype == TensorDType::BF16;
}

std::vector<float> TensorView::toFloats() const {
    if (!isFloat())
        return {};
    const int64_t count = elementCount();
    std::vector<float> out(static_cast<size_t>(count));
    switch (dtype) {
    case TensorDType::F32:
        // Copied bytewise because the data may be unaligned: it starts after a header of arbitrary
        // length.
        std::memcpy(out.data(), data, size_t(count) * sizeof(float));
        break;
    case TensorDType::F16:
        // The bulk conversion reads through a qfloat16 pointer, which needs an aligned address.
        // Data at an odd address is loaded element by element instead.
        if (reinterpret_cast<uintptr_t>(data) % alignof(qfloat16) == 0) {
            qFloatFromFloat16(out.data(), reinterpret_cast<const qfloat16*>(data), count);
        } else {
            for (int64_t i = 0; i < count; ++i)
                out[size_t(i)] = Float16::loadHalf(data + 2 * i);
        }
        break;
    case TensorDType::BF16:
        for (int64_t i = 0; i < count; ++i)
            out[size_t(i)] = Float16::bfloat16ToFloat(Float16::load16(data + 2 * i));
        break;
    default:
        break;
    }
    return out;
}

std::optional<SafeTensorsHeader> SafeTensorsFile::parseHeader(const uchar* bytes, int64_t size,
                                                              QString* errorDescription) {
    QString scratch;
    QString* error = errorDescription ? errorDescription : &scratch;
    if (size < 8) {
        *error = headerError(QStringLiteral("文件过短 (%1 字节)").arg(size));
        return std::nullopt;
    }
    // Builds the little-endian length from its most significant byte down, whatever the alignment:
    // bytes 16, 1, 0, 0, 0, 0, 0, 0 give 1 × 256 + 16 = 272.
    uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | bytes[i];
    // Two bytes is the shortest JSON object, "{}". The upper limit is tested before the cast, so a
    // huge unsigned length cannot turn negative and pass the comparison with the file size.
    if (headerLength < 2 || headerLength > uint64_t(kMaxHeaderLength) ||
        int64_t(headerLength) > size - 8) {
        *error = headerError(
            QStringLiteral("头部长度 %1 与文件大小 %2 不符").arg(headerLength).arg(size));
        return std::nullopt;
    }

    // Wraps the caller's bytes without copying them, so they must stay mapped while the JSON is
    // parsed.
    const QByteArray json =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes + 8), qsizetype(headerLength));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error =
            headerError(parseError.error != QJsonParseError::NoError
                            ? QStringLiteral("JSON 解析失败 (%1)").arg(parseError.errorString())
                            : QStringLiteral("不是 JSON 对象"));
        return std::nullopt;
    }

    SafeTensorsHeader header;
    // Tensor offsets count from here: in a 1000-byte file with a 100-byte header, data starts at
    // 108 and 892 bytes remain for tensors.
    header.dataOffset = 8 + int64_t(headerLength);
    const int64_t dataSize = size - header.dataOffset;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The format's reserved key for free-form metadata; it names no tensor, so it must not
        // reach parseTensorEntry().
        if (it.key() == QLatin1String("__metadata__")) {
            if (!it.value().isObject()) {
                *error = headerError(QStringLiteral("__metadata__ 不是对象"));
                return std::nullopt;
            }
            continue;
        }
        auto info = parseTensorEntry(it.key(), it.value(), dataSize, error);
        if (!info)
            return std::nullopt;
        header.tensors.push_back(std::move(*info));
    }

    // Two tensors sharing bytes would let a write through one alter the other
    // and means the file was not written by a sane writer.
    std::vector<const TensorInfo*> byOffset;
    // Empty tensors are left out: they share no bytes with anything, yet one placed inside
    // another's range would look like an overlap. The pointers hold because header.tensors no
    // longer grows.
    for (const TensorInfo& info : header.tensors) {
        if (info.end > info.begin)
            byOffset.push_back(&info);
    }
    std::sort(byOffset.begin(), byOffset.end(),
              [](const TensorInfo* a, const TensorInfo* b) { return a->begin < b->begin; });
    // Once sorted by start, comparing neighbours is enough: if no neighbours overlap, the ends
    // rise too and no distant pair can. [0, 8) and [8, 16) pass, [0, 8) and [4, 12) do not. Gaps
    // are accepted.
    for (size_t i = 1; i < byOffset.size(); ++i) {
        if (byOffset[i]->begin < byOffset[i - 1]->end) {
            *error = headerError(QStringLiteral("张量 \"%1\" 与 \"%2\" 的数据重叠")
                                     .arg(byOffset[i - 1]->name, byOffset[i]->name));
            return std::nullopt;
        }
    }
    return header;
}

void TensorView::releasePages(int64_t offset, int64_t bytes) const {
#ifdef Q_OS_UNIX
    // Trims the range to this tensor: with byteSize 100, offset 80 and bytes 50, only 20 bytes
    // remain. The offset must be clamped first, as the second limit is computed from it.
    offset = std::clamp<int64_t>(offset, 0, byteSize);
    bytes = std::clamp<int64_t>(bytes, 0, byteSize - offset);
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Only pages wholly inside the range: neighbours may still be in use.
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(data) + uintptr_t(offset) + page - 1) & ~(page - 1);
    // The start is rounded up and the end down. With 4096-byte pages, addresses 5000 to 13000 give
    // 8192 to 12288, one page. A range that covers no whole page leaves end <= begin, and nothing
    // is released.
    const uintptr_t end =
        (reinterpret_cast<uintptr_t>(data) + uintptr_t(offset + bytes)) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
    Q_UNUSED(offset);
    Q_UNUSED(bytes);
#endif
}

std::unique_ptr<SafeTensorsFile> SafeTensorsFile::open(const QString& path,
                                                       QString* errorDescription) {
    QString scratch;
    QString* error = errorDescription ? errorDescription : &scratch;
    const QString fileName = QFileInfo(path).fileName();
    // Owned from the start, so each early return below closes the file and, once mapped, unmaps it
    // through the destructor.
    std::unique_ptr<SafeTensorsFile> file(new SafeTensorsFile);
    file->m_file.setFileName(path);
    if (!file->m_file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("无法打开模型文件 %1: %2").arg(fileName, file->m_file.errorString());
        return nullptr;
    }
    file->m_size = file->m_file.size();
    if (file->m_size < 8) {
        *error = QStringLiteral("%1: ").arg(fileName) +
                 headerError(QStringLiteral("文件过短 (%1 字节)").arg(file->m_size));
        return nullptr;
    }
    file->m_bytes = file->m_file.map(0, file->m_size);
    if (!file->m_bytes) {
        *error =
            QStringLiteral("无法映射模型文件 %1: %2").arg(fileName, file->m_file.errorString());
        return nullptr;
    }
#ifdef Q_OS_UNIX
    // Start reading the weights from disk now; the first token needs them all.
    ::madvise(const_cast<uchar*>(file->m_bytes), size_t(file->m_size), MADV_WILLNEED);
#endif

    // Kept apart from the caller's string so that the file name can be put in front of it.
    QString parseError;
    const auto header = parseHeader(file->m_bytes, file->m_size, &parseError);
    if (!header) {
        *error = QStringLiteral("%1: %2").arg(fileName, parseError);
        return nullptr;
    }
    for (const TensorInfo& info : header->tensors) {
        TensorView view;
        view.name = info.name;
        view.dtype = info.dtype;
        view.shape = info.shape;
        // Stays inside the mapping because parseHeader() checked info.end against the size of the
        // data section.
        view.data = file->m_bytes + header->dataOffset + info.begin;
        view.byteSize = info.end - info.begin;
        // The key is taken from info, not from the view that is being moved away.
        file->m_tensors.insert(info.name, std::move(view));
    }
    return file;
}

// m_bytes is null when open() failed before or during mapping. Unmapping invalidates the data
// pointer of every view, copies included.
SafeTensorsFile::~SafeTensorsFile() {
    if (m_bytes)
        m_file.unmap(const_cast<uchar*>(m_bytes));
}

// The pointer refers to an entry of m_tensors, so it is valid only as long as this object; null
// means there is no such tensor.
const TensorView* SafeTensorsFile::find(const QString& name) const {
    const auto it = m_tensors.constFind(name);
    return it == m_tensors.constEnd() ? nullptr : &it.value();
}

QStringList SafeTensorsFile::names() const {
    QStringList names = m_tensors.keys();
    // QHash keeps no stable order, so sorting makes the list the same on each run.
    names.sort();
    return names;
}
