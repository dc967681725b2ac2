#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing whole files in tests.
namespace TestFiles {

// The file's bytes; empty when it cannot be read.
QByteArray read(const QString& path);
// Writes the bytes (making missing parent folders) and returns the path.
QString write(const QString& path, const QByteArray& bytes);

} // namespace TestFiles
