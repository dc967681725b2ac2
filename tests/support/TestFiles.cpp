/*
 * Whole-file helpers for tests, plus a guard that changes the process umask and puts the previous
 * one back when destroyed.
 */
#include "TestFiles.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestFiles {

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

int modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type but keeps the set-id and sticky bits beside the usual nine.
    return int(info.st_mode & 07777);
}

UsualUmask::UsualUmask() : m_previous(::umask(022)) {}

UsualUmask::~UsualUmask() {
    ::umask(m_previous);
}

} // namespace TestFiles
