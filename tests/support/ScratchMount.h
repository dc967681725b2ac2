#pragma once

#include <QString>
#include <QTemporaryDir>

// A small tmpfs of its own, for tests of full and read-only disks. Mounting
// needs root; without it isMounted() is false and the caller skips or falls
// back (RLIMIT_FSIZE for a full disk).
class ScratchMount {
public:
    explicit ScratchMount(qint64 bytes);
    // Mounted over the folder `at` (which must exist), hiding what it holds
    // until the mount goes.
    ScratchMount(qint64 bytes, const QString& at);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_path; }
    bool remountReadOnly();
    // Fills the disk to the last byte with a file of its own, or all but
    // `leaving` bytes.
    bool fill(qint64 leaving = 0);

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
};
