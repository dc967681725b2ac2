#include "llm/hub/HubDownload.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStorageInfo>
#include <QThread>

#include "llm/ModelConfig.h"
#include "llm/gguf/GgufConversion.h"
#include "llm/gguf/GgufFile.h"
#include "llm/hub/HubErrorText.h"
#include "llm/hub/ModelFolders.h"

namespace {

// Written when every needed file is complete; lets a model load offline.
const QString kCompleteMarker = QStringLiteral(".download-complete.json");
const QString kConfigName = QStringLiteral("config.json");
constexpr qint64 kMaxConfigSize = 16 * 1024 * 1024;
constexpr qint64 kMaxListingSize = 32 * 1024 * 1024;
// JSON numbers are doubles: sizes beyond 2^53 bytes cannot be exact (nor real).
constexpr double kMaxFileSize = 9007199254740992.0;
// Room left on the disk beyond a download and its conversion.
constexpr qint64 kSpareBytes = 32 * 1024 * 1024;
// The GGUF's Q4_1 blocks take 20 bytes per 32 weights where the 4-bit
// groups take 18: the converted file is at most this much larger.
constexpr double kConvertedSizeRatio = 1.15;

// The weights the conversion replaces by model.gguf.
bool isWeightFile(const QString& path) {
    return path.endsWith(QLatin1String(".safetensors")) ||
           path == QLatin1String("model.safetensors.index.json");
}

// A model.gguf whose header reads back whole.
bool hasUsableGguf(const QString& directory) {
    return QFileInfo(GgufConversion::ggufPath(directory)).isFile() &&
           GgufFile::readHeader(GgufConversion::ggufPath(directory), nullptr) != nullptr;
}

QString sizeText(qint64 bytes) {
    return QLocale(QLocale::Chinese, QLocale::China).formattedDataSize(bytes, 1);
}

int httpStatus(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray percentEncodedPath(const QString& path) {
    QByteArrayList parts;
    for (const QString& component : path.split(QLatin1Char('/')))
        parts << QUrl::toPercentEncoding(component);
    return parts.join('/');
}

} // namespace

HubDownload::HubDownload(QNetworkAccessManager& network, const QUrl& endpoint,
                         int transferTimeoutMs, const QString& repositoryId,
                         const QString& directory, QObject* parent)
    : QObject(parent), m_network(network), m_endpoint(endpoint),
      m_transferTimeoutMs(transferTimeoutMs), m_repositoryId(repositoryId), m_directory(directory) {
}

HubDownload::~HubDownload() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // A conversion under way stops at its next piece and removes its file.
    if (m_conversion) {
        m_conversionCancellation->cancel();
        m_conversion->wait();
        delete m_conversion;
    }
}

void HubDownload::cancel() {
    if (m_finished)
        return;
    m_cancelled = true;
    if (m_reply)
        m_reply->abort(); // its finished() ends the download
    if (m_conversion)
        m_conversionCancellation->cancel(); // its result ends the download
}

QUrl HubDownload::urlFor(const QString& encodedPath) const {
    QString base = m_endpoint.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl::fromEncoded((base + encodedPath).toUtf8(), QUrl::StrictMode);
}

QString HubDownload::localPath(const QString& relativePath) const {
    return m_directory + QLatin1Char('/') + relativePath;
}

// Guards against links inside the model folder pointing elsewhere.
bool HubDownload::staysInside(const QString& path) const {
    const QString root = QFileInfo(m_directory).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !root.isEmpty() && (parent == root || parent.startsWith(root + QLatin1Char('/')));
}

