#include "platform/SystemSymbols.h"

#include <QPainter>

namespace SystemSymbols {

// The table of drawings is filled in with the app shell; until then every
// name draws the placeholder.
bool isKnown(const QString& name) {
    Q_UNUSED(name);
    return false;
}

QPixmap pixmap(const QString& name, const QColor& color, int pixelSize) {
    Q_UNUSED(name);
    QPixmap pixmap(pixelSize, pixelSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, qMax(1.0, pixelSize / 12.0)));
    const qreal inset = pixelSize * 0.2;
    painter.drawRoundedRect(QRectF(inset, inset, pixelSize - 2 * inset, pixelSize - 2 * inset),
                            pixelSize * 0.1, pixelSize * 0.1);
    return pixmap;
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(pixmap(name, color, size));
    return icon;
}

} // namespace SystemSymbols
