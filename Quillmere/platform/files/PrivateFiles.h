#pragma once

#include <QString>

// A journal is private: the folders the app keeps it in are its owner's
// alone (0700), and so are the files in them (0600). Links are never
// followed, so nothing outside the app's folders has its permissions changed.
namespace PrivateFiles {

// Makes `path` and any missing parent folders, each new one owner-only.
// True when `path` is a folder afterwards.
bool makeFolder(const QString& path);

// Takes group and other access away from `path` itself; a link, or nothing
// there, is left alone.
void restrict(const QString& path);

// restrict() for a folder and everything under it; the folder itself goes
// last, so an interrupted pass is done again at the next start.
void restrictTree(const QString& folder);

} // namespace PrivateFiles