void HubDownload::start() {
    m_wasComplete = !m_directory.isEmpty() &&
                    (QFileInfo::exists(localPath(kCompleteMarker)) || hasUsableGguf(m_directory));
    if (m_cancelled)
        return fail(QStringLiteral("下载已取消"));
    if (!ModelFolders::isValidRepositoryId(m_repositoryId))
        return fail(QStringLiteral("无效的模型仓库 ID: %1").arg(m_repositoryId));
    if (m_directory.isEmpty())
        return fail(QStringLiteral("无法确定模型的缓存文件夹"));
    const QString scheme = m_endpoint.scheme();
    if (!m_endpoint.isValid() || m_endpoint.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return fail(QStringLiteral("模型仓库地址无效: %1").arg(m_endpoint.toString()));

    QNetworkRequest request(
        urlFor(QStringLiteral("/api/models/%1/revision/main?blobs=true").arg(m_repositoryId)));
    // The listing never leaves the hub's own address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        if (m_reply->bytesAvailable() > kMaxListingSize) {
            m_fileError = QStringLiteral("模型文件列表过大");
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &HubDownload::listingFinished);
}

void HubDownload::listingFinished() {
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (m_cancelled)
        return fail(QStringLiteral("下载已取消"));
    if (!m_fileError.isEmpty())
        return failListing(m_fileError);
    const int status = httpStatus(reply);
    if (status == 0)
        return failListing(
            QStringLiteral("无法连接模型仓库: %1").arg(HubErrorText::network(*reply)));
    if (status == 401 || status == 404)
        return failListing(
            QStringLiteral("找不到模型仓库 %1 (HTTP %2)").arg(m_repositoryId).arg(status));
    if (status != 200 || reply->error() != QNetworkReply::NoError)
        return failListing(QStringLiteral("获取模型文件列表失败 (HTTP %1)").arg(status));
    if (!readListing(reply->readAll()))
        return;

    // Remember which folders are new, so a refused model leaves nothing behind.
    for (QString folder = m_directory; !QFileInfo::exists(folder);
         folder = QFileInfo(folder).path())
        m_createdFolders.prepend(folder);
    if (!QDir().mkpath(m_directory))
        return fail(QStringLiteral("无法创建模型文件夹: %1").arg(m_directory));
    // Weights already converted are not fetched again.
    const bool converted = hasUsableGguf(m_directory);
    for (File& file : m_files) {
        const QFileInfo info(localPath(file.path));
        file.done = (file.weights && converted) || (info.isFile() && !info.isSymLink() &&
                                                    (file.size < 0 || info.size() == file.size));
        const qint64 kept = QFileInfo(localPath(file.path) + QStringLiteral(".part")).size();
        file.received = file.done || (file.size >= 0 && kept > file.size) ? 0 : kept;
        if (file.weights && !converted)
            m_convert = true;
    }
    if (!std::all_of(m_files.begin(), m_files.end(), [](const File& f) { return f.done; }))
        QFile::remove(
            localPath(kCompleteMarker)); // the folder changes: whole again only at the end
    if (!checkDiskSpace())
        return;
    reportProgress(true);
    downloadNext();
}

// With every size known, a disk too small for the rest of the download and
// the conversion fails now rather than when it is full.
bool HubDownload::checkDiskSpace() {
    qint64 needed = kSpareBytes;
    qint64 weights = 0;
    for (const File& file : m_files) {
        if (file.size < 0)
            return true;
        if (!file.done)
            needed += file.size - file.received;
        if (file.weights)
            weights += file.size;
    }
    if (m_convert)
        needed += qint64(double(weights) * kConvertedSizeRatio);
    const QStorageInfo storage(m_directory);
    if (!storage.isValid() || storage.bytesAvailable() >= needed)
        return true;
    if (!m_createdFolders.isEmpty())
        discardFolder();
    fail(QStringLiteral("磁盘空间不足，需要 %1，可用 %2")
             .arg(sizeText(needed), sizeText(storage.bytesAvailable())));
    return false;
}

