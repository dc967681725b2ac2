/*
 * Paints a widget through a pixmap so that it can be faded, moved and scaled without a new layout.
 * apply() is the way in: it creates, reuses or removes the widget's effect, and setMotion() stores
 * the values that draw() reads.
 */
#include "platform/ui/MotionEffect.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QWidget>

void MotionEffect::apply(QWidget* widget, double opacity, double offsetY, double scale) {
    const bool still = opacity >= 1 && std::abs(offsetY) < 1e-4 && std::abs(scale - 1) < 1e-4;
    if (still) {
        if (widget->graphicsEffect())
            widget->setGraphicsEffect(nullptr); // drawn directly again
        return;
    }
    auto* effect = qobject_cast<MotionEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new MotionEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setMotion(opacity, offsetY, scale);
}

void MotionEffect::setMotion(double opacity, double offsetY, double scale) {
    // The bounds depend on the offset alone, so a change of opacity or scale needs just a repaint.
    const bool boundsChange = offsetY != m_offsetY;
    m_opacity = opacity;
    m_offsetY = offsetY;
    m_scale = scale;
    if (boundsChange)
        updateBoundingRect();
    update();
}

QRectF MotionEffect::boundingRectFor(const QRectF& rect) const {
    // Makes room for a lowered widget: 40 high with an offset of 12 becomes 52.
    return rect.adjusted(0, 0, 0, std::max(0.0, m_offsetY));
}

void MotionEffect::draw(QPainter* painter) {
    if (m_opacity <= 0)
        return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    if (pixmap.isNull())
        return;
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(0, m_offsetY);
    // Moving the centre to the origin and back keeps it in place while scaling: at 0.9 a widget
    // 100 wide spans 5 to 95.
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}
