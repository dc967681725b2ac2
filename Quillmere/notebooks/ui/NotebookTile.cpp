/*
 * Paints a fixed-size rounded square with a white symbol in its middle. The setters store a value
 * and ask for a repaint only when it differs, so callers may set the same values again on every
 * refresh at little cost.
 */
#include "notebooks/ui/NotebookTile.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/ui/painted/SystemSymbols.h"

NotebookTile::NotebookTile(int side, double cornerRadius, double symbolPointSize, QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius), m_symbolPointSize(symbolPointSize) {
    setFixedSize(side, side);
}

void NotebookTile::setColor(const QColor& color) {
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void NotebookTile::setSymbol(const QString& symbol) {
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void NotebookTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(shape, m_color);
    const int side = SystemSymbols::pixelSizeForFont(m_symbolPointSize);
    const QPixmap glyph = SystemSymbols::pixmap(m_symbol, Qt::white, side, devicePixelRatioF());
    // Halving as a double keeps the symbol centred for odd differences: 17 wide in a tile of 32,
    // it starts at 7.5.
    painter.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), glyph);
}
