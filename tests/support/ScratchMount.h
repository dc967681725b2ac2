#pragma once

#include <QString>
#include <QTemporaryDir>

// A small tmpfs of its own, for tests of full and read-only disks. Mounting
// needs root; without it isMounted() is false and the caller skips or falls
// back (RLIMIT_FSIZE for a full disk).
class ScratchMount {
public:
    explicit ScratchMount(qint64 bytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    bool remountReadOnly();
    // Fills the disk to the last byte with a file of its own.
    bool fill();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
