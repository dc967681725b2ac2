#pragma once

#include <functional>

#include <QWidget>

class QPainter;

// A view that draws itself with a function, for small custom drawings
// (indicators, animated symbols) that need no class of their own.
class PaintedView : public QWidget {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRectF&)>;

    PaintedView(QSize size, Painter painter, QWidget* parent = nullptr);

    void setPreferredSize(QSize size);
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_size;
    Painter m_painter;
};
