#pragma once

#include <functional>

#include <QAbstractButton>

class QPainter;

// A button that draws itself with a function: swatches, grid cells, dots.
// The function gets the painter, the button's rectangle and the button.
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRectF&, const PaintedButton&)>;

    PaintedButton(QSize size, Painter painter, QWidget* parent = nullptr);

    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_size;
    Painter m_painter;
};
