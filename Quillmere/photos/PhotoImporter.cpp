/*
 * Turns photo files and captured bytes into stored photos, one at a time. Both kinds of input join
 * one queue; a worker decodes and compresses the first entry, then finishCurrent() stores the
 * result on the importer's thread and starts the next. A set m_current means that work is running,
 * and that is also how enqueue() knows whether to start the chain.
 */
#include "photos/PhotoImporter.h"

#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent>

#include "models/PhotoStorage.h"
#include "photos/PhotoCompression.h"
#include "photos/PhotoDecoder.h"

PhotoImporter::PhotoImporter(QObject* parent) : QObject(parent) {}

// A photo still being encoded finishes on its worker and is then dropped.
PhotoImporter::~PhotoImporter() = default;

QStringList PhotoImporter::limitSelection(const QStringList& paths, int* dropped) {
    const qsizetype kept = std::min<qsizetype>(paths.size(), maximumSelection);
    // Twelve paths keep nine and report 3; nine or fewer report 0.
    if (dropped)
        *dropped = int(paths.size() - kept);
    return paths.mid(0, kept);
}

std::optional<QByteArray> PhotoImporter::prepareData(const QByteArray& data) {
    const std::optional<QImage> image = PhotoDecoder::decode(data);
    if (!image)
        return std::nullopt;
    return PhotoCompression::compressForStorage(*image);
}

std::optional<QByteArray> PhotoImporter::prepareFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return prepareData(file.readAll());
}

void PhotoImporter::importFiles(const QStringList& paths) {
    QList<Source> sources;
    for (const QString& path : paths)
        sources.append({path, {}});
    enqueue(sources);
}

void PhotoImporter::importCapturedPhoto(const QByteArray& jpeg) {
    enqueue({{QString(), jpeg}});
}

void PhotoImporter::enqueue(const QList<Source>& sources) {
    if (sources.isEmpty())
        return;
    // Photos added while another is being worked on only join the queue; finishCurrent() reaches
    // them, and loadingChanged(true) is not repeated.
    m_queue.append(sources);
    if (!m_current) {
        startNext();
        emit loadingChanged(true);
    }
}

void PhotoImporter::startNext() {
    // The queue must not be empty here; both callers make sure of it. The worker gets its own copy
    // of the source and never touches the importer, which may be gone before the work ends.
    const Source source = m_queue.takeFirst();
    m_current = new QFutureWatcher<std::optional<QByteArray>>(this);
    connect(m_current, &QFutureWatcherBase::finished, this, &PhotoImporter::finishCurrent);
    m_current->setFuture(QtConcurrent::run([source]() -> std::optional<QByteArray> {
        return source.path.isEmpty() ? prepareData(source.data) : prepareFile(source.path);
    }));
}

void PhotoImporter::finishCurrent() {
    const std::optional<QByteArray> bytes = m_current->result();
    // This slot runs inside the watcher's own signal, so the watcher is deleted later, not here.
    m_current->deleteLater();
    m_current = nullptr;
    // The photo store lives on the main thread; storing happens here.
    if (bytes) {
        if (const std::optional<QString> name =
                PhotoStorage::savePhoto(*bytes, QStringLiteral("jpg")))
            emit photoStored(*name);
    }
    if (!m_queue.isEmpty()) {
        startNext();
        return;
    }
    emit loadingChanged(false);
}
