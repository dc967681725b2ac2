#include "app/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>

#include "platform/files/PrivateFiles.h"

namespace {

constexpr int kAskTimeoutMs = 500;
const QByteArray kComeForward("come-forward\n");
// Another start makes its lock file and writes it at once: a lock that is
// still unreadable after this long was never finished (a power cut).
constexpr qint64 kUnfinishedLockMs = 1000;
constexpr int kRetryMs = 50;
constexpr int kAttempts = 40;
constexpr qint64 kLongestLock = 4096;

// What QLockFile writes into a lock: its process, program, computer, and the
// computer's and the boot's ids, one a line.
struct LockHolder {
    qint64 pid = 0;
    QString program;
    QString host;
    QByteArray hostId;
    QByteArray bootId;
};

std::optional<LockHolder> parseLock(const QByteArray& contents) {
    const QList<QByteArray> lines = contents.split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return LockHolder{pid, QString::fromUtf8(lines.value(1)), QString::fromUtf8(lines.value(2)),
                      lines.value(3), lines.value(4)};
}

// The file name of a process's program; empty when it cannot be read.
QString programOf(qint64 pid) {
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    target.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(target).fileName();
}

bool differs(const QByteArray& recorded, const QByteArray& here) {
    return !recorded.isEmpty() && !here.isEmpty() && recorded != here;
}

QByteArray readLock(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(kLongestLock) : QByteArray();
}

// Why a lock file could not be made, in words the user can act on; empty
// when nothing tells.
QString lockFailureReason(QLockFile::LockError error, const QString& folder) {
    if (error == QLockFile::PermissionError)
        return QStringLiteral("目录不可写入");
    const QStorageInfo disk(folder);
    if (disk.isValid() && disk.bytesAvailable() < kLongestLock)
        return QStringLiteral("磁盘空间已满");
    return {};
}

bool isFresh(const QString& path) {
    const QDateTime written = QFileInfo(path).lastModified();
    return written.isValid() &&
           std::abs(written.msecsTo(QDateTime::currentDateTime())) < kUnfinishedLockMs;
}

// The locks this process holds, by path: a std::exit() (a refused start)
// runs no destructor, so they are let go here. Plain unlink(): Qt may
// already be torn down when exit handlers run.
std::mutex s_heldMutex;
std::map<const QLockFile*, std::string>* s_held = nullptr;

void releaseHeldLocks() {
    const std::lock_guard guard(s_heldMutex);
    if (!s_held)
        return;
    for (const auto& [lock, path] : *s_held)
        ::unlink(path.c_str());
    s_held->clear();
}

void rememberHeld(const QLockFile* lock) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        s_held = new std::map<const QLockFile*, std::string>; // outlives every static
        std::atexit(releaseHeldLocks);
    });
    const std::lock_guard guard(s_heldMutex);
    (*s_held)[lock] = QFile::encodeName(lock->fileName()).toStdString();
}

void forgetHeld(const QLockFile* lock) {
    const std::lock_guard guard(s_heldMutex);
    if (s_held)
        s_held->erase(lock);
}

} // namespace

SingleInstance::SingleInstance(const QString& storePath, QObject* parent)
    : QObject(parent), m_lock(storePath + QStringLiteral(".lock")) {
    // Its age never makes a lock stale: only whether its holder runs.
    m_lock.setStaleLockTime(0);
    // Socket paths are short; the store's path names the socket through a hash.
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(storePath).absoluteFilePath().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    m_serverName = QStringLiteral("quillmere-") + QString::fromLatin1(hash);
}

SingleInstance::~SingleInstance() {
    forgetHeld(&m_lock);
}

SingleInstance::Result SingleInstance::acquire() {
    const QString path = m_lock.fileName();
    PrivateFiles::makeFolder(QFileInfo(path).absolutePath());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (m_lock.tryLock(0)) {
            PrivateFiles::restrict(path);
            rememberHeld(&m_lock);
            listen();
            return Result::Acquired;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("无法创建锁文件 “%1”").arg(path);
            const QString reason =
                lockFailureReason(m_lock.error(), QFileInfo(path).absolutePath());
            if (!reason.isEmpty())
                m_error += QStringLiteral(": ") + reason;
            return Result::Failed;
        }
        if (runningCopyAnswers())
            return Result::HeldByAnother;
        const QByteArray contents = readLock(path);
        if (!parseLock(contents) && isFresh(path)) {
            QThread::msleep(kRetryMs); // another start is writing it right now
            continue;
        }
        switch (takeOver(contents)) {
        case TakeOver::Removed:
            break;
        case TakeOver::Held:
            return Result::HeldByAnother;
        case TakeOver::Failed:
            return Result::Failed;
        }
    }
    // Other starts kept taking it first: one of them runs.
    return Result::HeldByAnother;
}

bool SingleInstance::runningCopyAnswers() const {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    return socket.waitForConnected(kAskTimeoutMs);
}

// A live Quillmere process on this computer (since its last start) is named
// by the lock.
bool SingleInstance::holderRunsHere(const QByteArray& contents) const {
    const std::optional<LockHolder> holder = parseLock(contents);
    if (!holder)
        return false;
    if (!holder->host.isEmpty() && holder->host != QSysInfo::machineHostName())
        return false;
    if (differs(holder->hostId, QSysInfo::machineUniqueId()) ||
        differs(holder->bootId, QSysInfo::bootUniqueId()))
        return false;
    const qint64 self = QCoreApplication::applicationPid();
    if (holder->pid == self)
        return true;
    if (::kill(pid_t(holder->pid), 0) != 0 && errno == ESRCH)
        return false;
    return programOf(holder->pid) == programOf(self);
}

// Removes a lock whose holder does not run. A running holder keeps its lock
// file flock()ed, which settles it wherever the file system has such locks
// (a lock copied with its folder is held by nobody, whatever it names);
// elsewhere the process it names must be a live Quillmere here.
SingleInstance::TakeOver SingleInstance::takeOver(const QByteArray& contents) {
    const QString name = m_lock.fileName();
    const QByteArray path = QFile::encodeName(name);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return TakeOver::Removed; // gone already
        m_error = QStringLiteral("无法读取锁文件 “%1”: %2")
                      .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return TakeOver::Failed;
    }
    TakeOver result = TakeOver::Removed;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && (errno == EWOULDBLOCK || holderRunsHere(contents))) {
        result = TakeOver::Held;
    } else if (readLock(name) == contents && ::unlink(path.constData()) != 0 && errno != ENOENT) {
        // Unchanged since it was judged: not a lock another start made meanwhile.
        m_error = QStringLiteral("无法移除锁文件 “%1”: %2")
                      .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        result = TakeOver::Failed;
    }
    ::close(fd);
    return result;
}

// Bringing the window forward is a courtesy: when the socket cannot be made
// the lock still keeps a second copy away.
void SingleInstance::listen() {
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a crashed copy; holding the lock, nobody else uses it.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        m_server.reset();
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kComeForward.trimmed()))
                    emit comeForwardRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::askRunningCopyToComeForward() {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kAskTimeoutMs))
        return false;
    socket.write(kComeForward);
    return socket.waitForBytesWritten(kAskTimeoutMs);
}
