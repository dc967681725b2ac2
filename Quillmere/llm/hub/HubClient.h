#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class HubDownload;

// Client of the public model hub: lists a repository's files at revision
// "main" and downloads the ones a model needs into
// <Caches>/models/<owner>/<name>/. Repository ids and listed file names are
// checked so that nothing is ever written or deleted outside that folder.
// Lives on, and must be used from, the thread that owns it.
class HubClient : public QObject {
    Q_OBJECT
public:
    explicit HubClient(QObject* parent = nullptr);
    ~HubClient() override;

    // HF_ENDPOINT when set (as the hub's own tools read it), else
    // https://huggingface.co.
    static QUrl defaultEndpoint();
    QUrl endpoint() const { return m_endpoint; }
    void setEndpoint(const QUrl& endpoint) { m_endpoint = endpoint; }

    // Longest silence of the server during a request before it fails.
    int transferTimeout() const { return m_transferTimeoutMs; }
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

    // "owner/name", each part letters, digits, '.', '_', '-', starting with a
    // letter or digit, no "..".
    static bool isValidRepositoryId(const QString& id);
    // A relative path of safe components ("config.json", "sub/a.json"): none
    // empty, ".", "..", hidden or ending in ".part"; no backslash, colon or
    // control character.
    static bool isSafeFilePath(const QString& path);
    // Whether a model needs the file: weights, JSON files, tokenizer files.
    static bool isModelFile(const QString& path);

    static QString modelsDirectory();                           // <Caches>/models
    static QString modelDirectory(const QString& repositoryId); // empty for an invalid id
    // The repositories with a folder under modelsDirectory(), whole or not.
    static QStringList modelsOnDisk();
    // Bytes of the files in a repository's folder (0 when it has none).
    static qint64 sizeOnDisk(const QString& repositoryId);

    // Starts downloading what is missing of `repositoryId` (or returns the
    // download of it that is already running). The download reports through
    // its signals, always after this returns, and is deleted once it has
    // emitted finished().
    HubDownload* download(const QString& repositoryId);

    // Stops a running download of the repository and deletes its folder, and
    // only that. False for an invalid id or when the folder could not be
    // removed.
    bool removeModel(const QString& repositoryId);

private:
    QNetworkAccessManager m_network;
    QUrl m_endpoint;
    int m_transferTimeoutMs = 60000;
    QHash<QString, QPointer<HubDownload>> m_running;
};
