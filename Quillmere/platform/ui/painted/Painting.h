#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

// Small drawing helpers the screens share: colours as the screens name them,
// soft shadows, and text cut to a number of lines.
namespace Painting {

// An opaque sRGB grey of white level `white` (0 black, 1 white).
QColor grey(double white);
QColor withOpacity(QColor color, double opacity);
// The colour as a style-sheet value, alpha included.
QString cssColor(const QColor& color);

// A blurred copy of `shape` filled with `color`, drawn `offset` away: the
// shadow a view casts. `radius` is the blur radius in pixels.
void drawShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius,
                QPointF offset);

// Text wrapped to `width` and cut to `maxLines` lines (0 = no limit); the
// last kept line ends in an ellipsis when text was left out.
double textHeight(const QString& text, const QFont& font, double width, int maxLines);
// Draws from the top of `rect`; returns the height used.
double drawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                const QColor& color, int maxLines, Qt::Alignment alignment = Qt::AlignLeft);

} // namespace Painting
