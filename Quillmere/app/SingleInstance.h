#pragma once

#include <memory>

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One running copy of the app per store: a lock file beside the store, held
// for the whole run, and a local socket through which a later start asks the
// running copy to bring its window forward. A lock keeps a later start out
// only while a copy that holds it runs: one that answers on the socket, or
// that keeps the lock file's own file lock (where the file system has none,
// a live Quillmere process on this computer that the lock names). Any other
// lock (left by a crash, a power cut, or a copy on another computer whose
// folder was brought here) is taken over. A lock taken is let go on every
// way out of the process but a kill, which the next start handles as above.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& storePath, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Result {
        Acquired,      // this copy may open the store
        HeldByAnother, // a running copy has it open
        Failed,        // the lock file cannot be made (errorDescription())
    };
    Result acquire();
    QString errorDescription() const { return m_error; }
    QString lockFilePath() const { return m_lock.fileName(); }

    // From a copy that was refused: asks the running one to come forward.
    // True when it took the request.
    bool askRunningCopyToComeForward();

signals:
    // Another start asked this copy to show its window.
    void comeForwardRequested();

private:
    enum class TakeOver { Removed, Held, Failed };

    void listen();
    bool runningCopyAnswers() const;
    bool holderRunsHere(const QByteArray& contents) const;
    TakeOver takeOver(const QByteArray& contents);

    QLockFile m_lock;
    QString m_serverName;
    std::unique_ptr<QLocalServer> m_server;
    QString m_error;
};
