#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>

// Where the API key is kept: the system keyring, through KeychainHelper. The
// stored key is read in the background; while the keyring has not answered,
// what is known stands in (a key of older versions, kept in user defaults, or
// nothing). A keyring that has not answered within a few seconds counts as out
// of reach until it does. Keys are written without blocking, one write at a
// time, and only when they differ from what the keyring holds as far as this
// process knows (a key that could not be read is never overwritten by an
// unchanged one). message() says in Chinese when the key cannot be kept.
class ApiKeyStorage : public QObject {
    Q_OBJECT
public:
    explicit ApiKeyStorage(QObject* parent = nullptr);

    // Starts reading the stored key and returns what is known now: the key
    // an older version kept in user defaults, or the empty text. A key found
    // later comes with keyLoaded().
    QString startReading();
    bool isReading() const { return m_reading; }

    // Asks for `key` to be what the keyring holds. While the keyring is being
    // read only a key the user typed may be asked for; it waits for the
    // answer and then wins over the stored key, unless it is empty.
    void write(const QString& key);
    bool isWriting() const { return m_writing; }
    // At quit: waits for a write under way, when the keyring has answered
    // this process before (one out of reach is not waited for).
    void finishWriting();

    // What the settings screens say about the keyring; empty when all is well.
    QString message() const;

signals:
    // The keyring answered the read with this stored key.
    void keyLoaded(const QString& key);
    void messageChanged();
    // The read ended (answered, failed or out of time) or a write ended.
    void readEnded();
    void writeFinished();

private:
    void takeReadAnswer(bool failed, const std::optional<QString>& value, const QString& error);
    void readTimedOut();
    void writeWanted();
    void dropEmptyWantedKey();
    void writeDone(bool ok, const QString& error);
    void setFailures(const QString& readFailure, const QString& writeFailure);

    QTimer m_readLimit;
    bool m_reading = false;
    bool m_answered = false; // the keyring has answered this process once
    bool m_writing = false;
    bool m_keyAskedFor = false; // a write has been started
    // What was known before the keyring answered (the key of older versions).
    QString m_provisionalKey;
    // The key the keyring holds as far as this process knows: read at start,
    // or last asked for (a failed write is not retried until the key changes).
    QString m_keyInKeychain;
    // The latest key asked for and not yet handed to the keyring.
    std::optional<QString> m_wanted;
    QString m_readFailure;
    QString m_writeFailure;
};
