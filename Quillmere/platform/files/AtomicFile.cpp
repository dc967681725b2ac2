/*
 * Replaces whole files: the bytes go to a temporary file beside the target, are flushed, and the
 * file is then renamed over the target. write() and writeMany() both run startWriting, fdatasync,
 * finishWriting and syncFolder in that order; renaming before the flush could leave the target's
 * name on incomplete data after a crash. A Pending carries the descriptor, the names and the error
 * of one file from step to step, and a non-zero error makes the later steps pass it by.
 */
#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

QString describe(const QString& path, int error) {
    return QStringLiteral("无法写入文件 “%1”: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// Writes every byte; a write that stops short (a full disk) is a failure.
bool writeFully(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // One call asks for at most 1 GiB, so 2.5 GiB takes at least three rounds.
        const ssize_t written = ::write(fd, next, size_t(std::min<qsizetype>(left, 1 << 30)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return sets no errno, so one is supplied for the caller to report.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// A file being written under a temporary name beside its target.
struct Pending {
    QByteArray target;
    QByteArray temporary;
    int fd = -1;
    int error = 0;

    // Closing and unlinking may change errno, so callers store it in `error` first.
    void discard() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        temporary.clear();
    }
};

const QByteArray kTemporaryMark(".tmp");

// Creates the temporary file and writes the bytes; nothing is flushed yet.
Pending startWriting(const QString& path, const QByteArray& data, Access access) {
    Pending pending;
    pending.target = QFile::encodeName(path);
    // The umask still takes bits away from 0666.
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
    // O_EXCL refuses a name already in use, and another random number is tried, up to 16 times;
    // other errors end the loop at once.
    for (int attempt = 0; attempt < 16 && pending.fd < 0; ++attempt) {
        pending.temporary = pending.target + kTemporaryMark +
                            QByteArray::number(QRandomGenerator::global()->generate(), 16);
        pending.fd =
            ::open(pending.temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (pending.fd < 0 && errno != EEXIST)
            break;
    }
    if (pending.fd < 0) {
        pending.error = errno;
        // No file was created under this name, so it must not stay where discard() could unlink
        // it.
        pending.temporary.clear();
        return pending;
    }
    // A replaced file keeps its permissions, unless it must be private.
    struct stat existing {};
    if (access == Access::Usual && ::stat(pending.target.constData(), &existing) == 0)
        ::fchmod(pending.fd, existing.st_mode & 07777);
    if (!writeFully(pending.fd, data)) {
        pending.error = errno;
        pending.discard();
    }
    return pending;
}

// Closes (checked: some file systems report errors only here) and renames.
void finishWriting(Pending& pending) {
    if (pending.error)
        return;
    // The descriptor is given up before close(), so discard() cannot close the same number again
    // after another thread has been handed it.
    const int fd = std::exchange(pending.fd, -1);
    if (::close(fd) != 0 ||
        ::rename(pending.temporary.constData(), pending.target.constData()) != 0) {
        pending.error = errno;
        pending.discard();
        return;
    }
    pending.temporary.clear();
}

// Makes the renames themselves durable.
int syncFolder(const QString& path) {
    // A rename changes the folder, not the file, so flushing the file alone does not cover it.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

bool write(const QString& path, const QByteArray& data, QString* errorDescription, Access access) {
    Pending pending = startWriting(path, data, access);
    if (!pending.error && ::fdatasync(pending.fd) != 0) {
        pending.error = errno;
        pending.discard();
    }
    finishWriting(pending);
    if (!pending.error)
        pending.error = syncFolder(path);
    if (pending.error && errorDescription)
        *errorDescription = describe(path, pending.error);
    return pending.error == 0;
}

// A file that fails does not stop the others. With the same path given twice, the later item wins,
// as the renames run in list order.
QList<QString> writeMany(const QList<Item>& items, Access access) {
    std::vector<Pending> pending;
    pending.reserve(size_t(items.size()));
    for (const Item& item : items)
        pending.push_back(startWriting(item.path, item.data, access));
    // Writing back starts for every file at once; each flush then mostly
    // waits for what is already under way.
    for (const Pending& file : pending) {
        // Offset 0 and length 0 cover the whole file. The result is not checked because the
        // fdatasync below is what decides.
        if (!file.error)
            ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (Pending& file : pending) {
        if (!file.error && ::fdatasync(file.fd) != 0) {
            file.error = errno;
            file.discard();
        }
    }
    QList<QString> errors;
    for (qsizetype i = 0; i < items.size(); ++i) {
        finishWriting(pending[size_t(i)]);
    }
    int folderError = 0;
    // Just the first item's folder is flushed, hence the rule that the items share one.
    if (!items.isEmpty())
        folderError = syncFolder(items.first().path);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A file's own error comes first; a folder error is reported for each of the others,
        // though their renames took place.
        const int error = pending[size_t(i)].error ? pending[size_t(i)].error : folderError;
        errors.append(error ? describe(items[i].path, error) : QString());
    }
    return errors;
}

QString temporaryFileTarget(const QString& fileName) {
    // The mark and the random number, in lower-case hexadecimal, as
    // startWriting names them.
    const qsizetype mark = fileName.lastIndexOf(QLatin1String(kTemporaryMark));
    // Not found is -1, and 0 would leave an empty target name. With "b.tmp1.tmp2f" the last mark
    // is at 6, so the target is "b.tmp1".
    if (mark <= 0)
        return {};
    const QStringView number = QStringView(fileName).mid(mark + kTemporaryMark.size());
    // A 32-bit number has at most 8 hexadecimal digits.
    if (number.isEmpty() || number.size() > 8)
        return {};
    for (const QChar c : number) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return {};
    }
    return fileName.left(mark);
}

} // namespace AtomicFile
