#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

namespace {

constexpr int kAskTimeoutMs = 500;
const QByteArray kComeForward("come-forward\n");

} // namespace

SingleInstance::SingleInstance(const QString& storePath, QObject* parent)
    : QObject(parent), m_lock(storePath + QStringLiteral(".lock")) {
    // Held for the whole run: only a dead owner makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
    // Socket paths are short; the store's path names the socket through a hash.
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(storePath).absoluteFilePath().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    m_serverName = QStringLiteral("quillmere-") + QString::fromLatin1(hash);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Result SingleInstance::acquire() {
    QDir().mkpath(QFileInfo(m_lock.fileName()).absolutePath());
    if (m_lock.tryLock(0)) {
        listen();
        return Result::Acquired;
    }
    if (m_lock.error() == QLockFile::LockFailedError)
        return Result::HeldByAnother;
    m_error = QStringLiteral("无法创建锁文件 “%1”").arg(m_lock.fileName());
    return Result::Failed;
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
