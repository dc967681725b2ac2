/*
 * Shows one stored photo fitted to the window, under a bar with a close button. The constructor
 * resolves the file path, and load() asks the shared cache for an image matching the area's size
 * in device pixels. Showing and resizing both lead to load(), which skips the request when the
 * pixels it has are enough. The image then goes to the painting area and the progress indicator is
 * hidden.
 */
#include "photos/ui/PhotoFullScreenView.h"

#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "models/PhotoStorage.h"
#include "photos/PhotoImageCache.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/Sheet.h"

// Draws the photo scaled to fit, centred, nothing cropped.
class PhotoFullScreenView::PhotoArea : public QWidget {
public:
    explicit PhotoArea(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("photoArea"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    void setImage(const QImage& image) {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF imageSize = m_image.deviceIndependentSize();
        // A 1000x500 photo in an 800x600 area becomes 800x400, drawn from y = 100. A photo smaller
        // than the area is enlarged.
        const QSizeF fitted = imageSize.scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(
            QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

PhotoFullScreenView::PhotoFullScreenView(const QString& fileName, QWidget* parent)
    : QWidget(parent), m_fileName(fileName), m_area(new PhotoArea(this)),
      m_progress(new ProgressView(this)) {
    setObjectName(QStringLiteral("photoFullScreenView"));

    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFlat(true);
    close->setFont(Fonts::font(TextStyle::body));
    close->setCursor(Qt::PointingHandCursor);
    close->setAutoDefault(false);
    close->setStyleSheet(
        QStringLiteral("QPushButton { color: #007AFF; border: none; padding: 0; }"));
    connect(close, &QPushButton::clicked, this, [this] {
        emit closeRequested();
        Sheet::dismiss(this);
    });

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    bar->addWidget(close);
    bar->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_area, 1);
    // The indicator is in no layout: it floats above the photo area, and resizeEvent() keeps it
    // centred there.
    m_progress->raise();

    // A missing file is restored from its record at once, before loading.
    if (const std::optional<QString> path = PhotoStorage::localPhotoPath(fileName))
        m_path = *path;
}

void PhotoFullScreenView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Resizes that come while the view is hidden load nothing, so the first request is made here,
    // once the view is shown.
    load();
}

void PhotoFullScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_progress->move(m_area->geometry().center() -
                     QPoint(m_progress->width() / 2, m_progress->height() / 2));
    if (isVisible())
        load();
}

void PhotoFullScreenView::load() {
    // Without a path nothing is ever requested and the indicator keeps turning.
    if (m_path.isEmpty() || m_area->size().isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    // Rounded up so that a fractional ratio does not leave the image a pixel short: 333 at 1.25 is
    // 416.25 and becomes 417.
    const QSize pixels(int(std::ceil(m_area->width() * ratio)),
                       int(std::ceil(m_area->height() * ratio)));
    // A smaller area draws the loaded image smaller; only a larger one needs more pixels.
    if (!m_image.isNull() && m_loadedFor.width() >= pixels.width() &&
        m_loadedFor.height() >= pixels.height())
        return;
    // After a load for 1600x1200, an area of 1200x900 asks for nothing, while 1700x1000 loads
    // again because its width is larger. The old image stays on screen until the new one comes.
    m_loadedFor = pixels;
    // The cache calls back only while this view lives.
    PhotoImageCache::shared().load({m_path, pixels, PhotoImageCache::Mode::fit}, this,
                                   [this, ratio](const QImage& image) {
                                       if (image.isNull())
                                           return; // the indicator stays
                                       m_image = image;
                                       // Changing the ratio gives m_image its own copy of the
                                       // data, so the image held by the cache keeps its ratio.
                                       m_image.setDevicePixelRatio(ratio);
                                       m_area->setImage(m_image);
                                       m_progress->hide();
                                   });
}
