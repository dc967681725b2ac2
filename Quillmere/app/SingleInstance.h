#pragma once

#include <memory>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One running copy of the app per store: a lock file beside the store, held
// for the whole run (a lock left by a crashed copy is taken over), and a
// local socket through which a later start asks the running copy to bring
// its window forward.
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
    void listen();

    QLockFile m_lock;
    QString m_serverName;
    std::unique_ptr<QLocalServer> m_server;
    QString m_error;
};
