#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "llm/hub/ModelFolders.h"

class HubDownload;

// Client of the public model hub: lists a repository's files at revision
// "main" and downloads the ones a model needs into its folder of `folders`
// (ModelFolders, whose checks keep everything inside it). Lives on, and must
// be used from, the thread that owns it.
class HubClient : public QObject {
    Q_OBJECT
public:
    explicit HubClient(ModelFolders folders, QObject* parent = nullptr);
    ~HubClient() override;

    const ModelFolders& folders() const { return m_folders; }

    // HF_ENDPOINT when set (as the hub's own tools read it), else
    // https://huggingface.co.
    static QUrl defaultEndpoint();
    QUrl endpoint() const { return m_endpoint; }
    void setEndpoint(const QUrl& endpoint) { m_endpoint = endpoint; }

    // Longest silence of the server during a request before it fails.
    int transferTimeout() const { return m_transferTimeoutMs; }
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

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
    ModelFolders m_folders;
    QNetworkAccessManager m_network;
    QUrl m_endpoint;
    int m_transferTimeoutMs = 60000;
    QHash<QString, QPointer<HubDownload>> m_running;
};
