/*
 * Serves photos decoded at display size from one shared memory cache. A request becomes a text
 * key. A hit is answered at once, a request for a key already being decoded joins its waiters, and
 * a new key starts a decode on a worker thread. When that ends, the result is cached and handed to
 * the waiters whose receivers still exist. The cache, the waiting table and the counter are used
 * without a lock, so only decode(), which touches none of them, may run on other threads.
 */
#include "photos/PhotoImageCache.h"

#include <cmath>

#include <QDateTime>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent>

#include "photos/ImageBudget.h"

namespace {

// Costs are counted in KiB, so this allows 96 MiB of pixels. A 250x250 image of four bytes per
// pixel counts as 244.
constexpr int kCacheKiB = 96 * 1024;

QRect centredCrop(const QSize& image, const QSize& target) {
    if (target.isEmpty() || image.isEmpty())
        return QRect(QPoint(0, 0), image);
    // The largest rectangle of the target's aspect inside the image.
    const double targetAspect = double(target.width()) / target.height();
    int width = image.width();
    int height = int(std::lround(width / targetAspect));
    // A 500x250 image for a square target first gives 500x500, which is too high, so the height
    // becomes 250 and the width 250. The crop then starts at x = 125, y = 0.
    if (height > image.height()) {
        height = image.height();
        width = int(std::lround(height * targetAspect));
    }
    // Rounding can give 0 for a very narrow shape, or one pixel too many; the crop must stay
    // inside the image and not be empty.
    width = std::clamp(width, 1, image.width());
    height = std::clamp(height, 1, image.height());
    return QRect((image.width() - width) / 2, (image.height() - height) / 2, width, height);
}

} // namespace

PhotoImageCache::PhotoImageCache(QObject* parent) : QObject(parent) {
    m_cache.setMaxCost(kCacheKiB);
}

PhotoImageCache& PhotoImageCache::shared() {
    // Never deleted, so no cache teardown happens among the static destructors at exit.
    static PhotoImageCache* instance = new PhotoImageCache;
    return *instance;
}

QString PhotoImageCache::key(const Request& request) {
    // The file's size and time are part of the key, so a replaced file is read again.
    const QFileInfo info(request.path);
    return request.path + QLatin1Char('|') + QString::number(request.pixelSize.width()) +
           QLatin1Char('x') + QString::number(request.pixelSize.height()) + QLatin1Char('|') +
           QString::number(int(request.mode)) + QLatin1Char('|') + QString::number(info.size()) +
           QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

std::optional<QImage> PhotoImageCache::cached(const Request& request) const {
    // The copy shares its pixels with the cached image and stays valid after the cache evicts its
    // own.
    if (const QImage* image = m_cache.object(key(request)))
        return *image;
    return std::nullopt;
}

void PhotoImageCache::clear() {
    // Decodes under way are not stopped, and their results still enter the cache afterwards.
    m_cache.clear();
}

void PhotoImageCache::load(const Request& request, QObject* receiver,
                           std::function<void(const QImage&)> done) {
    const QString cacheKey = key(request);
    if (const QImage* image = m_cache.object(cacheKey)) {
        // A hit calls back before load() returns, so the caller must have its own state ready
        // before the call.
        done(*image);
        return;
    }
    auto waiting = m_waiting.find(cacheKey);
    if (waiting != m_waiting.end()) {
        waiting->append({receiver, std::move(done)});
        return;
    }
    m_waiting.insert(cacheKey, {{receiver, std::move(done)}});
    ++m_decodeCount;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, cacheKey] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        // Failures are not cached: a file that appears later is read then.
        if (!image.isNull())
            m_cache.insert(cacheKey, new QImage(image),
                           std::max<qsizetype>(1, image.sizeInBytes() / 1024));
        // The entry is removed before the callbacks run, so a callback that asks for the same key
        // does not change the list being walked. Each receiver is tested in its turn, because an
        // earlier callback may have destroyed it.
        const QList<Waiter> waiters = m_waiting.take(cacheKey);
        for (const Waiter& waiter : waiters) {
            if (waiter.receiver)
                waiter.done(image);
        }
    });
    watcher->setFuture(QtConcurrent::run([request] { return decode(request); }));
}

QImage PhotoImageCache::decode(const Request& request) {
    QImageReader reader(request.path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const QSize target = request.pixelSize;
    QSize scaledSize; // as stored; empty: whole
    if (stored.isValid() && !stored.isEmpty() && !target.isEmpty()) {
        const bool quarterTurn = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize upright = quarterTurn ? stored.transposed() : stored;
        const double sx = double(target.width()) / upright.width();
        const double sy = double(target.height()) / upright.height();
        double scale = 1;
        switch (request.mode) {
        case Mode::fill:
            scale = std::max(sx, sy);
            break;
        case Mode::fit:
            scale = std::min(sx, sy);
            break;
        case Mode::fillWidth:
            scale = sx;
            break;
        }
        // A 4000x2000 photo filling 250x250 has ratios 0.0625 and 0.125; fill takes the larger,
        // giving 500x250 before the crop. A scale of 1 or more leaves the photo at its own size.
        if (scale < 1) {
            const QSize scaled(std::max(1, int(std::ceil(upright.width() * scale))),
                               std::max(1, int(std::ceil(upright.height() * scale))));
            // The reader scales the image as stored, before it turns it upright.
            scaledSize = quarterTurn ? scaled.transposed() : scaled;
        }
    }
    QImage image = ImageBudget::read(reader, scaledSize);
    if (image.isNull())
        return {};
    if (request.mode == Mode::fill && !target.isEmpty()) {
        const QRect crop = centredCrop(image.size(), target);
        if (crop.size() != image.size())
            image = image.copy(crop);
    }
    return image;
}
