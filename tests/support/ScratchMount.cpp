/*
 * Mounts a tmpfs of a given size, lets a test fill it or make it read-only, and detaches it on
 * destruction. m_mounted is set only by a successful mount here, and it guards both the remount
 * and the unmount.
 */
#include "ScratchMount.h"

#include <algorithm>

#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

ScratchMount::ScratchMount(qint64 bytes) : ScratchMount(bytes, QString()) {}

ScratchMount::ScratchMount(qint64 bytes, const QString& at) : m_path(at) {
    if (m_path.isEmpty()) {
        // Without a temporary folder the path stays empty and nothing is mounted.
        if (!m_dir.isValid())
            return;
        m_path = m_dir.path();
    }
    if (::geteuid() != 0)
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0,
                        options.constData()) == 0;
}

ScratchMount::~ScratchMount() {
    // A lazy detach works even while files on it are open. It runs before m_dir is destroyed, so
    // the temporary folder is then an ordinary one to delete.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool ScratchMount::remountReadOnly() {
    return m_mounted && ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr,
                                MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool ScratchMount::fill(qint64 leaving) {
    QFile file(m_path + QStringLiteral("/filler"));
    // Unbuffered, so a full disk shows at once as a short write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (file.write(block) == block.size()) {
    }
    // The last partial block, byte by byte.
    while (file.write("f", 1) == 1) {
    }
    return leaving <= 0 || file.resize(std::max<qint64>(0, file.size() - leaving));
}