bool HubDownload::readListing(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonValue siblings = document.object().value(QStringLiteral("siblings"));
    if (!siblings.isArray()) {
        failListing(QStringLiteral("模型文件列表格式无效"));
        return false;
    }
    QSet<QString> seen;
    for (const QJsonValue& sibling : siblings.toArray()) {
        const QJsonValue name = sibling.toObject().value(QStringLiteral("rfilename"));
        if (!name.isString()) {
            failListing(QStringLiteral("模型文件列表格式无效"));
            return false;
        }
        const QString path = name.toString();
        if (!ModelFolders::isModelFile(path) || seen.contains(path))
            continue;
        // One bad name and nothing of this listing is trusted.
        if (!ModelFolders::isSafeFilePath(path)) {
            failListing(QStringLiteral("模型文件名不安全: %1").arg(path));
            return false;
        }
        seen.insert(path);
        File file;
        file.path = path;
        const QJsonObject object = sibling.toObject();
        QJsonValue size = object.value(QStringLiteral("size"));
        if (!size.isDouble())
            size = object.value(QStringLiteral("lfs")).toObject().value(QStringLiteral("size"));
        file.weights = isWeightFile(path);
        if (size.isDouble()) {
            // A size no file can have (1e94, a fraction, below zero) makes the
            // listing unusable; converting it to an integer would be undefined.
            const double number = size.toDouble();
            if (!(number >= 0 && number <= kMaxFileSize && number == std::floor(number))) {
                failListing(QStringLiteral("模型文件大小无效: %1").arg(path));
                return false;
            }
            file.size = qint64(number);
            if (file.size > (file.weights ? kMaxWeightFileSize : kMaxOtherFileSize)) {
                failListing(QStringLiteral("模型文件过大: %1").arg(path));
                return false;
            }
        }
        m_files.push_back(file);
    }
    if (m_files.empty()) {
        failListing(QStringLiteral("模型仓库 %1 中没有可下载的模型文件").arg(m_repositoryId));
        return false;
    }
    // config.json first: it says whether the model can run at all.
    const auto config = std::find_if(m_files.begin(), m_files.end(),
                                     [](const File& file) { return file.path == kConfigName; });
    if (config == m_files.end()) {
        fail(QStringLiteral("模型仓库 %1 中没有 config.json").arg(m_repositoryId));
        return false;
    }
    std::rotate(m_files.begin(), config, config + 1);
    return true;
}

// No usable listing (no answer, an error status, a captive portal's page):
// a model downloaded whole before still loads, only a missing one fails.
void HubDownload::failListing(const QString& text) {
    if (!finishOffline())
        fail(text);
}

bool HubDownload::finishOffline() {
    QFile marker(localPath(kCompleteMarker));
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray files =
        QJsonDocument::fromJson(marker.readAll()).object().value(QStringLiteral("files")).toArray();
    if (files.isEmpty())
        return false;
    // Weights an earlier version listed count as there once converted.
    const bool converted = hasUsableGguf(m_directory);
    for (const QJsonValue& file : files) {
        const QString path = file.toString();
        if (!ModelFolders::isSafeFilePath(path) ||
            !(QFileInfo(localPath(path)).isFile() || (converted && isWeightFile(path))))
            return false;
    }
    m_wasComplete = true;
    finishFiles();
    return true;
}

// Reads the downloaded config.json whole (type, dimensions, quantisation);
// a model that cannot run fails here, before any weights are fetched, and
// its folder goes.
bool HubDownload::checkConfig() {
    m_configChecked = true;
    QFile file(localPath(kConfigName));
    QString problem;
    if (!file.open(QIODevice::ReadOnly))
        problem = QStringLiteral("无法读取 config.json");
    else if (file.size() > kMaxConfigSize)
        problem = QStringLiteral("config.json 无效: 文件过大");
    else if (!ModelConfig::parse(file.readAll(), &problem))
        problem = problem.isEmpty() ? QStringLiteral("config.json 无效") : problem;
    else
        problem.clear();
    if (problem.isEmpty())
        return true;
    file.close();
    discardFolder();
    fail(problem);
    return false;
}

