/*
 * Paints a fixed-size delete button in two layers: a white disc, then a red symbol whose cross is
 * cut out, so the white shows through it.
 */
#include "platform/ui/painted/RemovePhotoButton.h"

#include <QPainter>

#include "platform/style/SystemColors.h"
#include "platform/ui/painted/SystemSymbols.h"

RemovePhotoButton::RemovePhotoButton(int side, const QString& objectName, QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(objectName);
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("移除照片"));
}

void RemovePhotoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Inset by 3 so the white stays behind the red rim: at side 24 its radius is 9, the red disc's
    // 10.6.
    painter.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    painter.drawPixmap(0, 0,
                       SystemSymbols::pixmap(QStringLiteral("xmark.circle.fill"),
                                             SystemColors::red(false), width(),
                                             devicePixelRatioF()));
}
