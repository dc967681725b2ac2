/*
 * Hands its painting to a stored function, which also receives the button and so can draw its
 * pressed or checked state.
 */
#include "platform/ui/painted/PaintedButton.h"

#include <QPainter>

PaintedButton::PaintedButton(QSize size, Painter painter, QWidget* parent)
    : QAbstractButton(parent), m_size(size), m_painter(std::move(painter)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_painter)
        m_painter(painter, QRectF(rect()), *this);
}