void HubDownload::discardFolder() {
    const QFileInfo info(m_directory);
    if (info.isSymLink())
        QFile::remove(m_directory); // a link is removed as a link
    else
        QDir(m_directory).removeRecursively();
    // Parent folders this download made, if nothing else is in them now.
    for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it) {
        if (*it != m_directory)
            QDir().rmdir(*it);
    }
}

void HubDownload::downloadNext() {
    // config.json is the first file: once it is there, look at it.
    if (!m_configChecked && !m_files.empty() && m_files.front().done && !checkConfig())
        return;
    while (m_current < m_files.size() && m_files[m_current].done)
        ++m_current;
    if (m_current >= m_files.size())
        return finishFiles();
    m_restarted = false;
    startFile(false);
}

// Every file is here: the weights become model.gguf if they are not yet.
void HubDownload::finishFiles() {
    if (GgufConversion::needsConversion(m_directory))
        return startConversion();
    succeedWithMarker();
}

void HubDownload::startConversion() {
    m_convert = true;
    m_conversionCancellation = CancellationToken::make();
    setProgress(1.0 - kConversionShare, true);
    if (m_cancelled) // by a handler of that progress
        return fail(QStringLiteral("下载已取消"));
    const QString directory = m_directory;
    const auto cancellation = m_conversionCancellation;
    // The results come back as events to this object: once it is gone they
    // are dropped (its destructor waits for the thread first).
    m_conversion = QThread::create([this, directory, cancellation] {
        const auto result = GgufConversion::run(
            directory,
            [this](double fraction) {
                QMetaObject::invokeMethod(this, [this, fraction] {
                    setProgress(1.0 - kConversionShare + kConversionShare * fraction, false);
                });
            },
            cancellation);
        QMetaObject::invokeMethod(this, [this, result] { conversionFinished(result); });
    });
    m_conversion->start();
}

void HubDownload::conversionFinished(const GgufConversion::Result& result) {
    m_conversion->wait();
    delete std::exchange(m_conversion, nullptr);
    if (m_cancelled)
        return fail(QStringLiteral("下载已取消"));
    if (!result.ok)
        return fail(result.errorText);
    if (result.inexactScales > 0)
        qInfo("model conversion: %lld group scales and biases outside f16's range took its "
              "nearest value",
              qlonglong(result.inexactScales));
    succeedWithMarker();
}

// The marker names the files of the whole model, so that it loads offline.
void HubDownload::succeedWithMarker() {
    QJsonArray names;
    for (const File& file : m_files) {
        if (QFileInfo(localPath(file.path)).isFile())
            names.append(file.path);
    }
    if (QFileInfo::exists(GgufConversion::ggufPath(m_directory)))
        names.append(GgufConversion::fileName());
    if (m_files.empty()) // offline: the marker stays as it was
        return succeed();
    QSaveFile marker(localPath(kCompleteMarker));
    const QByteArray json = QJsonDocument(QJsonObject{{"files", names}}).toJson();
    // The marker says the download is whole: it is written completely or not at all.
    if (!marker.open(QIODevice::WriteOnly) || marker.write(json) != json.size() || !marker.commit())
        return fail(HubErrorText::write(marker));
    succeed();
}

