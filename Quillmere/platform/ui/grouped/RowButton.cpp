/*
 * Paints a whole list row by hand, working inward from both edges: `x` moves right past the
 * symbol, `right` moves left past the chevron, and the trailing text is right-aligned in what lies
 * between. The pressed shade goes down first, so symbol, texts and chevron stay on top of it.
 */
#include "platform/ui/grouped/RowButton.h"

#include <cmath>

#include <QPainter>

#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/grouped/GroupedList.h"
#include "platform/ui/painted/SystemSymbols.h"

RowButton::RowButton(const QString& symbol, const QColor& symbolColor, const QString& title,
                     const QColor& titleColor, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolColor(symbolColor),
      m_titleColor(titleColor) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, and Tab skips the row.
    setFocusPolicy(Qt::NoFocus);
    // Fixed takes the height from sizeHint(), so a layout stretches the row in width only.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RowButton::sizeHint() const {
    return QSize(200, GroupedList::kMinimumRowHeight);
}

QSize RowButton::minimumSizeHint() const {
    return QSize(100, GroupedList::kMinimumRowHeight);
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.fillRect(rect(), SystemColors::pressedCell(false));
    const QFont body = Fonts::font(TextStyle::body);
    const double middle = height() / 2.0;
    double x = GroupedList::kRowInset;
    if (!m_symbol.isEmpty()) {
        const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
        painter.drawPixmap(
            QPointF(x, std::round(middle - side / 2.0)),
            SystemSymbols::pixmap(m_symbol, m_symbolColor, side, devicePixelRatioF()));
        x += side + 12;
    }
    painter.setFont(body);
    painter.setPen(m_titleColor);
    painter.drawText(QRectF(x, 0, width() - x - GroupedList::kRowInset, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    // In a row 300 wide `right` starts at 284. A chevron is drawn at 271 and moves `right` to 263,
    // where the trailing text then ends; without a chevron that text ends at 284.
    double right = width() - GroupedList::kRowInset;
    if (m_chevron) {
        const int side = 13;
        right -= side;
        painter.drawPixmap(QPointF(right, std::round(middle - side / 2.0)),
                           SystemSymbols::pixmap(QStringLiteral("chevron.right"),
                                                 SystemColors::tertiaryLabel(false), side,
                                                 devicePixelRatioF(), 1.3));
        right -= 8;
    }
    if (!m_trailing.isEmpty()) {
        painter.setFont(Fonts::font(TextStyle::subheadline));
        painter.setPen(SystemColors::secondaryLabel(false));
        painter.drawText(QRectF(x, 0, right - x, height()),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_trailing);
    }
}
