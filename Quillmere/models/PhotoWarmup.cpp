#include "models/PhotoWarmup.h"

#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/Log.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

namespace {} // namespace

PhotoWarmup::PhotoWarmup(ModelContext* context, const QString& directory)
    : QObject(context), m_directory(directory) {
    if (const std::optional<QList<PhotoAsset*>> assets = context->fetch<PhotoAsset>()) {
        m_assets.reserve(assets->size());
        for (PhotoAsset* asset : *assets)
            m_assets.append(asset);
    }
    connect(&m_watcher, &QFutureWatcher<BatchResult>::finished, this, &PhotoWarmup::batchDone);
}

PhotoWarmup::~PhotoWarmup() {
    m_watcher.waitForFinished(); // the worker reads nothing of ours after this
}

PhotoWarmup* PhotoWarmup::start(ModelContext* context, const QString& directory) {
    auto* warmup = new PhotoWarmup(context, directory);
    // From the event loop, so the caller can connect to `finished` first.
    QTimer::singleShot(0, warmup, &PhotoWarmup::startNextBatch);
    return warmup;
}

void PhotoWarmup::runNow(ModelContext* context, const QString& directory) {
    PhotoWarmup warmup(context, directory);
    int written = 0;
    for (QList<Job> jobs = warmup.takeBatch(); !jobs.isEmpty(); jobs = warmup.takeBatch()) {
        const BatchResult result = writeBatch(jobs);
        report(result);
        written += result.written;
    }
    reportTotal(written);
}

// The next records still in the store whose names are plain file names.
// Taken now, on the main thread, so a photo deleted meanwhile is skipped.
QList<PhotoWarmup::Job> PhotoWarmup::takeBatch() {
    QList<Job> jobs;
    while (m_next < m_assets.size() && jobs.size() < kBatchSize) {
        const PhotoAsset* asset = m_assets[m_next++];
        if (!asset || asset->isDeleted() || !Paths::isPlainFileName(asset->id()))
            continue;
        jobs.append(Job{asset->id(), m_directory + QLatin1Char('/') + asset->id(),
                        asset->pendingData(), asset->storedData()});
    }
    return jobs;
}

void PhotoWarmup::startNextBatch() {
    const QList<Job> jobs = takeBatch();
    if (jobs.isEmpty()) {
        reportTotal(m_written);
        emit finished(m_written);
        deleteLater();
        return;
    }
    m_watcher.setFuture(QtConcurrent::run(&PhotoWarmup::writeBatch, jobs));
}

void PhotoWarmup::batchDone() {
    const BatchResult result = m_watcher.result();
    report(result);
    m_written += result.written;
    startNextBatch();
}

// Only missing files are written; a record's bytes are read only then.
PhotoWarmup::BatchResult PhotoWarmup::writeBatch(const QList<Job>& jobs) {
    BatchResult result;
    QList<AtomicFile::Item> items;
    QStringList names;
    for (const Job& job : jobs) {
        // An empty file where the record has bytes was left by a failed write
        // of an earlier version; it counts as missing.
        const QFileInfo file(job.path);
        const bool recordHasBytes =
            job.pendingData ? !job.pendingData->isEmpty() : !job.storedData.isNull();
        if (file.exists() && (file.size() > 0 || !recordHasBytes))
            continue;
        QString error;
        const std::optional<QByteArray> bytes =
            job.pendingData ? job.pendingData : job.storedData.read(&error);
        if (!bytes) {
            result.failures
                << QStringLiteral("材料化 PhotoAsset 失败 [%1]: %2").arg(job.name, error);
            continue;
        }
        items.append({job.path, *bytes});
        names.append(job.name);
    }
    const QList<QString> errors = AtomicFile::writeMany(items);
    for (qsizetype i = 0; i < errors.size(); ++i) {
        if (errors[i].isEmpty())
            ++result.written;
        else
            result.failures
                << QStringLiteral("材料化 PhotoAsset 失败 [%1]: %2").arg(names[i], errors[i]);
    }
    return result;
}

void PhotoWarmup::report(const BatchResult& result) {
    for (const QString& line : result.failures)
        Log::printLine(line);
}

void PhotoWarmup::reportTotal(int written) {
    if (written > 0)
        Log::printLine(
            QStringLiteral("✅ PhotoStorage warmup: 材料化了 %1 张云端照片").arg(written));
}