void HubDownload::startFile(bool fromScratch) {
    const File& file = m_files[m_current];
    const QString target = localPath(file.path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !staysInside(target))
        return fail(QStringLiteral("无法创建模型文件夹: %1").arg(QFileInfo(target).absolutePath()));

    m_part.setFileName(target + QStringLiteral(".part"));
    if (fromScratch || QFileInfo(m_part.fileName()).isSymLink())
        QFile::remove(m_part.fileName());
    m_offset = m_part.exists() ? m_part.size() : 0;
    if (file.size >= 0 && m_offset > file.size) { // longer than the file: not ours to keep
        QFile::remove(m_part.fileName());
        m_offset = 0;
    }
    m_expected = file.size;
    m_files[m_current].received = m_offset;
    m_responseChecked = false;
    m_restart = false;
    m_fileError.clear();
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(HubErrorText::write(m_part));

    if (file.size >= 0 && m_offset == file.size && m_offset > 0) {
        // A whole file left as ".part" by an attempt that stopped before the rename.
        m_responseChecked = true;
        return fileFinished();
    }

    QNetworkRequest request(urlFor(QStringLiteral("/%1/resolve/main/").arg(m_repositoryId) +
                                   QString::fromLatin1(percentEncodedPath(file.path))));
    // The hub sends file contents from another host (its CDN): follow, but
    // never from https to http. No credentials are ever sent.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(m_transferTimeoutMs);
    // Sizes are checked byte for byte, so no transfer compression.
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &HubDownload::fileDataArrived);
    connect(m_reply, &QNetworkReply::finished, this, &HubDownload::fileFinished);
    reportProgress();
}

// Looks at the final response's status and sizes before any byte is written.
bool HubDownload::checkResponse() {
    m_responseChecked = true;
    const File& file = m_files[m_current];
    const int status = httpStatus(m_reply);
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                              ? m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                              : -1;
    qint64 total = -1;
    if (status == 206 && m_offset > 0) {
        static const QRegularExpression range(QStringLiteral(R"(^bytes (\d+)-(\d+)/(\d+|\*)$)"));
        const auto match = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
        if (!match.hasMatch() || match.captured(1).toLongLong() != m_offset) {
            m_restart = true; // not the range asked for: start this file over
            return false;
        }
        if (match.captured(3) != QLatin1String("*"))
            total = match.captured(3).toLongLong();
        else if (length >= 0)
            total = m_offset + length;
    } else if (status == 200) {
        if (m_offset > 0) { // the server sends the whole file again
            m_part.resize(0);
            m_offset = 0;
            m_files[m_current].received = 0;
        }
        total = length;
    } else if (status == 416 && m_offset > 0) {
        m_restart = true;
        return false;
    } else {
        m_fileError = QStringLiteral("下载失败 (HTTP %1): %2").arg(status).arg(file.path);
        return false;
    }
    if (file.size >= 0 && total >= 0 && total != file.size) {
        m_fileError = QStringLiteral("文件大小与列表不符: %1").arg(file.path);
        return false;
    }
    if (m_expected < 0)
        m_expected = total;
    return true;
}

void HubDownload::fileDataArrived() {
    if (!m_responseChecked && !checkResponse()) {
        // An error status ends by itself; a wrong answer is cut short.
        if (httpStatus(m_reply) / 100 == 2)
            m_reply->abort();
        return;
    }
    if (!m_fileError.isEmpty() || m_restart)
        return;
    const QByteArray data = m_reply->readAll();
    const File& file = m_files[m_current];
    // Without a size from the hub an endless body would fill the disk.
    if (m_part.size() + data.size() > (file.weights ? kMaxWeightFileSize : kMaxOtherFileSize)) {
        m_fileError = QStringLiteral("模型文件过大: %1").arg(file.path);
        m_part.resize(0);
        m_files[m_current].received = 0;
        m_reply->abort();
        return;
    }
    if (m_expected >= 0 && m_part.size() + data.size() > m_expected) {
        m_fileError = QStringLiteral("下载的数据多于文件大小: %1").arg(m_files[m_current].path);
        m_part.resize(0);
        m_files[m_current].received = 0;
        m_reply->abort();
        return;
    }
    if (m_part.write(data) != data.size()) {
        m_fileError = HubErrorText::write(m_part);
        m_reply->abort();
        return;
    }
    m_files[m_current].received += data.size();
    reportProgress();
}

