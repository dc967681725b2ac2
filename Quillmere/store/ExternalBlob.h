#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// Reference to bytes the store keeps in a file of their own. Reading a blob
// whose file is missing gives empty bytes.
class ExternalBlob {
public:
    ExternalBlob() = default;
    explicit ExternalBlob(QString path) : m_path(std::move(path)) {}

    bool isNull() const { return m_path.isEmpty(); }
    QString path() const { return m_path; }
    QByteArray read() const;

private:
    QString m_path;
};

Q_DECLARE_METATYPE(ExternalBlob)
