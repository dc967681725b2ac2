/*
 * Replaces QLineEdit's painting in one case, a masked text too wide for a field without focus, and
 * leaves the rest to the base class. textArea() works out where the base class would put the text,
 * so the dots do not jump when the painting changes hands.
 */
#include "platform/ui/MaskedLineEdit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit's own inset of its text inside the contents rectangle.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

} // namespace

QRect MaskedLineEdit::textArea() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    area = area.marginsRemoved(textMargins());
    return area.adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);
}

void MaskedLineEdit::paintEvent(QPaintEvent* event) {
    const QString shown = displayText();
    const QRect area = textArea();
    const QFontMetricsF metrics(font());
    // An empty text must leave here, since front() below needs a character.
    if (echoMode() != QLineEdit::Password || hasFocus() || shown.isEmpty() ||
        metrics.horizontalAdvance(shown) <= area.width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    // Every mask character is the same; the whole ones that fit are drawn.
    const QChar mask = shown.front();
    // Rounds down: an area 100 wide with dots of 7.5 holds 13, taking 97.5.
    const int fitting = int(area.width() / metrics.horizontalAdvance(mask));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine,
                     QString(std::min<qsizetype>(fitting, shown.size()), mask));
}
