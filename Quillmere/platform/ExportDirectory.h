#pragma once

#include <QString>

// Where exported files go: a private folder (mode 0700) inside the temporary
// directory, made once per process and removed when the process ends.
namespace ExportDirectory {

QString path();
// path() + "/" + fileName when `fileName` is one plain file-name component
// (Paths::isPlainFileName); an empty string otherwise.
QString filePath(const QString& fileName);

} // namespace ExportDirectory
