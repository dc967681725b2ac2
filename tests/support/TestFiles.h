#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

// Reading and writing whole files in tests.
namespace TestFiles {

// The file's bytes; empty when it cannot be read.
QByteArray read(const QString& path);
// Writes the bytes (making missing parent folders) and returns the path.
QString write(const QString& path, const QByteArray& bytes);
// The permission bits of a file or folder itself (a link is not followed);
// -1 when there is nothing there.
int modeOf(const QString& path);

// While it lives, new files and folders get the permissions most desktops
// give (umask 022: readable by everyone), whatever the test runner set.
class UsualUmask {
public:
    UsualUmask();
    ~UsualUmask();
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace TestFiles
