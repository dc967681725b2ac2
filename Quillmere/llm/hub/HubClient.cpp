#include "llm/hub/HubClient.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include "llm/hub/HubDownload.h"

namespace {

// The app's cache folder; the models live under it.
QString cachesDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

const QString kPublicHub = QStringLiteral("https://huggingface.co");

bool isSafeComponent(QStringView component) {
    if (component.isEmpty() || component.size() > 255 || component.startsWith(QLatin1Char('.')) ||
        component.endsWith(QLatin1String(".part")))
        return false;
    for (const QChar c : component) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('\\') ||
            c == QLatin1Char(':'))
            return false;
    }
    return true;
}

} // namespace

HubClient::HubClient(QObject* parent) : QObject(parent), m_endpoint(defaultEndpoint()) {}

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

bool HubClient::isValidRepositoryId(const QString& id) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,95}/[A-Za-z0-9][A-Za-z0-9._-]{0,95}$)"));
    return pattern.match(id).hasMatch() && !id.contains(QLatin1String(".."));
}

bool HubClient::isSafeFilePath(const QString& path) {
    if (path.isEmpty() || path.size() > 1024)
        return false;
    const QList<QStringView> components = QStringView(path).split(QLatin1Char('/'));
    if (components.size() > 8)
        return false;
    return std::all_of(components.begin(), components.end(), isSafeComponent);
}

bool HubClient::isModelFile(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.endsWith(QLatin1String(".safetensors")) || name.endsWith(QLatin1String(".json")) ||
           name == QLatin1String("tokenizer.model") || name.endsWith(QLatin1String(".tiktoken"));
}

QString HubClient::modelsDirectory() {
    return cachesDirectory() + QStringLiteral("/models");
}

QString HubClient::modelDirectory(const QString& repositoryId) {
    // Without a cache folder the path would start at the file system's root.
    if (!isValidRepositoryId(repositoryId) || cachesDirectory().isEmpty())
        return {};
    return modelsDirectory() + QLatin1Char('/') + repositoryId;
}

QStringList HubClient::modelsOnDisk() {
    QStringList ids;
    const QDir models(modelsDirectory());
    for (const QString& owner : models.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        for (const QString& name : QDir(models.filePath(owner))
                                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString id = owner + QLatin1Char('/') + name;
            if (isValidRepositoryId(id))
                ids << id;
        }
    }
    return ids;
}

qint64 HubClient::sizeOnDisk(const QString& repositoryId) {
    const QString directory = modelDirectory(repositoryId);
    if (directory.isEmpty() || QFileInfo(directory).isSymLink())
        return 0;
    qint64 bytes = 0;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

HubDownload* HubClient::download(const QString& repositoryId) {
    if (HubDownload* running = m_running.value(repositoryId))
        return running;
    auto* job = new HubDownload(m_network, m_endpoint, m_transferTimeoutMs, repositoryId, this);
    if (isValidRepositoryId(repositoryId))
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
    const QString directory = modelDirectory(repositoryId);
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
