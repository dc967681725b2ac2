#pragma once

#include <QDateTime>
#include <QString>

// Where exported files go: a private folder (owner-only access) named
// "Exports" under the app's cache location. Exports outlive the app, so 打开
// and 在文件夹中显示 still find them after it quits; old ones are cleared
// at the next start, never while the app runs.
namespace ExportDirectory {

// How long an export is kept.
constexpr int kKeepDays = 7;

// The folder, made (owner-only) when missing.
QString path();
// path() + "/" + fileName when `fileName` is one plain file-name component
// (Paths::isPlainFileName); an empty string otherwise.
QString filePath(const QString& fileName);
// Removes the files of the folder last changed more than `days` days before
// `now`; returns how many went. Run once at start, before anything exports.
int removeOlderThan(int days = kKeepDays, const QDateTime& now = QDateTime::currentDateTimeUtc());
// Removes the render folders of PDF exports (".render-" and a UUID) made
// before `before`: a crash during an export leaves one behind, holding the
// whole journal as HTML. A link of that name is not followed. Returns how
// many went.
int removeRenderLeftovers(const QDateTime& before);

} // namespace ExportDirectory
