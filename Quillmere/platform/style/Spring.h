#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

// A spring described as the screens name it: the time of one undamped
// oscillation (response, in seconds) and how much of the critical damping it
// has (damping fraction, 1 = no overshoot). Mass 1, starting at rest.
struct Spring {
    double response = 0.55;
    double dampingFraction = 0.825;

    // Position between start (0) and target (1) after `seconds`.
    double value(double seconds) const;
    // How long the animation runs: until the motion is within 0.1 % of the target.
    double settlingSeconds() const;
    int durationMs() const;
};

// The curve the screens call "ease out" (cubic Bézier 0, 0, 0.58, 1).
QEasingCurve easeOutCurve();

// A QVariantAnimation whose progress follows a spring. Works for every type
// QVariantAnimation interpolates (numbers, points, sizes, rects, colours);
// values may overshoot the end value on the way, as a spring does.
class SpringAnimation : public QVariantAnimation {
    Q_OBJECT
public:
    explicit SpringAnimation(Spring spring = {}, QObject* parent = nullptr);

    Spring spring() const { return m_spring; }
    void setSpring(Spring spring);

    // Starts from the current value (or `from` when nothing runs) towards
    // `to`, taking over a running animation the way a retargeted spring does.
    void animateTo(const QVariant& from, const QVariant& to);

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

private:
    Spring m_spring;
};
