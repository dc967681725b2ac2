#include "llm/hub/HubClient.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "llm/hub/HubDownload.h"

namespace {

const QString kPublicHub = QStringLiteral("https://huggingface.co");

} // namespace

HubClient::HubClient(ModelFolders folders, QObject* parent)
    : QObject(parent), m_folders(std::move(folders)), m_endpoint(defaultEndpoint()) {}

// Downloads go before the network manager they use; they end quietly.
HubClient::~HubClient() {
    qDeleteAll(findChildren<HubDownload*>(Qt::FindDirectChildrenOnly));
}

QUrl HubClient::defaultEndpoint() {
    QString endpoint = qEnvironmentVariable("HF_ENDPOINT").trimmed();
    if (endpoint.isEmpty())
        endpoint = kPublicHub;
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    return QUrl(endpoint);
}

HubDownload* HubClient::download(const QString& repositoryId) {
    if (HubDownload* running = m_running.value(repositoryId))
        return running;
    auto* job = new HubDownload(m_network, m_endpoint, m_transferTimeoutMs, repositoryId,
                                m_folders.modelDirectory(repositoryId), this);
    if (ModelFolders::isValidRepositoryId(repositoryId))
        m_running.insert(repositoryId, job);
    connect(job, &HubDownload::finished, this, [this, job] {
        if (m_running.value(job->repositoryId()) == job)
            m_running.remove(job->repositoryId());
        job->deleteLater();
    });
    QTimer::singleShot(0, job, &HubDownload::start);
    return job;
}

bool HubClient::removeModel(const QString& repositoryId) {
    const QString directory = m_folders.modelDirectory(repositoryId);
    if (directory.isEmpty())
        return false;
    // A download asked for after this starts afresh, even in the same turn
    // of the event loop, before the cancelled one has ended.
    if (HubDownload* running = m_running.take(repositoryId))
        running->cancel();
    const QFileInfo info(directory);
    // A link is removed as a link: its target is none of ours.
    if (info.isSymLink())
        return QFile::remove(directory);
    if (!info.exists())
        return true;
    return QDir(directory).removeRecursively();
}
