#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

template <typename T> class QFutureWatcher;

// Brings picked and taken photos into the photo store: each photo is read,
// decoded, re-encoded by compressForStorage on a worker thread (so nine large
// photos never freeze the window), then stored on the main thread through
// PhotoStorage. Photos are handled one after another, and their names come
// out in the order they were handed in; a photo that cannot be read, decoded,
// encoded or stored is dropped without a message.
class PhotoImporter : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumSelection = 9;

    explicit PhotoImporter(QObject* parent = nullptr);
    ~PhotoImporter() override;

    // The first nine of a selection; `dropped` receives how many were left out.
    static QStringList limitSelection(const QStringList& paths, int* dropped = nullptr);

    // What one photo becomes before it is stored; none when it cannot be used.
    static std::optional<QByteArray> prepareFile(const QString& path);
    static std::optional<QByteArray> prepareData(const QByteArray& data);

    void importFiles(const QStringList& paths);
    void importCapturedPhoto(const QByteArray& jpeg);

    bool isLoading() const { return m_current != nullptr; }

signals:
    void photoStored(const QString& fileName);
    void loadingChanged(bool loading);

private:
    struct Source {
        QString path;
        QByteArray data;
    };

    void enqueue(const QList<Source>& sources);
    void startNext();
    void finishCurrent();

    QList<Source> m_queue;
    QFutureWatcher<std::optional<QByteArray>>* m_current = nullptr;
};
