/*
 * Measures and paints a row of symbols and words as one button. The setters store what they are
 * given and ask for a repaint, and those that affect the size also call updateGeometry so that the
 * layout asks for sizeHint again. Measuring and painting both go through partSize and naturalSize,
 * which keeps the drawn label in step with the space reserved for it.
 */
#include "entries/ui/CapsuleButton.h"

#include <cmath>

#include <QFontMetricsF>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/painted/SystemSymbols.h"

CapsuleButton::CapsuleButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for instance in a text field being edited.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleButton::setParts(const QList<Part>& parts) {
    m_parts = parts;
    QStringList words;
    for (const Part& part : parts) {
        if (!part.text.isEmpty())
            words << part.text;
    }
    // Sets the button's text for others to read; paintEvent draws from m_parts instead. Setting it
    // can also create a shortcut, so the reset below has to come after.
    setText(words.join(QLatin1Char(' ')));
    // The words are drawn as they are (a tag "r&d" included): an "&" in them
    // makes no Alt shortcut.
    setShortcut(QKeySequence());
    updateGeometry();
    update();
}

void CapsuleButton::setSpacing(double spacing) {
    m_spacing = spacing;
    updateGeometry();
    update();
}

void CapsuleButton::setColor(const QColor& color) {
    m_color = color;
    update();
}

void CapsuleButton::setFill(const QColor& fill) {
    m_fill = fill;
    update();
}

void CapsuleButton::setPadding(int horizontal, int vertical) {
    m_paddingH = horizontal;
    m_paddingV = vertical;
    updateGeometry();
    update();
}

// A symbol takes precedence when a part has both, and its box is square. paintEvent chooses in the
// same way.
QSizeF CapsuleButton::partSize(const Part& part) const {
    if (!part.symbol.isEmpty()) {
        const double side = SystemSymbols::pixelSizeForFont(part.symbolSize);
        return {side, side};
    }
    const QFontMetricsF metrics(part.font);
    return {metrics.horizontalAdvance(part.text), metrics.height()};
}

void CapsuleButton::setMinimumHitSize(QSize size) {
    m_minimumHitSize = size;
    updateGeometry();
    update();
}

// The larger value wins in each direction. The default minimum is an invalid size of -1 by -1,
// which changes nothing.
QSize CapsuleButton::sizeHint() const {
    return naturalSize().expandedTo(m_minimumHitSize);
}

QSize CapsuleButton::naturalSize() const {
    double width = 0;
    double height = 0;
    for (qsizetype i = 0; i < m_parts.size(); ++i) {
        const QSizeF size = partSize(m_parts[i]);
        // Spacing goes between parts only. Widths of 20 and 30.4 with spacing 4 make 54.4, rounded
        // up to 55 before the padding is added.
        width += size.width() + (i > 0 ? m_spacing : 0);
        height = std::max(height, size.height());
    }
    return QSize(int(std::ceil(width)) + 2 * m_paddingH, int(std::ceil(height)) + 2 * m_paddingV);
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6); // plain buttons dim while held
    // The capsule at its own size, in the middle of a larger hit area.
    const QSize natural = naturalSize();
    // A button squeezed below its natural size gets a capsule no larger than itself.
    QRectF frame(QPointF(0, 0), QSizeF(natural.boundedTo(size())));
    frame.moveCenter(QRectF(rect()).center());
    if (m_fill.alpha() > 0) {
        QPainterPath capsule;
        const double radius = frame.height() / 2;
        capsule.addRoundedRect(frame, radius, radius);
        painter.fillPath(capsule, m_fill);
    }
    // Centres the label even when squeezed: with a natural width of 100 in a frame of 80, it
    // starts 10 left of the frame, plus the padding.
    double x = frame.left() + (frame.width() - natural.width()) / 2 + m_paddingH;
    for (const Part& part : m_parts) {
        const QSizeF size = partSize(part);
        const double y = frame.top() + (frame.height() - size.height()) / 2;
        if (!part.symbol.isEmpty()) {
            painter.drawPixmap(QPointF(x, y),
                               SystemSymbols::pixmapForFont(part.symbol, m_color, part.symbolSize,
                                                            part.symbolWeight));
        } else {
            painter.setFont(part.font);
            painter.setPen(m_color);
            painter.drawText(QRectF(QPointF(x, y), size), Qt::AlignCenter | Qt::TextSingleLine,
                             part.text);
        }
        x += size.width() + m_spacing;
    }
}
