#pragma once

#include <optional>

#include <QByteArray>
#include <QMetaType>
#include <QString>

// Reference to bytes the store keeps in a file of their own.
class ExternalBlob {
public:
    ExternalBlob() = default;
    explicit ExternalBlob(QString path) : m_path(std::move(path)) {}

    bool isNull() const { return m_path.isEmpty(); }
    QString path() const { return m_path; }
    // The bytes: empty for a null blob, none when the file cannot be read
    // whole (the reason goes into `errorDescription`).
    std::optional<QByteArray> read(QString* errorDescription = nullptr) const;

private:
    QString m_path;
};

Q_DECLARE_METATYPE(ExternalBlob)
