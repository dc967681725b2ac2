/*
 * Creates owner-only folders and takes group and other access away from what already exists.
 * restrictTree() opens the top folder and hands the descriptor to restrictContents(), which works
 * relative to open folders rather than by full path. Both it and restrict() end in
 * restrictEntry(), which decides by the file type the caller read without following links.
 */
#include "platform/files/PrivateFiles.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace PrivateFiles {

namespace {

constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;
constexpr mode_t kPrivateFolder = S_IRWXU;

// Only what is really there: a link is not followed (chmod would change what
// it points to).
void restrictEntry(int folder, const char* name, const struct stat& info) {
    // The mask 07777 drops the file type bits: 0644 becomes 0600 and 0755 becomes 0700. Entries
    // already private are not touched.
    if ((S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) && (info.st_mode & kOthersAccess))
        ::fchmodat(folder, name, info.st_mode & 07777 & ~kOthersAccess, 0);
}

// Deeper than any folder of ours: the walk stops there.
constexpr int kMaximumDepth = 16;

// Every entry of an open folder, its sub-folders first; entered through
// O_NOFOLLOW, so a folder swapped for a link meanwhile is not entered.
void restrictContents(int folder, int depth) {
    // On success the listing owns the descriptor and closedir() closes it; on failure it must be
    // closed here.
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    while (const dirent* item = ::readdir(listing)) {
        const char* name = item->d_name;
        // Following ".." would lead the walk out of the tree.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A folder at the depth limit is still restricted itself, but not entered.
        if (S_ISDIR(info.st_mode) && depth < kMaximumDepth) {
            const int sub =
                ::openat(::dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                restrictContents(sub, depth + 1);
        }
        restrictEntry(::dirfd(listing), name, info);
    }
    ::closedir(listing);
}

} // namespace

// A folder that already exists keeps its permissions.
bool makeFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    QStringList missing;
    // Collects parents first: for /a/b/c with just /a present the list is /a/b, /a/b/c.
    for (QString folder = absolute; !QFileInfo(folder).exists();
         folder = QFileInfo(folder).absolutePath()) {
        missing.prepend(folder);
        if (QFileInfo(folder).isRoot())
            break;
    }
    for (const QString& folder : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(folder);
        // Something else may have created the folder meanwhile; as EEXIST is also given for a
        // plain file, the last line checks again.
        if (::mkdir(native.constData(), kPrivateFolder) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(absolute).isDir();
}

void restrict(const QString& path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) == 0)
        restrictEntry(AT_FDCWD, native.constData(), info);
}

void restrictTree(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    const int opened = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        return;
    // Takes over the descriptor and closes it.
    restrictContents(opened, 0);
    restrict(folder);
}

} // namespace PrivateFiles
