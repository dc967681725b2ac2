#pragma once

#include <QDateTime>
#include <QString>

// Where exported files go: a private folder (owner-only access) named
// "Exports" under the app's cache location. Nothing here deletes an export:
// they outlive the app, so 打开 and 在文件夹中显示 still find them after it
// quits and at any later start.
namespace ExportDirectory {

// The folder, made (owner-only) when missing.
QString path();
// path() + "/" + fileName when `fileName` is one plain file-name component
// (Paths::isPlainFileName); an empty string otherwise.
QString filePath(const QString& fileName);
// Removes the render folders of PDF exports (".render-" and a UUID) made
// before `before`: a crash during an export leaves one behind, holding the
// whole journal as HTML. A link of that name is not followed. Returns how
// many went.
int removeRenderLeftovers(const QDateTime& before);

} // namespace ExportDirectory