void HubDownload::fileFinished() {
    QNetworkReply* reply = m_reply; // null when a whole ".part" needed no request
    if (reply) {
        if (!m_cancelled && m_fileError.isEmpty() && !m_restart) {
            // An empty body (or an error status) never came through readyRead.
            if (!m_responseChecked && httpStatus(reply) != 0)
                checkResponse();
            if (m_responseChecked && m_fileError.isEmpty() && !m_restart &&
                reply->bytesAvailable() > 0)
                fileDataArrived();
        }
        m_reply = nullptr;
        reply->deleteLater();
    }
    m_part.close();
    const File& file = m_files[m_current];
    if (m_cancelled)
        return fail(QStringLiteral("下载已取消"));
    if (m_restart && !m_restarted) {
        m_restarted = true;
        return startFile(true);
    }
    if (m_restart)
        return fail(QStringLiteral("服务器无法续传文件: %1").arg(file.path));
    if (!m_fileError.isEmpty())
        return fail(m_fileError);
    if (reply && !m_responseChecked)
        return fail(
            QStringLiteral("下载失败: %1 (%2)").arg(file.path, HubErrorText::network(*reply)));

    const qint64 received = QFileInfo(m_part.fileName()).size();
    if (m_expected >= 0 && received != m_expected)
        return fail(QStringLiteral("下载不完整: %1 (收到 %2 字节，应为 %3 字节)")
                        .arg(file.path)
                        .arg(received)
                        .arg(m_expected));
    if (reply && reply->error() != QNetworkReply::NoError)
        return fail(
            QStringLiteral("下载失败: %1 (%2)").arg(file.path, HubErrorText::network(*reply)));

    const QString target = localPath(file.path);
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(m_part.fileName()).toStdString(),
                            QFile::encodeName(target).toStdString(), error);
    if (error)
        return fail(QStringLiteral("无法保存文件 %1: %2")
                        .arg(target, QString::fromStdString(error.message())));
    m_files[m_current].done = true;
    reportProgress(true);
    downloadNext();
}

void HubDownload::reportProgress(bool force) {
    // Bytes over all needed files when the listing gave every size; otherwise
    // each file counts the same.
    const bool sized =
        std::all_of(m_files.begin(), m_files.end(), [](const File& f) { return f.size >= 0; });
    double total = 0, done = 0;
    for (size_t i = 0; i < m_files.size(); ++i) {
        const File& file = m_files[i];
        const double weight = sized ? double(file.size) : 1.0;
        total += weight;
        if (file.done) {
            done += weight;
        } else {
            const qint64 size = file.size >= 0 ? file.size : (i == m_current ? m_expected : -1);
            if (size > 0)
                done += weight * std::min(1.0, double(file.received) / double(size));
        }
    }
    const double fraction = total > 0 ? std::min(1.0, done / total) : 0.0;
    setProgress(m_convert ? (1.0 - kConversionShare) * fraction : fraction, force);
}

void HubDownload::setProgress(double fraction, bool force) {
    // Never backwards (a file that starts over), and not for every packet.
    if (fraction > m_progress + 0.001 || (force && fraction > m_progress)) {
        m_progress = fraction;
        emit progressChanged(m_progress);
    }
}

void HubDownload::fail(const QString& text) {
    if (m_finished)
        return;
    m_finished = true;
    m_errorText = text;
    if (m_part.isOpen())
        m_part.close();
    if (m_cancelled)
        discardIncomplete();
    emit finished(false);
}

// A cancelled download of a model that was not whole leaves nothing; one
// that was keeps its files and loses only what this download had begun.
void HubDownload::discardIncomplete() {
    if (m_directory.isEmpty() || !ModelFolders::isValidRepositoryId(m_repositoryId))
        return;
    if (!m_wasComplete) {
        if (QFileInfo::exists(m_directory))
            discardFolder();
        return;
    }
    for (const File& file : m_files)
        QFile::remove(localPath(file.path) + QStringLiteral(".part"));
}

void HubDownload::succeed() {
    if (m_finished)
        return;
    if (m_progress < 1.0) {
        m_progress = 1.0;
        emit progressChanged(1.0);
    }
    m_finished = true;
    emit finished(true);
}
