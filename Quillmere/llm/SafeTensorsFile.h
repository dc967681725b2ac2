#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

// Element types a safetensors file may declare.
enum class TensorDType {
    F64,
    F32,
    F16,
    BF16,
    I64,
    U64,
    I32,
    U32,
    I16,
    U16,
    I8,
    U8,
    Bool,
    F8E4M3,
    F8E5M2
};

QString tensorDTypeName(TensorDType dtype);
std::optional<TensorDType> tensorDTypeFromName(const QString& name);
int tensorDTypeSize(TensorDType dtype);
QString tensorShapeText(const std::vector<int64_t>& shape); // "[3, 4]"

// One tensor as declared in a header; offsets are relative to the data section.
struct TensorInfo {
    QString name;
    TensorDType dtype = TensorDType::F32;
    std::vector<int64_t> shape;
    int64_t begin = 0;
    int64_t end = 0;

    int64_t elementCount() const;
};

struct SafeTensorsHeader {
    int64_t dataOffset = 0; // where the data section starts in the file
    std::vector<TensorInfo> tensors;
};

// A tensor inside a mapped file.
struct TensorView {
    QString name;
    TensorDType dtype = TensorDType::F32;
    std::vector<int64_t> shape;
    const uchar* data = nullptr;
    int64_t byteSize = 0;

    int64_t elementCount() const;
    QString shapeText() const { return tensorShapeText(shape); }
    bool isFloat() const; // F32, F16 or BF16
    // The data of a float tensor as f32 (empty for any other type).
    std::vector<float> toFloats() const;
    // Drops the whole pages of bytes [offset, offset+bytes) from this
    // process's memory once a copy of them is held elsewhere. The file is
    // mapped read-only and shared, so a page touched again is read back from
    // the file: the data stays valid, only no longer resident.
    void releasePages(int64_t offset, int64_t bytes) const;
};

// A memory-mapped .safetensors file: an 8-byte little-endian header length, a
// JSON header naming each tensor's dtype, shape and byte range, then the data.
// Everything in the header is checked against the file before any tensor is
// handed out, so a damaged or hostile file gives an error, never a bad read.
class SafeTensorsFile {
public:
    // Largest header accepted: real headers are a few hundred kilobytes.
    static constexpr int64_t kMaxHeaderLength = 100 * 1024 * 1024;

    static std::unique_ptr<SafeTensorsFile> open(const QString& path, QString* errorDescription);

    // Parses and validates the header of a complete file held in memory.
    static std::optional<SafeTensorsHeader> parseHeader(const uchar* bytes, int64_t size,
                                                        QString* errorDescription);

    ~SafeTensorsFile();
    SafeTensorsFile(const SafeTensorsFile&) = delete;
    SafeTensorsFile& operator=(const SafeTensorsFile&) = delete;

    QString path() const { return m_file.fileName(); }
    const TensorView* find(const QString& name) const;
    QStringList names() const;
    int64_t fileSize() const { return m_size; }

private:
    SafeTensorsFile() = default;

    QFile m_file;
    const uchar* m_bytes = nullptr;
    int64_t m_size = 0;
    QHash<QString, TensorView> m_tensors;
};
