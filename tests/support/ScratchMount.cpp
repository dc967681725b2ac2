#include "ScratchMount.h"

#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

ScratchMount::ScratchMount(qint64 bytes) {
    if (!m_dir.isValid() || ::geteuid() != 0)
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                        options.constData()) == 0;
}

ScratchMount::~ScratchMount() {
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool ScratchMount::remountReadOnly() {
    return m_mounted && ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr,
                                MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool ScratchMount::fill() {
    QFile file(m_dir.path() + QStringLiteral("/filler"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (file.write(block) == block.size()) {
    }
    // The last partial block, byte by byte.
    while (file.write("f", 1) == 1) {
    }
    return true;
}
