#pragma once

#include <functional>
#include <optional>

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

// Stored photos decoded at the size they are shown, never larger: the reader
// scales while it decodes (a JPEG is decoded at a fraction of its size), so a
// thumbnail never costs a full-size decode. Decoding runs on a worker thread;
// results are kept in a bounded cache shared by every view. Main thread only,
// except decode().
class PhotoImageCache : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        fill,      // covers the target, cropped to it around the centre
        fit,       // inside the target, whole
        fillWidth, // as wide as the target, height following the photo
    };

    struct Request {
        QString path;
        QSize pixelSize;
        Mode mode = Mode::fill;
    };

    static PhotoImageCache& shared();

    std::optional<QImage> cached(const Request& request) const;
    // Decodes in the background unless cached; `done` runs on the main thread
    // while `receiver` lives, with a null image when the file is no image.
    void load(const Request& request, QObject* receiver, std::function<void(const QImage&)> done);
    void clear();

    // The image for a request, decoded at the size shown. Any thread.
    static QImage decode(const Request& request);
    // How many decodes ran so far (for tests of the cache).
    int decodeCount() const { return m_decodeCount; }

private:
    explicit PhotoImageCache(QObject* parent = nullptr);
    static QString key(const Request& request);

    struct Waiter {
        QPointer<QObject> receiver;
        std::function<void(const QImage&)> done;
    };

    QCache<QString, QImage> m_cache; // cost in KiB
    QHash<QString, QList<Waiter>> m_waiting;
    int m_decodeCount = 0;
};
