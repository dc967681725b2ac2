#pragma once

#include <QString>

// The folders a file dialog opens in: where the user keeps such files, and
// always one that exists, so a dialog never starts in the folder the
// process happens to run in.
namespace UserFolders {

// Photos to pick: the user's Pictures folder, else their home.
QString pictures();
// Files to save: the user's Documents folder, else their home.
QString documents();

} // namespace UserFolders
