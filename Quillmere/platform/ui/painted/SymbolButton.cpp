/*
 * Lays out and paints a button made of an optional symbol followed by an optional text, centred as
 * one group over an optional shadowed disc. The ink colour setters only repaint; the other setters
 * go through refresh(), which makes the layout ask for sizeHint() again. sizeHint() and
 * paintEvent() measure the content separately with the same gap and symbol size, so a layout
 * change has to be made in both.
 */
#include "platform/ui/painted/SymbolButton.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {
constexpr int kSymbolTextGap = 6;
}

SymbolButton::SymbolButton(const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_font(Fonts::font(TextStyle::body)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    refresh();
}

void SymbolButton::setSymbolPointSize(double pointSize) {
    m_symbolPointSize = pointSize;
    refresh();
}

void SymbolButton::setSymbolWeight(double weight) {
    m_weight = weight;
    refresh();
}

void SymbolButton::setTextFont(const QFont& font) {
    m_font = font;
    refresh();
}

void SymbolButton::setColor(const QColor& color) {
    m_color = color;
    update();
}

void SymbolButton::setDisabledColor(const QColor& color) {
    m_disabledColor = color;
    update();
}

void SymbolButton::setCircle(const QColor& fill, int diameter) {
    m_circleFill = fill;
    m_circleDiameter = diameter;
    refresh();
}

void SymbolButton::setShadow(const QColor& color, double radius, QPointF offset) {
    m_shadowColor = color;
    m_shadowRadius = radius;
    m_shadowOffset = offset;
    refresh();
}

void SymbolButton::setContentPadding(int padding) {
    m_padding = padding;
    refresh();
}

void SymbolButton::refresh() {
    updateGeometry();
    update();
}

QSize SymbolButton::sizeHint() const {
    const int symbolSide =
        m_symbol.isEmpty() ? 0 : SystemSymbols::pixelSizeForFont(m_symbolPointSize);
    const QFontMetrics metrics(m_font);
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    // The gap counts only when symbol and text are both present; either one alone sits centred
    // without it.
    int width = symbolSide + textWidth + (symbolSide && textWidth ? kSymbolTextGap : 0);
    int height = std::max(symbolSide, text().isEmpty() ? 0 : metrics.height());
    // The circle lies behind the content, so the larger of the two decides instead of their sum.
    width = std::max(width, m_circleDiameter);
    height = std::max(height, m_circleDiameter);
    // Room for the shadow around a circle.
    const int shadow =
        m_shadowColor.isValid() ? int(m_shadowRadius * 1.5 + std::abs(m_shadowOffset.y())) : 0;
    // Padding and shadow apply on both sides: padding 4, radius 4 and a vertical offset of 2 give
    // a shadow of 8, so width and height each grow by 24.
    return QSize(width + 2 * (m_padding + shadow), height + 2 * (m_padding + shadow));
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF area = rect();
    if (isDown())
        painter.setOpacity(0.5);
    // Without a valid disabled colour, a disabled button keeps its normal ink.
    const QColor ink = !isEnabled() && m_disabledColor.isValid() ? m_disabledColor : m_color;

    if (m_circleDiameter > 0) {
        QPainterPath disc;
        const QRectF circle(area.center().x() - m_circleDiameter / 2.0,
                            area.center().y() - m_circleDiameter / 2.0, m_circleDiameter,
                            m_circleDiameter);
        disc.addEllipse(circle);
        if (m_shadowColor.isValid())
            Painting::drawShadow(painter, disc, m_shadowColor, m_shadowRadius, m_shadowOffset);
        // Filled after the shadow, so the disc covers the part beneath it.
        painter.fillPath(disc, m_circleFill);
    }

    const int symbolSide =
        m_symbol.isEmpty() ? 0 : SystemSymbols::pixelSizeForFont(m_symbolPointSize);
    const QFontMetricsF metrics(m_font);
    const double textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const double contentWidth =
        symbolSide + textWidth + (symbolSide && textWidth > 0 ? kSymbolTextGap : 0);
    // Left edge of the centred group: a 20 wide symbol and a 40 wide text make 66, so in a button
    // 100 wide the symbol starts at 17 and the text at 43.
    double x = area.center().x() - contentWidth / 2;
    if (symbolSide) {
        const QPixmap glyph =
            SystemSymbols::pixmap(m_symbol, ink, symbolSide, devicePixelRatioF(), m_weight);
        painter.drawPixmap(QPointF(std::round(x), std::round(area.center().y() - symbolSide / 2.0)),
                           glyph);
        x += symbolSide + kSymbolTextGap;
    }
    if (textWidth > 0) {
        painter.setFont(m_font);
        painter.setPen(ink);
        painter.drawText(QRectF(x, area.top(), textWidth + 1, area.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
}
