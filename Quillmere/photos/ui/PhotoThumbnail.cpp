/*
 * Paints a stored photo as a small rounded square, with a symbol in its place until the photo is
 * there. The first showing calls load(), which finds the file and asks the shared cache for a
 * square crop in device pixels; the callback keeps the image and repaints. m_requested prevents a
 * second request while one is running and is cleared on failure, so a later showing tries again.
 */
#include "photos/ui/PhotoThumbnail.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "models/PhotoStorage.h"
#include "photos/PhotoImageCache.h"
#include "platform/style/SystemColors.h"
#include "platform/ui/painted/SystemSymbols.h"

PhotoThumbnail::PhotoThumbnail(const QString& fileName, double size, QWidget* parent)
    : QWidget(parent), m_fileName(fileName), m_size(size) {
    setObjectName(QStringLiteral("photoThumbnail"));
    const int side = int(std::lround(size));
    setFixedSize(side, side);
}

QSize PhotoThumbnail::sizeHint() const {
    const int side = int(std::lround(m_size));
    return QSize(side, side);
}

void PhotoThumbnail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_requested && m_image.isNull())
        load();
}

void PhotoThumbnail::load() {
    // Set before the cache is asked, because a cached image calls back at once and the callback
    // sets this flag itself.
    m_requested = true;
    // A missing file is restored from its record here, on the main thread.
    const std::optional<QString> path = PhotoStorage::localPhotoPath(m_fileName);
    if (!path) {
        m_requested = false; // the next showing looks again
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // A side of 44 at a ratio of 1.5 asks for 66 pixels; fractions are rounded up so the image is
    // not short of the frame.
    const int pixels = int(std::ceil(m_size * ratio));
    const PhotoImageCache::Request request{*path, QSize(pixels, pixels),
                                           PhotoImageCache::Mode::fill};
    // The cache calls back only while this thumbnail lives.
    PhotoImageCache::shared().load(request, this, [this](const QImage& image) {
        m_requested = !image.isNull();
        if (image.isNull())
            return;
        m_image = image;
        m_image.setDevicePixelRatio(devicePixelRatioF());
        update();
        emit loaded();
    });
}

void PhotoThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, width(), height());
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    painter.setClipPath(clip);
    if (!m_image.isNull()) {
        // The image is already cropped to the square; scale it to the frame.
        painter.drawImage(frame, m_image);
        return;
    }
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    painter.fillRect(frame, SystemColors::quaternaryFill(dark));
    // The symbol takes 60 percent of the side, up to 20: a side of 24 gives 14, and a side of 44
    // gives 20 with a margin of 12.
    const int symbol = std::min(20, int(frame.width() * 0.6));
    const QPixmap pixmap = SystemSymbols::pixmap(QStringLiteral("photo"),
                                                 SystemColors::tertiaryForeground(dark), symbol);
    painter.drawPixmap(QPointF((frame.width() - symbol) / 2.0, (frame.height() - symbol) / 2.0),
                       pixmap);
}
