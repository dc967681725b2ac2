#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "models/PhotoAsset.h"

class ModelContext;

// Writes out the photo files that exist only as PhotoAsset records. The main
// thread picks the records, a batch at a time; reading their bytes and
// writing the files happens on a worker, so a start with thousands of
// missing files never waits for them. Photos appear as their files land.
class PhotoWarmup : public QObject {
    Q_OBJECT
public:
    // The records' files as of now, in fetch order. Lives as a child of the
    // context; deletes itself once done (after `finished`).
    static PhotoWarmup* start(ModelContext* context, const QString& directory);
    // The same work, all of it on the calling thread, before returning.
    static void runNow(ModelContext* context, const QString& directory);
    ~PhotoWarmup() override;

    static constexpr int kBatchSize = 64;

signals:
    void finished(int written);

private:
    // One record's file to write, taken on the main thread.
    struct Job {
        QString name;
        QString path;
        std::optional<QByteArray> pendingData;
        ExternalBlob storedData;
    };
    struct BatchResult {
        int written = 0;
        QStringList failures; // lines to print, in record order
    };

    PhotoWarmup(ModelContext* context, const QString& directory);
    QList<Job> takeBatch();
    void startNextBatch();
    void batchDone();
    static BatchResult writeBatch(const QList<Job>& jobs);
    static void report(const BatchResult& result);
    static void reportTotal(int written);

    QString m_directory;
    QList<QPointer<PhotoAsset>> m_assets;
    qsizetype m_next = 0;
    int m_written = 0;
    QFutureWatcher<BatchResult> m_watcher;
};
