#include "platform/ui/painted/WrappingLabel.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include "platform/ui/painted/Painting.h"

WrappingLabel::WrappingLabel(QWidget* parent) : WrappingLabel(QString(), parent) {}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setMaxLines(int maxLines) {
    m_maxLines = maxLines;
    updateGeometry();
    update();
}

QSize WrappingLabel::sizeHint() const {
    // As wide as the text on one line; a layout with less room narrows it
    // (the minimum is one character) and heightForWidth then gives the lines.
    // The line also holds a last glyph that reaches past its advance (the
    // tail of a "y" in a heavy weight), or "Diary" would wrap before its "y".
    const QMargins margins = contentsMargins();
    const QFontMetricsF metrics(font());
    const QString shown = text();
    const double overhang =
        shown.isEmpty() ? 0 : std::max(0.0, -metrics.rightBearing(shown.back()));
    const int oneLine = int(std::ceil(metrics.horizontalAdvance(shown) + overhang)) + 1;
    const int width = oneLine + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right() + fontMetrics().averageCharWidth(),
                 fontMetrics().lineSpacing() + margins.top() + margins.bottom());
}

int WrappingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const double inner = std::max(1, width - margins.left() - margins.right());
    const double lines =
        text().isEmpty() ? 0 : Painting::textHeight(text(), font(), inner, m_maxLines);
    return int(std::ceil(lines)) + margins.top() + margins.bottom();
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Painting::drawText(painter, contentsRect(), text(), font(), palette().color(foregroundRole()),
                       m_maxLines, alignment() & Qt::AlignHorizontal_Mask);
}

void WrappingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}
