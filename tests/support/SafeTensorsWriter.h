#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>

// Test-side writer of the .safetensors format (independent of the reader it
// tests): 8-byte little-endian header length, JSON header padded with spaces
// to a multiple of 8, then the tensors' bytes in order.
class SafeTensorsWriter {
public:
    void add(const QString& name, const QString& dtype, const std::vector<int64_t>& shape,
             const QByteArray& data);
    void setMetadata(const QString& key, const QString& value);

    QByteArray headerJson() const;
    QByteArray bytes() const;
    bool write(const QString& path) const;

    // Element encodings.
    static QByteArray f32(const std::vector<double>& values);
    static QByteArray f16(const std::vector<double>& values);
    static QByteArray bf16(const std::vector<double>& values);
    static QByteArray u32(const std::vector<uint32_t>& values);
    static QByteArray encode(const QString& dtype, const std::vector<double>& values);
    // Value a double takes once stored as `dtype` (F32, F16 or BF16).
    static double roundTo(const QString& dtype, double value);

private:
    struct Entry {
        QString name;
        QString dtype;
        std::vector<int64_t> shape;
        QByteArray data;
    };
    QList<Entry> m_entries;
    QList<QPair<QString, QString>> m_metadata;
};
