#pragma once

#include <QWidget>

class QTimer;

// The platform's indeterminate progress indicator: a small spinning wheel of
// spokes, turning only while it is visible.
class ProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ProgressView(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    // Scales the indicator about its centre (the platform's scaleEffect).
    void setScale(double scale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    QColor m_color;
    double m_scale = 1;
    int m_step = 0;
};
