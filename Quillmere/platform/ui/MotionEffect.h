#pragma once

#include <QGraphicsEffect>

class QWidget;

// Draws a widget faded, lowered and scaled about its centre: an entrance or
// the feedback of a press. apply() puts the effect on a widget while it moves
// and takes it off once it rests, so a still widget is drawn directly.
class MotionEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    static void apply(QWidget* widget, double opacity, double offsetY, double scale);

    using QGraphicsEffect::QGraphicsEffect;

    void setMotion(double opacity, double offsetY, double scale);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    double m_opacity = 1;
    double m_offsetY = 0;
    double m_scale = 1;
};
