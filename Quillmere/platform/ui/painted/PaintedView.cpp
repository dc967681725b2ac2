/*
 * Hands its painting to a stored function and keeps its widget at a fixed size, which
 * setPreferredSize() changes together with the size hints.
 */
#include "platform/ui/painted/PaintedView.h"

#include <QPainter>

PaintedView::PaintedView(QSize size, Painter painter, QWidget* parent)
    : QWidget(parent), m_size(size), m_painter(std::move(painter)) {
    setFixedSize(size);
}

void PaintedView::setPreferredSize(QSize size) {
    m_size = size;
    setFixedSize(size);
    updateGeometry();
}

void PaintedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_painter)
        m_painter(painter, QRectF(rect()));
}
