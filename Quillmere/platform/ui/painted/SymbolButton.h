#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

// A borderless button showing a system symbol, a text, or both (symbol
// first), in one colour. Optionally set on a filled circle with a soft
// shadow. Pressed, it dims as the platform's plain buttons do.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SymbolButton(const QString& symbol, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    // The symbol is sized as if set in a font of this size (points as pixels).
    void setSymbolPointSize(double pointSize);
    void setSymbolWeight(double weight);
    void setTextFont(const QFont& font);
    void setColor(const QColor& color);
    void setDisabledColor(const QColor& color);
    QColor color() const { return m_color; }
    // A filled circle of `diameter` behind the symbol (0: none).
    void setCircle(const QColor& fill, int diameter);
    void setShadow(const QColor& color, double radius, QPointF offset);
    void setContentPadding(int padding);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QString m_symbol;
    double m_symbolPointSize = 17;
    double m_weight = 1.0;
    QFont m_font;
    QColor m_color = QColor(0x00, 0x7A, 0xFF);
    QColor m_disabledColor;
    QColor m_circleFill;
    int m_circleDiameter = 0;
    QColor m_shadowColor;
    double m_shadowRadius = 0;
    QPointF m_shadowOffset;
    int m_padding = 4;
};
